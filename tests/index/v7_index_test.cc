/*
 * Builds V7 address indexes in memory and through temporary files and checks them byte by byte,
 * through an index reader and under injected faults. Most tests hand a list of entries to the
 * fixture, which writes MEM.NDX and FILE.NDX side by side in one scratch directory. Others go
 * below the fixture and drive the sorted entries, the index levels or the index writer directly.
 * There the order of calls matters: input is finished before it is sorted, and leaves are created,
 * added and finished before the index is written.
 */
#include "index/v7_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "common/path.h"
#include "compile/entry_store.h"
#include "index/compile_driver.h"
#include "index/entry_collection.h"
#include "index/index_files.h"
#include "index/index_test_util.h"
#include "support/store_entries.h"
#include "support/v7_reader.h"

namespace korvane::test {
namespace {

// The offset is what a lookup must return, and it also decides between entries of one address: the
// highest is kept.
struct Entry {
  FidoAddress address;
  uint32_t offset;
};

struct V7IndexFixture : ::testing::Test {
  CapturedRun run;
  ScratchDir dir;
  GlobalConfig global;
  // Both initialisers call dir, so dir must be declared above them: members are initialised in
  // order of declaration.
  std::string memoryBase = dir.file("MEM");
  std::string fileBase = dir.file("FILE");

  V7IndexFixture() { global.tmpPath = dir.path() + "/"; }

  // The entries through a collection, as the reader hands them over, and
  // the address step.
  uint32_t build(EntryCollection& collection, const std::vector<Entry>& entries,
                 const std::string& base) {
    for (const Entry& e : entries) EXPECT_TRUE(collection.addAddress(e.address, e.offset));
    EXPECT_TRUE(collection.finishInput().ok());
    uint32_t count = 0;
    // The index is written in place as base plus ".NDX", the name the readers below open.
    EXPECT_TRUE(
        buildAddressIndex(collection, indexFileName(base, DatabaseNames::InPlace), global.v7BugFix, count).ok());
    return count;
  }

  uint32_t buildInMemory(const std::vector<Entry>& entries) {
    return build(*makeMemoryEntries(), entries, memoryBase);
  }

  uint32_t buildThroughFiles(const std::vector<Entry>& entries) {
    Result status;
    // No sysop entries are added here, hence false.
    std::unique_ptr<EntryCollection> collection = makeFileEntries(global.tmpPath, false, {}, status);
    EXPECT_TRUE(collection);
    return build(*collection, entries, fileBase);
  }

  // Builds both ways; checks the counts agree and returns the memory index.
  std::string buildBoth(const std::vector<Entry>& entries, uint32_t* count = nullptr) {
    uint32_t m = buildInMemory(entries);
    uint32_t f = buildThroughFiles(entries);
    // Just the counts are compared here. The bytes are left to the callers, since the modes store
    // a different key start in an empty node.
    EXPECT_EQ(m, f);
    if (count) *count = m;
    // The listing must match exactly, so a test that uses buildBoth cannot keep other files in the
    // scratch directory.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"FILE.NDX", "MEM.NDX"}))
        << "temporary files left";
    return readFile(memoryBase + ".NDX");
  }

