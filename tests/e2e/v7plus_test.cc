// Version 7+ and binkd node lines as the real binaries compile them from
// the real FidoNet list of 2014. NODEX.DTP is read here on its own, from
// the format alone, the way the readers go: from a data record's link to
// its line, and from the top block along the links through every entry;
// binkd itself reads the node lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "compile/binkd_nodes.h"
#include "support/binary_runner.h"
#include "support/binkd_dump.h"
#include "support/list_entries.h"
#include "support/test_support.h"
#include "support/v7_reader.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kNone = 0xFFFFFFFF;

uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t u32(const std::string& b, std::size_t at) {
  return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}

// Every word of a record's packed text, three characters each.
std::string unpackedText(const std::string& data, const V7Record& r) {
  static const char kAlphabet[] = " EANROSTILCHBDMUGPKYWFVJXZQ-'0123456789";
  const std::size_t at = r.offset + 22 + r.phone.size() + r.password.size();
  const std::size_t packedLength = static_cast<uint8_t>(data[r.offset + 20]);
  std::string text;
  for (std::size_t w = 0; w + 1 < packedLength; w += 2) {
    const unsigned word = u16(data, at + w);
    for (unsigned part : {word / 1600, word / 40 % 40, word % 40}) text += kAlphabet[part % 39];
  }
  return text;
}

std::size_t textLength(const std::string& data, const V7Record& r) {
  return std::size_t{static_cast<uint8_t>(data[r.offset + 17])} +
         static_cast<uint8_t>(data[r.offset + 18]) + static_cast<uint8_t>(data[r.offset + 19]);
}

struct DtpEntry {
  uint32_t offset = 0;
  uint16_t region = 0, hub = 0;
  uint32_t nextSameLevel = kNone;
  bool nodeLinks = false;
  uint16_t downlinks = 0;
  uint32_t firstDownlink = kNone;
  std::string line;  // without its NUL
};

// The DTP beside a data file, read record after record (one per data
// record, the node link block where the record lacks the point bit).
struct Dtp {
  uint16_t topCount = 0;
  uint32_t topFirst = kNone;
  std::vector<DtpEntry> entries;
};

Dtp readDtp(const std::string& bytes, const std::vector<V7Record>& records) {
  Dtp dtp;
  EXPECT_GE(bytes.size(), 11u);
  if (bytes.size() < 11) return dtp;
  EXPECT_EQ(u16(bytes, 0), 5);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], 18);
  EXPECT_EQ(bytes[4], 6);
  dtp.topCount = u16(bytes, 5);
  dtp.topFirst = u32(bytes, 7);
  std::size_t at = 11;
  for (const V7Record& r : records) {
    DtpEntry e;
    e.offset = static_cast<uint32_t>(at);
    e.nodeLinks = (r.nodeFlags & 0x1000) == 0;
    const std::size_t links = e.nodeLinks ? 24 : 18;
    if (at + links + 2 > bytes.size()) {
      ADD_FAILURE() << "the DTP ends at record " << dtp.entries.size();
      return dtp;
    }
    e.region = u16(bytes, at);
    e.hub = u16(bytes, at + 2);
    e.nextSameLevel = u32(bytes, at + 12);
    if (e.nodeLinks) {
      e.downlinks = u16(bytes, at + 18);
      e.firstDownlink = u32(bytes, at + 20);
    }
    const std::size_t length = u16(bytes, at + links);
    EXPECT_TRUE(length >= 1 && length <= 1023) << length;
    if (at + links + 2 + length > bytes.size()) {
      ADD_FAILURE() << "a line runs past the end of the DTP";
      return dtp;
    }
    e.line = bytes.substr(at + links + 2, length - 1);
    EXPECT_EQ(bytes[at + links + 1 + length], '\0') << "no NUL after " << e.line;
    at += links + 2 + length;
    dtp.entries.push_back(std::move(e));
  }
  EXPECT_EQ(at, bytes.size()) << "bytes after the last record";
  return dtp;
}

