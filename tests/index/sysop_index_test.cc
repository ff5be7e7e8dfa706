/*
 * Builds the sysop name index and the user list twice from the same entries, in memory and through
 * temporary files, and compares the results. A test passes a list of Sysop values to the fixture,
 * which feeds a collection, runs the build step and returns the count, the console text and the
 * contents of the output files. The paths in the fixture's CompileDef decide which files are
 * written, so tests clear or set them before building. Both modes write to the same paths, which
 * is why results are read into strings before the next build starts.
 */
#include "index/sysop_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "index/compile_driver.h"
#include "index/entry_collection.h"
#include "index/index_files.h"
#include "index/index_test_util.h"
#include "support/v7_reader.h"

namespace korvane::test {
namespace {

// The console without the external sort's own lines.
std::string withoutSortLines(const std::string& console) {
  std::string out;
  std::size_t at = 0;
  while (at < console.size()) {
    std::size_t end = console.find('\n', at);
    // Text after the last newline still counts as a line: end becomes the size of the console, and
    // the loop stops there.
    end = end == std::string::npos ? console.size() : end + 1;
    std::string l = console.substr(at, end - at);
    // The quote belongs to the prefix: "Sorting SysOp Name Data" is the build step's own line and
    // must stay in the comparison.
    if (l.rfind("Sorting \"", 0) != 0 && l.find(" Way Merging\n") == std::string::npos) out += l;
    at = end;
  }
  return out;
}

// The address is given as zone, net, node and point, so {2, 241, 102, 1} is printed as
// 2:241/102.1.
struct Sysop {
  std::string name;  // empty: an entry without a sysop name
  FidoAddress address;
  uint32_t offset;
  // Last and defaulted, so a list can leave it out: {"Joe Sysop", {2, 241, 9, 0}, 10} gets 0.
  uint8_t sysDup = 0;
};

struct SysopFixture : ::testing::Test {
  CapturedRun run;
  ScratchDir dir;
  GlobalConfig global;
  CompileDef def;

  SysopFixture() {
    // File names are appended to this path directly, so it has to end in a slash.
    global.tmpPath = dir.path() + "/";
    // Given without an extension: the index is read back from this path plus ".NDX", while the
    // user list path is used as it stands.
    def.sysopIndexPath = dir.file("SYSOP");
    def.userListPath = dir.file("USERS.LST");
  }

  // The entries through a collection, as the reader hands them over: a
  // sysop entry for a record that has one, then its address entry. The
  // address entries are not needed here; file mode's file of them goes.
  uint32_t collectAndBuild(EntryCollection& collection, const std::vector<Sysop>& entries,
                           bool withEmptyNames) {
    for (const Sysop& e : entries) {
      // A skipped sysop entry still leaves its address entry below, as for a system whose record
      // has no sysop name.
      if (!e.name.empty() || withEmptyNames) {
        EXPECT_TRUE(collection.addSysop(e.address, e.offset, e.sysDup, e.name));
      }
      EXPECT_TRUE(collection.addAddress(e.address, e.offset));
    }
    EXPECT_TRUE(collection.finishInput().ok());
    uint32_t count = 0;
    endRunAsDriver(buildSysopIndex(collection, def, global, count));
    // Must follow the build and come before the tests list the directory, or this file would show
    // up among the outputs.
    removeEntry(global.tmpPath + kAddressEntryFile);
    return count;
  }

  // Memory mode gets every entry, file mode only the named ones (the
  // reader makes sysop entries only for systems with a name).
  uint32_t buildInMemory(const std::vector<Sysop>& entries) {
    // The temporary that owns the collection lives until the end of the full expression, so the
    // reference stays valid for the whole call.
    return collectAndBuild(*makeMemoryEntries(), entries, true);
  }

  uint32_t buildThroughFiles(const std::vector<Sysop>& entries, bool keepEmptyNames = false) {
    Result status;
    // The flag is true where sysop entries will be added; the address index tests that add none
    // pass false.
    std::unique_ptr<EntryCollection> collection = makeFileEntries(global.tmpPath, true, {}, status);
    EXPECT_TRUE(collection);
    return collectAndBuild(*collection, entries, keepEmptyNames);
  }

  struct Output {
    uint32_t count;
    std::string console, userList, index;
  };