  V7IndexReader reader(const std::string& base) {
    V7IndexReader r;
    EXPECT_TRUE(r.open(base + ".NDX", V7KeyType::Address));
    return r;
  }
};

// Makes n distinct addresses in ascending order, 300 nodes to a net: i = 299 gives 1:100/299 at
// offset 11960 and i = 300 gives 1:101/0 at 12000. Tests rely on the order when they take the last
// entry as the highest key.
std::vector<Entry> nodes(int n, int16_t point = 0) {
  std::vector<Entry> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({{1, static_cast<int16_t>(100 + i / 300), static_cast<int16_t>(i % 300), point},
                   static_cast<uint32_t>(i * 40)});
  }
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned, because a negative char would give a negative index into digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The length is passed because the data begins with a zero byte, at which a plain C string would
// end.
const std::string kEmptyControl =
    hex(std::string("\x00\x02\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00"
                    "\x00\x00\x00\x00\x01\x00\x01\x02",
                    26));

TEST_F(V7IndexFixture, NoItemsGiveOneEmptyLeafWhoseKeyStartDependsOnMode) {
  for (bool bugFix : {false, true}) {
    global.v7BugFix = bugFix;
    // The console must be empty before each round, or the second comparison would see the count
    // printed twice.
    run.clear();
    buildBoth({});
    EXPECT_EQ(run.console(), "0 Unique Addresses\n") << "only file mode prints the count";
    std::string memory = readFile(memoryBase + ".NDX");
    std::string file = readFile(fileBase + ".NDX");
    ASSERT_EQ(memory.size(), 1024u);
    ASSERT_EQ(file.size(), 1024u);
    EXPECT_EQ(hex(memory.substr(0, 26)), kEmptyControl);
    EXPECT_EQ(memory.substr(26, 486), std::string(486, '\0'));
    const std::string leaf = "FFFFFFFF" "00000000" "00000000" "0000";
    // The leaf's first 14 bytes agree in both modes; bytes 14 and 15 hold the key area start, low
    // byte first, so "0002" reads as 0x0200 = 512.
    EXPECT_EQ(hex(memory.substr(512, 16)), leaf + "0000");
    EXPECT_EQ(hex(file.substr(512, 16)), leaf + "0002") << "key area start 512";
    EXPECT_EQ(memory.substr(528), std::string(496, '\0'));
    EXPECT_EQ(memory.substr(0, 512), file.substr(0, 512));
    EXPECT_EQ(memory.substr(528), file.substr(528));
  }
}

TEST_F(V7IndexFixture, OneNodeAndOnePointAreLaidOutByteForByte) {
  // The net 0x0102 and the offset 0x11223344 have different bytes throughout, so a wrong byte
  // order would show.
  buildBoth({{{2, 0x0102, 3, 0}, 0x11223344}, {{2, 0x0102, 3, 7}, 0x55}});
  std::string bytes = readFile(memoryBase + ".NDX");
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_EQ(bytes, readFile(fileBase + ".NDX"));
  // Keys fill the block from its end while their entries grow from the front. The point key takes
  // 8 bytes from 512 - 8 = 504, or 0x01F8, and the node key 6 bytes from 498, or 0x01F2. An entry
  // holds position, length and data offset, low byte first, so F201 0600 means 6 bytes at 498. The
  // header's key start is the lowest position, 498.
  std::string leaf = bytes.substr(512);
  // Keys: 2:258/3 (6 bytes) at 498, 2:258/3.7 (8 bytes) at 504.
  EXPECT_EQ(hex(leaf.substr(0, 32)),
            "FFFFFFFF" "00000000" "00000000" "0200" "F201"
            "F2010600" "44332211" "F8010800" "55000000");
  EXPECT_EQ(leaf.substr(32, 498 - 32), std::string(498 - 32, '\0'));
  EXPECT_EQ(hex(leaf.substr(498)), "020002010300" "0200020103000700");
}

// A 512-byte leaf has 16 bytes of header, which leaves 496. A node key costs 8 bytes of entry and
// 6 of key, so 35 fit in 490; a point key costs 8 + 8, so 31 fill the room exactly. One key more
// gives a second leaf and a root.
TEST_F(V7IndexFixture, LeafHoldsThirtyFiveNodeKeysOrThirtyOnePointKeys) {
  struct Case {
    int count;
    int16_t point;
    uint32_t blocks, levels;
  } cases[] = {{35, 0, 1, 1}, {36, 0, 3, 2}, {31, 5, 1, 1}, {32, 5, 3, 2}};
  for (const Case& c : cases) {
    std::vector<Entry> entries = nodes(c.count, c.point);
    buildBoth(entries);
    EXPECT_EQ(readFile(memoryBase + ".NDX"), readFile(fileBase + ".NDX")) << c.count;
    V7IndexReader r = reader(memoryBase);
    EXPECT_EQ(r.check(), "") << c.count;
    // The root is the last block written, so its number equals the count of blocks after the
    // control block.
    EXPECT_EQ(r.control().root, c.blocks) << c.count;
    EXPECT_EQ(r.control().levels, c.levels) << c.count;
    if (c.levels == 2) {
      V7Node first = r.node(1), second = r.node(2), root = r.node(3);
      // The first leaf is filled completely before the next one starts, so the second holds just
      // the one key left over.
      EXPECT_EQ(first.count, c.count - 1);
      EXPECT_EQ(first.next, 2u);
      EXPECT_EQ(second.previous, 1u);
      ASSERT_EQ(root.count, 1);
      EXPECT_EQ(root.firstChild, 1);
      EXPECT_EQ(root.entries[0].child, 2u);
      ASSERT_EQ(second.count, 1);
      EXPECT_EQ(root.entries[0].key, second.entries[0].key)
          << "the pushed-up key is also the first key of the next leaf";
      // The key in the root carries its own data offset, so a search can end there without reading
      // the leaf.
      EXPECT_EQ(root.entries[0].dataOffset, entries.back().offset);
      EXPECT_EQ(r.control().lastLeaf, 2u);
    }
  }
}

TEST_F(V7IndexFixture, ThreeLevelsAreIdenticalInBothModesAndFindEveryAddress) {
  std::vector<Entry> entries = nodes(5000);
  // Adds 715 point addresses to the 5,000 nodes, 5,715 in total, and mixes 8-byte keys with 6-byte
  // ones.
  for (int i = 0; i < 5000; i += 7) entries.push_back({{2, 5, static_cast<int16_t>(i), 1}, 9u * i});
  // Shuffled, so the ascending order has to come from the sort and not from the input.
  std::shuffle(entries.begin(), entries.end(), std::mt19937(5));
  uint32_t count = 0;
  std::string memory = buildBoth(entries, &count);
  EXPECT_EQ(count, entries.size());
  EXPECT_EQ(memory, readFile(fileBase + ".NDX"));
  V7IndexReader r = reader(memoryBase);
  EXPECT_EQ(r.check(), "");
  EXPECT_EQ(r.control().levels, 3);
  for (const Entry& e : entries) EXPECT_EQ(r.findAddress(e.address), e.offset);
  // Net 99 lies before the first key, 1:100/0, so the search follows the first child all the way
  // down and must still report no match.
  EXPECT_FALSE(r.findAddress({1, 99, 1, 0}).has_value());
  // A progress figure in a round hundred: 5,700 is the last one below the final count of 5,715.
  EXPECT_NE(run.console().find("5700\r"), std::string::npos);
  EXPECT_NE(run.console().find("5715 Unique Addresses\n"), std::string::npos);
}

TEST_F(V7IndexFixture, LaterRecordOfAnAddressSurvives) {
  // Offsets 50, 90 and 70 share the address 1:1/1. The highest is kept, not the one added last, so
  // 90 is expected. Point 1:1/1.1 is an address of its own, which leaves three keys.
  std::vector<Entry> entries = {{{1, 1, 1, 0}, 50}, {{1, 1, 2, 0}, 10}, {{1, 1, 1, 0}, 90},
                                {{1, 1, 1, 0}, 70}, {{1, 1, 1, 1}, 5}};
  uint32_t count = 0;
  buildBoth(entries, &count);
  EXPECT_EQ(count, 3u);
  for (const std::string& base : {memoryBase, fileBase}) {
    V7IndexReader r = reader(base);
    EXPECT_EQ(r.findAddress({1, 1, 1, 0}), 90u);
    EXPECT_EQ(r.findAddress({1, 1, 1, 1}), 5u);
    EXPECT_EQ(r.leafKeys().size(), 3u);
  }
}

// File mode reads its sorted entries back in blocks: the entry kept stays
// as it was while the blocks after it are read, of either kind.
TEST_F(V7IndexFixture, FileModeKeepsTheKeptEntryWhileLaterBlocksAreRead) {
  Result status;
  std::unique_ptr<EntryCollection> collection = makeFileEntries(global.tmpPath, true, {}, status);
  ASSERT_TRUE(collection);
  const int n = 7000;  // three blocks of address entries, twelve of sysop entries
  for (int i = 0; i < n; ++i) {
    const FidoAddress a{1, static_cast<int16_t>(1 + i / 300), static_cast<int16_t>(i % 300), 0};
    // Numbers run down from 7000 to 1, so the name that sorts first, "Sysop 1", comes from the
    // last entry added, with offset 6999. Addresses run upwards, so there the first entry added
    // sorts first.
    const std::string name = "Sysop " + std::to_string(n - i);
    ASSERT_TRUE(collection->addSysop(a, static_cast<uint32_t>(i), 0, name));
    ASSERT_TRUE(collection->addAddress(a, static_cast<uint32_t>(i)));
  }
  ASSERT_TRUE(collection->finishInput().ok());

  std::unique_ptr<SortedEntries<AddressView>> addresses;
  ASSERT_TRUE(collection->sortAddresses(addresses).ok());
  AddressView first, address;
  ASSERT_TRUE(addresses->next(first));
  // Called while first is still the current entry. The view refers to the entry instead of owning
  // it, so without this a later block could take its place.
  addresses->keep();
  int count = 1;
  while (addresses->next(address)) ++count;
  EXPECT_EQ(count, n);
  EXPECT_TRUE(addresses->status().ok());
  // Recomputes the key from the entry's own bytes: they must still match the key noted when the
  // entry was read.
  EXPECT_EQ(addressOrderKey(AddressEntry::packedAddress(first.entry)), first.key);
  EXPECT_EQ(addresses->dataOffset(first.entry), 0u);
  addresses->close();

  std::unique_ptr<SortedEntries<SysopView>> sysops;
  ASSERT_TRUE(collection->sortSysops(sysops).ok());
  SysopView kept, sysop;
  ASSERT_TRUE(sysops->next(kept));
  // The same rule for sysop entries, where the name is also reached through the view.
  sysops->keep();
  count = 1;
  while (sysops->next(sysop)) ++count;
  EXPECT_EQ(count, n);
  EXPECT_STREQ(kept.name, "Sysop 1");
  EXPECT_EQ(sysops->dataOffset(kept.entry), static_cast<uint32_t>(n - 1));
  sysops->close();
  // With both sorts closed, no entry or sort file may remain.
  EXPECT_EQ(dir.list(), std::vector<std::string>{});
}

TEST_F(V7IndexFixture, MemoryModePrintsNoCountForAnEmptyStore) {
  // Built in memory alone, since buildBoth would add the line "0 Unique Addresses" that file mode
  // prints.
  EXPECT_EQ(buildInMemory({}), 0u);
  EXPECT_EQ(run.console(), "");
}

// 1,000 addresses make 29 leaves, so the leaf level pushes up 28 keys: the
// first index node takes 27 and the 28th overflows it.
TEST_F(V7IndexFixture, V7BugFixRepeatsTheLastPushedKeyInsteadOfAnEmptyNode) {
  std::vector<Entry> entries = nodes(1000);
  for (bool bugFix : {false, true}) {
    global.v7BugFix = bugFix;
    buildBoth(entries);
    std::string memory = readFile(memoryBase + ".NDX"), file = readFile(fileBase + ".NDX");
    V7IndexReader r = reader(memoryBase);
    EXPECT_EQ(r.check(), "") << bugFix;
    ASSERT_EQ(r.control().levels, 3);
    // 28 full leaves of 35 hold 980 keys and the 29th holds the other 20. Leaves are blocks 1 to
    // 29, the two index nodes 30 and 31, and the root 32.
    ASSERT_EQ(r.control().lastLeaf, 29u);
    ASSERT_EQ(r.control().root, 32u);
    V7Node second = r.node(31);
    // The 28th key moves up into the root, and its child, leaf 29, becomes the first child of the
    // second node. That node has no key of its own left.
    EXPECT_EQ(second.firstChild, 29);
    EXPECT_EQ(second.previous, 30u);
    EXPECT_EQ(second.next, 0u);
    V7Node root = r.node(32);
    ASSERT_EQ(root.count, 1);
    EXPECT_EQ(root.entries[0].child, 31u);
    // Lookups must work with either setting: in a node without keys the search goes on through its
    // first child.
    for (const Entry& e : entries) ASSERT_EQ(r.findAddress(e.address), e.offset);
    if (bugFix) {
      ASSERT_EQ(second.count, 1);
      EXPECT_EQ(second.entries[0].child, 29u) << "first child and entry name the same block";
      EXPECT_EQ(second.entries[0].key, root.entries[0].key);
      EXPECT_EQ(second.entries[0].key, r.node(29).entries[0].key);
      EXPECT_EQ(memory, file);
    } else {
      EXPECT_EQ(second.count, 0);
      EXPECT_EQ(second.keyStart, 0);
      // The only difference between the modes: the empty node's key start.
      ASSERT_EQ(memory.size(), file.size());
      // The control block is block 0, so block 31 starts at byte 31 * 512. Bytes 14 and 15 are its
      // key start, low byte first: 0 and 2 turn memory mode's 0 into file mode's 512.
      std::string patched = memory;
      patched[31 * 512 + 14] = 0;
      patched[31 * 512 + 15] = 2;
      EXPECT_EQ(patched, file);
    }
  }
}

// Memory mode's levels put the leaves in the room they are given, as
// pointers or as copies of the entries over those given before; given too
// little room for the leaves expected, or for the leaves that come, they
// keep them in their own array: the index is the same every way.
TEST_F(V7IndexFixture, MemoryLevelsKeepEveryLeafWhateverRoomTheyGet) {
  constexpr std::size_t kRecord = 15;  // a store entry without a name
  EntryStore store;
  for (const Entry& e : nodes(6000)) store.append(e.address, e.offset, 0, "");
  const std::vector<const uint8_t*> entries = storeEntries(store);
  // Makes a fresh array of records, because the levels may write over the one they are given.
  auto copies = [&] {
    std::vector<uint8_t> records;
    for (const uint8_t* entry : entries) records.insert(records.end(), entry, entry + kRecord);
    return records;
  };
  ItemReader readRecord = [](const uint8_t* entry, Item& item) {
    std::memcpy(item.field, EntryStore::packedAddress(entry), kAddressKeyField);
    // Bytes 6 and 7 of the packed address are the point. A zero point is left out of the key:
    // 2:258/3 takes 6 bytes, 2:258/3.7 takes 8.
    item.keyLength = (item.field[6] | item.field[7]) ? 8 : 6;
    item.dataOffset = EntryStore::dataOffset(entry);
    item.entry = entry;
  };
  std::vector<uint8_t> records = copies(), fewRecords = copies();
  // Counted in pointers: 3,000 is exactly enough for the leaves added below, 1,000 is too few.
  std::vector<uint8_t*> room(1000), enough(3000);
  struct Case {
    const char* name;
    LeafRoom room;
    // The number promised to createLeaves. It may be lower than the 3,000 leaves that really come.
    std::size_t expected;
    std::vector<uint8_t>* records;  // the entries, or null: the store's
  } cases[] = {
      {"no room", {}, 3000, nullptr},
      {"room enough", {reinterpret_cast<uint8_t*>(enough.data()), enough.size()}, 3000, nullptr},
      {"less room than expected", {reinterpret_cast<uint8_t*>(room.data()), room.size()}, 3000, nullptr},
      {"more leaves than expected", {reinterpret_cast<uint8_t*>(room.data()), room.size()}, 1000, nullptr},
      {"copies", {records.data(), 6000, kRecord}, 3000, &records},
      {"more copies than expected", {fewRecords.data(), 1000, kRecord}, 1000, &fewRecords},
  };
  std::string first;
  for (const Case& c : cases) {
    std::unique_ptr<IndexLevels> levels =
        memoryIndexLevels(KeyKind::Address, c.records ? readRecord : nullptr, c.room);
    ASSERT_TRUE(levels->createLeaves(c.expected).ok());
    // Leaf k comes from entry 2k, so a copy written at place k cannot reach a record that is still
    // to be read.
    for (std::size_t i = 0; i < 6000; i += 2) {  // every other entry is a leaf
      const uint8_t* entry = c.records ? c.records->data() + i * kRecord : entries[i];
      ASSERT_TRUE(levels->addLeaf(entry));
    }
    ASSERT_TRUE(levels->finishLeaves());
    ASSERT_TRUE(writeV7Index(*levels, memoryBase + ".NDX", false).ok()) << c.name;
    std::string index = readFile(memoryBase + ".NDX");
    // The case without room comes first and sets the bytes that the others must reproduce.
    if (first.empty()) first = index;
    EXPECT_EQ(index, first) << c.name;
  }
  V7IndexReader r;
  ASSERT_TRUE(r.open(memoryBase + ".NDX", V7KeyType::Address));
  EXPECT_EQ(r.check(), "");
  EXPECT_EQ(r.leafKeys().size(), 3000u);
}

TEST_F(V7IndexFixture, IndexFileThatCannotBeCreatedIsReportedAndTheRunGoesOn) {
  makeDirectories(memoryBase + ".NDX");  // a directory stands in its way
  std::unique_ptr<EntryCollection> collection = makeMemoryEntries();
  // No entries are needed, as the failure comes from creating the index file.
  ASSERT_TRUE(collection->finishInput().ok());
  uint32_t count = 0;
  Result status;
  // -1 stands for a run that was not ended. The result is also kept in status, so that the failure
  // itself can be checked.
  EXPECT_EQ(endsRunWith([&] {
              status = buildAddressIndex(*collection, memoryBase + ".NDX", false, count);
              return status;
            }),
            -1);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(run.console(), "Cannot open \"" + memoryBase + ".NDX\" (Is a directory)\n");
  // The run goes on, but the errorlevel still records that a file could not be opened.
  EXPECT_EQ(runState().errorlevel, kCannotOpen);
}

struct IndexFault {
  const char* name;
  const char* writeFilter;
  // Each counts calls from 1 and names the one that fails; 0 leaves that kind of call alone.
  int failWriteAt, failOpenAt, failCloseAt;
  int errorlevel;
  const char* message;  // %s: the index file
};

class V7IndexFaults : public V7IndexFixture, public ::testing::WithParamInterface<IndexFault> {};

TEST_P(V7IndexFaults, CutTheIndexAndLeaveNoLevelFiles) {
  const IndexFault& f = GetParam();
  std::string bytes;
  // nodes() yields distinct addresses in ascending order, so its records can stand directly as the
  // level-0 file, without a sort.
  for (const Entry& e : nodes(5000)) bytes += addressRecord(e.address, e.offset);
  std::string levelZero = global.tmpPath + kUniqueAddressFile;
  writeFile(levelZero, bytes);
  std::unique_ptr<IndexLevels> levels = fileIndexLevels(KeyKind::Address, levelZero, global.tmpPath);
  // An index from an earlier run, so the size of 0 checked below also proves that its contents are
  // gone.
  writeFile(fileBase + ".NDX", "old index");
  FaultPlatform faults;
  faults.writeFilter = f.writeFilter;
  faults.failWriteAt = f.failWriteAt;
  faults.failOpenAt = f.failOpenAt;
  faults.failCloseAt = f.failCloseAt;
  // Declared outside the block, so the injected platform is gone before the files are read back.
  int level;
  {
    ScopedPlatform scoped(faults);
    level = endsRunWith([&] { return writeV7Index(*levels, fileBase + ".NDX", false); });
  }
  EXPECT_EQ(level, f.errorlevel);
  if (level == -1) {
    EXPECT_EQ(runState().errorlevel, kCannotOpen) << "an incomplete index is no success";
  }
  std::string message = f.message;
  // Placeholders are filled in here because the scratch directory is not known when the table is
  // built: %s is the index file and %t the temporary path.
  if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, fileBase + ".NDX");
  if (auto at = message.find("%t"); at != std::string::npos) message.replace(at, 2, global.tmpPath);
  EXPECT_EQ(run.console(), message);
  EXPECT_EQ(readFile(fileBase + ".NDX").size(), 0u) << "no half-built tree stays";
  // The level-0 input has to be gone as well. levels still exists at this point, so the clean-up
  // cannot be left to its destructor.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"FILE.NDX"});
}

// The write and open numbers depend on how the index of 5,000 nodes is buffered and on the order
// in which files are opened. Changing either, or the number of nodes, moves a fault to another
// step.
INSTANTIATE_TEST_SUITE_P(
    All, V7IndexFaults,
    ::testing::Values(
        IndexFault{"NodeWrite", ".NDX", 1, 0, 0, 4, "\nDisk Full building \"%s\"\n\n"},
        IndexFault{"LastFlush", ".NDX", 3, 0, 0, 4, "\nDisk Full building \"%s\"\n\n"},
        IndexFault{"ControlBlock", ".NDX", 4, 0, 0, 4, "\nDisk Full building \"%s\"\n\n"},
        IndexFault{"PushedUpItems", "NDXTMP", 1, 0, 0, 4, "\nDisk Full building V7 Index\n\n"},
        // Opens: the index, the level-0 input, then level file 0.
        IndexFault{"LevelFileCannotBeCreated", "", 0, 3, 0, -1,
                   "Cannot open \"%tNDXTMP00.$$$\" (No space left on device)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::test