// From the top block along the same-level links and into every entry's
// downlinks, as a reader walks the list: every entry once.
void walk(const Dtp& dtp, const std::map<uint32_t, std::size_t>& byDataOffset, uint32_t first,
          uint16_t count, std::vector<int>& visits) {
  uint32_t at = first;
  for (uint16_t k = 0; k < count; ++k) {
    const auto found = byDataOffset.find(at);
    ASSERT_NE(found, byDataOffset.end()) << "a link to no record: " << at;
    const std::size_t i = found->second;
    if (++visits[i] > 1) return;  // reported by the caller
    const DtpEntry& e = dtp.entries[i];
    if (e.nodeLinks) walk(dtp, byDataOffset, e.firstDownlink, e.downlinks, visits);
    at = e.nextSameLevel;
  }
  EXPECT_EQ(at, kNone) << "a same-level chain runs on past its count";
}

const char* const kListConfig =
    "dial\n"
    "  -  /\n"
    "end\n"
    "Version7 db NODEX SYSOP\n"
    "  FidoUserLst db/USERS.LST\n"
    "  SysOpLst\n";

struct Compiled {
  std::string data, dtp;
};

// The 2014 list compiled with these global lines and V7Plus or not.
Compiled compileFidoNet(const std::string& global, bool v7Plus, const std::vector<std::string>& args,
                        const std::string& binary = KORVANE_BINARY) {
  ScratchDir dir;
  dir.copyFixture("fidonet/NODELIST.122", "NODELIST.122");
  dir.write("KORVANE.CFG", global + kListConfig + (v7Plus ? "  V7Plus\n" : "") +
                               "  NodeList NODELIST.122 2\n");
  std::vector<std::string> all = {"-f"};
  all.insert(all.end(), args.begin(), args.end());
  const BinaryRun run = runKorvaneBinary(dir.path(), all, {.binary = binary});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(dir.exists("db/NODEX.DT$"));
  Compiled c{dir.read("db/NODEX.DAT"), ""};
  if (!v7Plus) return c;
  c.dtp = dir.read("db/NODEX.DTP");
  // The address index leads to the records where they now stand.
  V7IndexReader index;
  EXPECT_TRUE(index.open(dir.file("db/NODEX.NDX"), V7KeyType::Address));
  for (const V7Key& key : index.leafKeys()) {
    std::optional<V7Record> r = decodeV7Record(c.data, key.dataOffset);
    EXPECT_TRUE(r && r->address == v7KeyAddress(key.key)) << key.dataOffset;
  }
  // korvane-lookup follows every link of the DTP.
  const BinaryRun check =
      runKorvaneBinary(dir.path(), {"-d", dir.file("db"), "--check"}, {.binary = KORVANE_LOOKUP_BINARY});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("NODEX.DTP: 2581 lines of 2581 entries\nno faults\n"), std::string::npos)
      << check.out;
  return c;
}