  // Clears the console first, so the text returned belongs to this build alone. An output whose
  // path is empty is returned as an empty string instead of being read.
  Output build(const std::vector<Sysop>& entries, bool memory) {
    run.clear();
    uint32_t count = memory ? buildInMemory(entries) : buildThroughFiles(entries);
    Output out{count, run.console(), "", ""};
    if (!def.userListPath.empty()) out.userList = readFile(def.userListPath);
    if (!def.sysopIndexPath.empty()) out.index = readFile(def.sysopIndexPath + ".NDX");
    return out;
  }

  // Builds both ways and expects the same result; returns it.
  Output buildBoth(const std::vector<Sysop>& entries) {
    // Memory mode's files are already held as strings when the second build writes to the same
    // paths; afterwards the disk holds file mode's version.
    Output memory = build(entries, true);
    Output file = build(entries, false);
    EXPECT_EQ(memory.count, file.count);
    EXPECT_EQ(memory.userList, file.userList);
    EXPECT_EQ(memory.index, file.index);
    // Just file mode's console is filtered, so a sort line printed by memory mode would make this
    // fail.
    EXPECT_EQ(memory.console, withoutSortLines(file.console));
    EXPECT_EQ(filesLike(dir, "$$"), std::vector<std::string>{}) << "temporary files left";
    return memory;
  }
};

// The alphabet followed by a to n, 26 + 14 characters. Cut at 24 it ends in x, cut at 32 in f; the
// cases below use these lengths to place a difference just inside or just beyond a compared
// prefix.
const std::string kForty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, which a plain char may hold for bytes above 0x7F.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The expected user list line, 62 bytes with its CR and LF. The name gets what the address leaves
// of 59 columns: "2:241/5" has 7 characters, so "Joe Sysop" is padded to 52, and 52 + 1 + 7 + 2
// makes 62. The address must not exceed 59 characters, since the unsigned subtraction would wrap.
std::string line(const std::string& name, const std::string& address) {
  std::string text = name.substr(0, 59 - address.size());
  text.resize(59 - address.size(), ' ');
  return text + " " + address + "\r\n";
}

// Entries sort by folded name, then address, and a name that is a prefix of another comes first.
// One name at two addresses keeps both, unless one of them has sysDup set, which then stands
// alone. In the third case offsets 10 and 20 share name and address, so the spelling at 20
// remains. The literals "J\xD6" "E" are split because a hex escape would otherwise swallow the E
// as a further digit.
TEST_F(SysopFixture, RedundantEntriesFollowNameCaseAddressAndSysDup) {
  struct Case {
    const char* name;
    std::vector<Sysop> entries;
    std::string userList;
  } cases[] = {
      {"two systems of one sysop, in address order",
       {{"Joe Sysop", {2, 241, 9, 0}, 10}, {"Joe Sysop", {2, 241, 5, 0}, 20}},
       line("Joe Sysop", "2:241/5") + line("Joe Sysop", "2:241/9")},
      {"the one at a SysDup address stays",
       {{"Joe Sysop", {2, 241, 5, 0}, 10}, {"Joe Sysop", {2, 241, 9, 0}, 20, 1}},
       line("Joe Sysop", "2:241/9")},
      {"case of A to Z is folded, others not; the later record's spelling stays",
       {{"JOE SYSOP", {2, 241, 5, 0}, 10}, {"joe sysop", {2, 241, 5, 0}, 20},
        {"J\xD6" "E", {2, 241, 5, 0}, 30}, {"j\xF6" "e", {2, 241, 5, 0}, 40}},
       line("joe sysop", "2:241/5") + line("J\xD6" "E", "2:241/5") + line("j\xF6" "e", "2:241/5")},
      {"points and negative numbers print as signed",
       {{"Pat Point", {2, 241, 102, 1}, 10}, {"Neg", {-1, -2, -3, 0}, 20}},
       line("Neg", "-1:-2/-3") + line("Pat Point", "2:241/102.1")},
      {"names alike in their first 24 characters",
       {{"Abcdefghijklmnopqrstuvwxyz", {1, 1, 1, 0}, 10}, {"ABCDEFGHIJKLMNOPQRSTUVWX", {1, 1, 2, 0}, 20},
        {"abcdefghijklmnopqrstuvwxY", {1, 1, 3, 0}, 30}, {"abcdefghijklmnopqrstuvwxa", {1, 1, 4, 0}, 40},
        {"ABCDEFGHIJKLMNOPQRSTUVWX", {1, 1, 0, 0}, 50}},
       line("ABCDEFGHIJKLMNOPQRSTUVWX", "1:1/0") + line("ABCDEFGHIJKLMNOPQRSTUVWX", "1:1/2") +
           line("abcdefghijklmnopqrstuvwxa", "1:1/4") + line("abcdefghijklmnopqrstuvwxY", "1:1/3") +
           line("Abcdefghijklmnopqrstuvwxyz", "1:1/1")},
      {"names of up to 24 characters",
       {{"ABCDEFGHIJKLMNOPQRSTUVWX", {1, 1, 2, 0}, 10}, {"abcdefghijklmnopqrstuvwx", {1, 1, 1, 0}, 20},
        {"ABCDEFGHIJKLMNOPQRSTUVW", {1, 1, 3, 0}, 30}, {"abcdefghijklmnopqrstuvwY", {1, 1, 4, 0}, 40}},
       line("ABCDEFGHIJKLMNOPQRSTUVW", "1:1/3") + line("abcdefghijklmnopqrstuvwx", "1:1/1") +
           line("ABCDEFGHIJKLMNOPQRSTUVWX", "1:1/2") + line("abcdefghijklmnopqrstuvwY", "1:1/4")},
      {"names alike in their first 32 and 40 characters",
       {{"A" + kForty.substr(1) + "z", {1, 1, 1, 0}, 10}, {upper(kForty), {1, 1, 2, 0}, 20},
        {kForty + "Y", {1, 1, 3, 0}, 30}, {kForty + "a", {1, 1, 4, 0}, 40},
        {upper(kForty.substr(0, 32)), {1, 1, 5, 0}, 50}, {kForty + "y", {1, 1, 6, 0}, 60}},
       line(upper(kForty.substr(0, 32)), "1:1/5") + line(upper(kForty), "1:1/2") +
           line(kForty + "a", "1:1/4") + line(kForty + "Y", "1:1/3") + line(kForty + "y", "1:1/6") +
           line("A" + kForty.substr(1) + "z", "1:1/1")},
      {"a long name is cut in the user list",
       {{std::string(41, 'N'), {21, 1000, 1000, 1000}, 10}},
       line(std::string(41, 'N'), "21:1000/1000.1000")},
  };
  for (const Case& c : cases) {
    Output out = buildBoth(c.entries);
    EXPECT_EQ(out.userList, c.userList) << c.name;
    // Long and short addresses must give the same line length, because the name column makes up
    // the difference.
    for (const std::string& l : splitRecords(out.userList, 62)) EXPECT_EQ(l.size(), 62u) << c.name;
  }
}

TEST_F(SysopFixture, SystemCompiledTwiceKeepsTheLaterRecordInTheIndex) {
  // Ann at offset 100 and ANN at 200 are one name at 1:1/1, so one of them goes and three of the
  // four entries remain.
  Output out = buildBoth({{"Ann", {1, 1, 1, 0}, 100}, {"Bob", {1, 1, 2, 0}, 150},
                          {"ANN", {1, 1, 1, 0}, 200}, {"Ann", {1, 1, 3, 0}, 50}});
  EXPECT_EQ(out.count, 3u);
  V7IndexReader r;
  ASSERT_TRUE(r.open(def.sysopIndexPath + ".NDX", V7KeyType::Name));
  EXPECT_EQ(r.check(), "");
  // The lookup ignores case and returns matches in address order, not by offset: 1:1/1 with 200
  // comes before 1:1/3 with 50.
  std::vector<uint32_t> ann = r.findName("ann");
  EXPECT_EQ(ann, (std::vector<uint32_t>{200, 50}));
  ASSERT_EQ(r.leafKeys().size(), 3u);
  EXPECT_EQ(r.leafKeys()[0].key, "ANN") << "the kept entry's spelling";
}

// Memory mode groups the keys of a list of fewer than 65,536 entries by
// the first folded name byte, of a larger one by the first two, before it
// sorts each group: both sizes, with names that end within those bytes.
TEST_F(SysopFixture, ManyNamesMakeAMultiLevelNameIndexIdenticalInBothModes) {
  for (int size : {6000, 70000}) {
    std::vector<Sysop> entries;
    // A fixed seed repeats the same list from run to run, so a failure can be reproduced.
    std::mt19937 rng(9);
    for (int i = 0; i < size; ++i) {
      // With 2,500 numbers for at least 6,000 entries, many names occur more than once.
      std::string name = "Sysop Number " + std::to_string(rng() % 2500);
      // The edits to bytes 0 and 2 need a name of at least three characters, so they must come
      // before the step that empties it.
      if (i % 4 == 1) name[0] = static_cast<char>("AbQz_~\xe4"[rng() % 7]);
      if (i % 4 == 2) name[2] = static_cast<char>("aZ s\xe4"[rng() % 5]);
      // Later steps may fill an emptied name again: i = 5 stays empty, i = 35 becomes the surname
      // with its leading space, and i = 55 becomes 24 times x.
      if (i % 5 == 0) name = "";
      if (i % 7 == 0) name += " With A Much Longer Surname";
      // resize cuts as well as pads, so names of either kind end up exactly 24 bytes long.
      if (i % 11 == 0) name.resize(24, 'x');
      if (i % 17 == 0) name.resize(33 + rng() % 9, 'y');  // up to the longest name, 41 bytes
      if (i % 13 == 0) name = std::string(1 + rng() % 2, "aAbB"[rng() % 4]);  // short names
      // Spellings that differ only in the case of A to Z sort as one name.
      if (i % 3 == 0) {
        for (char& c : name) c = rng() % 2 ? static_cast<char>(std::toupper(c)) : c;
      }
      // Net i / 100 and node i % 100 give each entry its own address, so repeated names here are
      // different systems. Each 97th entry, starting with the first, has sysDup set.
      entries.push_back({name,
                         {2, static_cast<int16_t>(i / 100), static_cast<int16_t>(i % 100), 0},
                         static_cast<uint32_t>(i * 30), static_cast<uint8_t>(i % 97 == 0)});
    }
    Output out = buildBoth(entries);
    // buildBoth returns memory mode's output, and has already matched file mode's console against
    // it.
    EXPECT_NE(out.console.find("Sorting SysOp Name Data\nDeleting Redundant Entries\n"),
              std::string::npos);
    EXPECT_NE(out.console.find("100\r"), std::string::npos);
    EXPECT_NE(out.console.find(std::to_string(out.count) + " Unique SysOp Entries\n"),
              std::string::npos);
    V7IndexReader r;
    ASSERT_TRUE(r.open(def.sysopIndexPath + ".NDX", V7KeyType::Name));
    EXPECT_EQ(r.check(), "") << size;
    EXPECT_GE(r.control().levels, 2);
    EXPECT_EQ(r.leafKeys().size(), out.count);
    std::string users = out.userList;
    // One 62-byte line for each key in the index: both outputs come from the same surviving
    // entries.
    EXPECT_EQ(users.size(), out.count * 62u);
  }
}

// Memory mode sorts a list with few names of more than 24 bytes by their
// first 24 and reads the rest from the entries; with many, by the whole
// names. Both lists come out as file mode makes them.
TEST_F(SysopFixture, LongNamesFewOrManySortAsInFileMode) {
  // Of 3,000 names, 75 are replaced by a long one at 40 and 1,000 at 3, which gives one list with
  // few long names and one with many.
  for (int longEvery : {40, 3}) {
    std::vector<Sysop> entries;
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
      std::string name = "Short Name " + std::to_string(rng() % 700);
      if (i % longEvery == 0) {
        // 24 bytes alike, then endings that differ, match or differ in case only.
        name = kForty.substr(0, 24 + rng() % 3) + std::string(1, "aAbBz"[rng() % 5]) +
               std::string(rng() % 15, 'q');
        if (rng() % 4 == 0) name = upper(name);
      }
      // Runs after the long names are made and may replace one, as at i = 0. Exactly 24 bytes, it
      // ties with the long names on the whole compared prefix and must still sort before them.
      if (i % 97 == 0) name = kForty.substr(0, 24);  // a prefix of the long ones
      // Addresses repeat after 350 entries, the least common multiple of 50 and 70, so the same
      // name can meet the same address at different offsets.
      entries.push_back({name, {2, static_cast<int16_t>(i % 50), static_cast<int16_t>(i % 70), 0},
                         static_cast<uint32_t>(i * 30), static_cast<uint8_t>(i % 89 == 0)});
    }
    Output out = buildBoth(entries);
    // Shows that a lower-case name longer than 24 bytes really reached the output, so the
    // comparison covered one.
    EXPECT_NE(out.userList.find(kForty.substr(0, 25)), std::string::npos) << longEvery;
    V7IndexReader r;
    ASSERT_TRUE(r.open(def.sysopIndexPath + ".NDX", V7KeyType::Name));
    EXPECT_EQ(r.check(), "");
  }
}

TEST_F(SysopFixture, OnlyTheConfiguredOutputsAreWritten) {
  std::vector<Sysop> entries = {{"Ann", {1, 1, 1, 0}, 0}};
  def.sysopIndexPath.clear();
  buildBoth(entries);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"USERS.LST"});

  // The first half's list has to go, or the listing below would find it although no user list is
  // configured.
  removeEntry(def.userListPath);
  def.userListPath.clear();
  def.sysopIndexPath = dir.file("SYSOP");
  buildBoth(entries);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"SYSOP.NDX"});
}