// Every entry of the 2014 list: its line, found through its data record's
// link, equals the list's line as the readers need it cut; the links lead
// through every entry once; and the data file differs from one compiled
// without V7Plus only in the packed texts, which carry the links. Memory
// mode, file mode and korvane16 write the same files, under temporary
// names and in place.
TEST(V7Plus, EveryLineOfTheFidoNetListInBothModesAndBuilds) {
  NEEDS_REAL_FIXTURES();
  const std::vector<ListEntry> entries =
      compiledEntries(readFile(fixturePath("fidonet/NODELIST.122")), 2);
  ASSERT_EQ(entries.size(), 2581u);
  const Compiled plain = compileFidoNet("killafter\n", false, {});
  const Compiled memory = compileFidoNet("killafter\n", true, {});
  const std::vector<V7Record> records = decodeV7DataFile(memory.data);
  const std::vector<V7Record> plainRecords = decodeV7DataFile(plain.data);
  ASSERT_EQ(records.size(), entries.size());
  ASSERT_EQ(plainRecords.size(), entries.size());
  const Dtp dtp = readDtp(memory.dtp, records);
  ASSERT_EQ(dtp.entries.size(), entries.size());

  std::map<uint32_t, std::size_t> byDataOffset;
  std::size_t linked = 0, cut = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ListEntry& e = entries[i];
    const V7Record& r = records[i];
    const V7Record& p = plainRecords[i];
    const DtpEntry& d = dtp.entries[i];
    SCOPED_TRACE(e.line);
    byDataOffset[r.offset] = i;
    EXPECT_EQ(r.address, e.address);
    EXPECT_EQ(d.line, expectedDtpLine(e.line));
    cut += d.line != e.line;
    EXPECT_EQ(d.region, static_cast<uint16_t>(e.region));
    EXPECT_EQ(d.hub, static_cast<uint16_t>(e.hub));
    // The Version 7 data as without V7Plus.
    EXPECT_EQ(r.address, p.address);
    EXPECT_EQ(r.hubOrPoint, p.hubOrPoint);
    EXPECT_EQ(r.nodeFlags, p.nodeFlags);
    EXPECT_EQ(r.modemType, p.modemType);
    EXPECT_EQ(r.baudCode, p.baudCode);
    EXPECT_EQ(r.callCost, p.callCost);
    EXPECT_EQ(r.messageFee, p.messageFee);
    EXPECT_EQ(r.phone, p.phone);
    EXPECT_EQ(r.systemName, p.systemName);
    EXPECT_EQ(r.sysopName, p.sysopName);
    EXPECT_EQ(r.location, p.location);
    // The link: 8 upper-case hexadecimal digits right after the texts,
    // where they fit the 159 characters a reader unpacks.
    const std::size_t texts = textLength(memory.data, r);
    const std::string text = unpackedText(memory.data, r);
    if (texts + 8 > 159) {
      EXPECT_EQ(text, unpackedText(plain.data, p));
      continue;
    }
    ++linked;
    ASSERT_GE(text.size(), texts + 8);
    EXPECT_LE(text.size(), 159u);
    const std::string digits = text.substr(texts, 8);
    char expected[9];
    std::snprintf(expected, sizeof expected, "%08X", d.offset);
    EXPECT_EQ(digits, expected);
    EXPECT_EQ(text.substr(0, texts), unpackedText(plain.data, p).substr(0, texts));
  }
  EXPECT_GT(cut, 0u);     // long names and locations are cut for the readers
  EXPECT_GT(linked, 2500u);

  std::vector<int> visits(entries.size(), 0);
  walk(dtp, byDataOffset, dtp.topFirst, dtp.topCount, visits);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(visits[i], 1) << "walked to " << visits[i] << " times: " << entries[i].line;
  }

  const Compiled fileMode = compileFidoNet("tmppath tmp\n", true, {"-t"});
  EXPECT_TRUE(fileMode.data == memory.data && fileMode.dtp == memory.dtp) << "file mode, in place";
  const Compiled small = compileFidoNet("killafter\ntmppath tmp\n", true, {}, KORVANE16_BINARY);
  EXPECT_TRUE(small.data == memory.data && small.dtp == memory.dtp) << "korvane16";
}

const char* const kNodeLines = "  BinkdNodes nodes.inc\n";

// The files of a database directory, by name.
std::map<std::string, std::string> databaseFiles(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(dir.file("db"))) {
    const std::string name = item.path().filename().string();
    files[name] = fs::is_symlink(item.path()) ? "link" : dir.read("db/" + name);
  }
  return files;
}

// NODEX.DTP goes with the data file, under killafter and in place: a
// compilation that yields no system, one aborted by a CRC error and one
// that ends on a failure leave the old one (in place an aborted one takes
// it with the data file); no NODEX.DT$ is left, a link planted under that
// name is not written through, and a smaller list's DTP written over a
// larger one is that list's DTP exactly. The binkd node lines of the
// compiled list stay as long as its database does.
TEST(V7Plus, TheDtpIsReplacedWithTheDataFile) {
  NEEDS_REAL_FIXTURES();
  const std::string fidonet = readFile(fixturePath("fidonet/NODELIST.122"));
  const std::string tqwnet = readFile(fixturePath("tqwnet/chain-a/tqwnet.002"));
  std::string broken = fidonet;
  broken[broken.find("MATTER ...")] = 'a';
  for (bool killAfter : {true, false}) {
    SCOPED_TRACE(killAfter ? "killafter" : "in place");
    auto config = [&](const std::string& extra) {
      return std::string(killAfter ? "killafter\n" : "") + kListConfig + "  V7Plus\n" + extra +
             "  NodeList NODELIST.LST 2\n";
    };
    ScratchDir dir;
    auto compile = [&](const std::string& list, const std::string& extra = kNodeLines) {
      dir.write("NODELIST.LST", list);
      dir.write("KORVANE.CFG", config(extra));
      return runKorvaneBinary(dir.path(), {"-f"});
    };
    ASSERT_EQ(compile(fidonet).status, 0);
    const std::map<std::string, std::string> old = databaseFiles(dir);
    ASSERT_TRUE(old.count("NODEX.DTP"));
    // The node lines are the compiled list's too: they stay with it.
    const std::string oldNodes = dir.read("nodes.inc");
    auto nodesKept = [&] { return dir.read("nodes.inc") == oldNodes && !dir.exists("nodes.inc.$$$"); };

    BinaryRun run = compile("; a list of comments alone\r\n");
    EXPECT_EQ(run.status, 13) << run.out;
    EXPECT_TRUE(databaseFiles(dir) == old) << "no system compiled";
    EXPECT_TRUE(nodesKept()) << "no system compiled";

    run = compile(broken);
    EXPECT_EQ(run.status, 10) << run.out;
    EXPECT_TRUE(nodesKept()) << "aborted";
    if (killAfter) {
      EXPECT_TRUE(databaseFiles(dir) == old) << "aborted";
    } else {
      EXPECT_FALSE(dir.exists("db/NODEX.DAT") || dir.exists("db/NODEX.DTP")) << "aborted";
      ASSERT_EQ(compile(fidonet).status, 0);
      EXPECT_TRUE(databaseFiles(dir) == old);
    }

    // BinkdNodes in a directory that is not there ends the run before any
    // file of the database changes.
    run = compile(tqwnet, "  BinkdNodes missing/nodes.inc\n");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("Cannot open \"" + dir.file("missing/nodes.inc.$$$") + "\""),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(databaseFiles(dir) == old) << "a failure before the lists are read";

    dir.write("victim", "not the DTP\n");
    if (killAfter) fs::create_symlink(dir.file("victim"), dir.file("db/NODEX.DT$"));
    ASSERT_EQ(compile(tqwnet).status, 0);
    EXPECT_EQ(dir.read("victim"), "not the DTP\n");
    ScratchDir fresh;
    fresh.write("NODELIST.LST", tqwnet);
    fresh.write("KORVANE.CFG", config(kNodeLines));
    ASSERT_EQ(runKorvaneBinary(fresh.path(), {"-f"}).status, 0);
    EXPECT_TRUE(databaseFiles(dir) == databaseFiles(fresh)) << "the smaller list's database";
  }
}

// A private list of a zone of its own: hosts that binkd would take apart
// (a password after a blank, a quote, a port past 65535), an address that
// comes twice, a held entry, and a node whose flags a NodeFlags override
// replaces.
const char* const kHostileList =
    "Zone,9,Zone_Nine,Nowhere,Zone_Coordinator,-Unpublished-,300,IBN:zone9.example.org\r\n"
    "Host,99,Net_99,Nowhere,Net_Coordinator,-Unpublished-,300,IBN\r\n"
    ",1,One,Nowhere,A_Sysop,-Unpublished-,300,IBN:one.example.org secret\r\n"
    ",2,Two,Nowhere,A_Sysop,-Unpublished-,300,IBN:t\"wo.example.org\r\n"
    ",3,Three,Nowhere,A_Sysop,-Unpublished-,300,IBN:three.example.org:99999\r\n"
    ",4,Four,Nowhere,A_Sysop,-Unpublished-,300,IBN:first.example.org\r\n"
    ",4,Four,Nowhere,A_Sysop,-Unpublished-,300,IBN:second.example.org:24555\r\n"
    "Hold,5,Held,Nowhere,A_Sysop,-Unpublished-,300,IBN:held.example.org\r\n"
    ",6,Six,Nowhere,A_Sysop,-Unpublished-,300,CM\r\n";