TEST_F(SysopFixture, EmptyNamesAreDroppedInMemoryAndKeptInFileMode) {
  std::vector<Sysop> entries = {{"", {1, 1, 1, 0}, 5}, {"Ann", {1, 1, 2, 0}, 10}};
  Output memory = build(entries, true);
  run.clear();
  // Called directly because build would filter out the empty name in file mode. Its files replace
  // memory mode's on disk, so the reads below see file mode's output.
  uint32_t fileCount = buildThroughFiles(entries, true);
  EXPECT_EQ(memory.count, 1u);
  EXPECT_EQ(fileCount, 2u);
  EXPECT_EQ(memory.userList, line("Ann", "1:1/2"));
  EXPECT_EQ(readFile(def.userListPath), line("", "1:1/1") + line("Ann", "1:1/2"));
  V7IndexReader r;
  ASSERT_TRUE(r.open(def.sysopIndexPath + ".NDX", V7KeyType::Name));
  ASSERT_EQ(r.leafKeys().size(), 2u);
  EXPECT_EQ(r.leafKeys()[0].key, "");
  // An empty name sorts before any other, so its record at offset 5 is the first key.
  EXPECT_EQ(r.leafKeys()[0].dataOffset, 5u);
}

TEST_F(SysopFixture, NoSysopEntriesAtAll) {
  // Has to exist before the build, so that a list left alone can be told from one created empty.
  writeFile(def.userListPath, "old list\r\n");
  // The one entry has no name and is dropped, which leaves memory mode with nothing to index.
  Output memory = build({{"", {1, 1, 1, 0}, 0}}, true);
  EXPECT_EQ(memory.count, 0u);
  EXPECT_EQ(memory.console, "Sorting SysOp Name Data\n");
  EXPECT_EQ(memory.userList, "old list\r\n") << "memory mode leaves the user list untouched";

  Output file = build({}, false);
  EXPECT_EQ(file.console, "Sorting SysOp Name Data\nDeleting Redundant Entries\n0 Unique SysOp Entries\n");
  EXPECT_EQ(file.userList, "");
  ASSERT_EQ(memory.index.size(), 1024u);
  // Compares the first 512-byte block and the first 14 bytes of the leaf after it. The next two
  // bytes, the key area start, differ between the modes.
  EXPECT_EQ(memory.index.substr(0, 512 + 14), file.index.substr(0, 512 + 14));
  EXPECT_EQ(memory.index[512 + 15], 0) << "empty leaf: key area start 0 in memory mode";
  // The high byte of a little-endian 16-bit value: 2 * 256 = 512, the end of the block.
  EXPECT_EQ(file.index[512 + 15], 2) << "and 512 in file mode";
}