// binkd reads the node lines of a compilation of the 2014 list and the
// hostile one: exactly the nodes and hosts meant, each address once with
// its last entry's host, the flags in force; the bad hosts left out and
// counted. The file takes the place of a link planted under its name, and
// one planted under its temporary name, without writing through either.
TEST(BinkdNodes, BinkdReadsTheNodesOfACompilation) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("binkd")) {
    GTEST_SKIP() << "binkd is not installed (Debian package binkd): the node lines are not "
                    "checked by binkd itself";
  }
  ScratchDir dir;
  dir.copyFixture("fidonet/NODELIST.122", "NODELIST.122");
  dir.write("HOSTILE.LST", kHostileList);
  dir.write("victim", "the operator's own file\n");
  fs::create_directories(dir.file("binkd"));
  fs::create_symlink(dir.file("victim"), dir.file("binkd/nodes.inc"));
  fs::create_symlink(dir.file("victim"), dir.file("binkd/nodes.inc.$$$"));
  dir.write("KORVANE.CFG", std::string("statuslog korvane.log\nkillafter\n") + kListConfig +
                               "  BinkdNodes binkd/nodes.inc fidonet\n"
                               "  NodeFlags 9:99/6 CM,IBN:override.example.net\n"
                               "  NodeList NODELIST.122 2\n"
                               "  NodeList HOSTILE.LST\n");
  const BinaryRun run = runKorvaneBinary(dir.path(), {"-f"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.read("victim"), "the operator's own file\n");
  EXPECT_FALSE(fs::is_symlink(dir.file("binkd/nodes.inc")));
  EXPECT_FALSE(dir.exists("binkd/nodes.inc.$$$") || fs::is_symlink(dir.file("binkd/nodes.inc.$$$")));

  // The 2014 list's nodes, as the writer makes them from each line; the
  // hostile list's, as meant.
  std::map<std::string, std::string> meant;
  uint32_t noHost = 0;
  for (const ListEntry& e : compiledEntries(readFile(fixturePath("fidonet/NODELIST.122")), 2)) {
    const NodelistEntry f = e.fields();
    const BinkdNode node = binkdNodeFor({e.address, e.kind, f.systemName, f.flags}, "fidonet");
    noHost += node.verdict == BinkdVerdict::kNoHost;
    ASSERT_NE(node.verdict, BinkdVerdict::kBadHost) << e.line;
    if (node.verdict != BinkdVerdict::kWritten) continue;
    const std::size_t host = node.line.rfind(' ');
    meant[node.line.substr(5, host - 5)] = node.line.substr(host + 1);
  }
  ASSERT_GT(meant.size(), 1000u);
  meant["9:9/0@fidonet"] = "zone9.example.org";
  meant["9:99/4@fidonet"] = "second.example.org:24555";
  meant["9:99/6@fidonet"] = "override.example.net";
  ++noHost;  // 9:99/0

  char said[160];
  std::snprintf(said, sizeof said,
                "%zu binkd nodes in \"%s\", left out: %u without a host, 3 with a bad host\n",
                meant.size(), dir.file("binkd/nodes.inc").c_str(), noHost);
  EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
  EXPECT_NE(dir.read("korvane.log").find(std::string(said, std::strlen(said) - 1)),
            std::string::npos);

  dir.write("binkd.cfg",
            "domain fidonet " + dir.file("outbound") + " 2\n"
            "address 2:5020/9999@fidonet\n"
            "sysname \"test\"\nsysop \"test\"\nlocation \"test\"\nnodeinfo 115200,TCP,BINKP\n"
            "inbound " + dir.path() + "\n"
            "include " + dir.file("binkd/nodes.inc") + "\n");
  const std::string command = "binkd -d " + dir.file("binkd.cfg") + " >" + dir.file("dump") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("dump");
  std::map<std::string, std::string> shown;  // as binkd shows the addresses
  for (const auto& [address, host] : meant) shown[address.substr(0, 20)] = host;
  ASSERT_EQ(shown.size(), meant.size()) << "addresses that binkd shows alike";
  EXPECT_EQ(binkdNodes(dir.read("dump")), shown);
}

}  // namespace
}  // namespace korvane::test