TEST_F(SysopFixture, UserListFailuresEndTheRun) {
  std::vector<Sysop> entries = {{"Ann", {1, 1, 1, 0}, 0}, {"Bob", {1, 1, 2, 0}, 0}};
  for (bool memory : {true, false}) {
    {
      // Declared before the ScopedPlatform that refers to it, so it is destroyed after it. The
      // enclosing block ends the first fault before the second is set up.
      FaultPlatform faults;
      faults.lockedPath = "USERS.LST";
      ScopedPlatform scoped(faults);
      run.clear();
      EXPECT_EQ(endsRunWith([&] { build(entries, memory); }), kCannotOpen);
      EXPECT_NE(run.console().find("Cannot open \"" + def.userListPath +
                                   "\" (locked by another program)\n"),
                std::string::npos);
    }
    {
      FaultPlatform faults;
      faults.writeFilter = "USERS.LST";
      // Counts from 1 and applies to files that match writeFilter, so the first write to the user
      // list fails.
      faults.failWriteAt = 1;
      ScopedPlatform scoped(faults);
      run.clear();
      EXPECT_EQ(endsRunWith([&] { build(entries, memory); }), kDiskFull);
      // A failed write to the user list is reported with the text for the sysop name index.
      EXPECT_NE(run.console().find("\nDisk Full writing sysop name index !\n\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace korvane::test
