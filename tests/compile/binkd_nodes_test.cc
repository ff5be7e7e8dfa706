/*
 * Turns nodelist entries into the "node" lines that binkd reads, and compares the text, the
 * verdicts and the counts with expected values. Single entries go through binkdNodeFor; whole
 * files go through BinkdNodesWriter, which is called in the order open, add for each entry,
 * finish. The writer works in a scratch directory, and two tests put a FaultPlatform under it to
 * count renames or make a file operation fail. The last test sends a real list both ways and
 * compares the result with what the installed binkd program reports after reading the file.
 */
#include "compile/binkd_nodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/binary_runner.h"
#include "support/binkd_dump.h"
#include "support/list_entries.h"
#include "support/test_support.h"

namespace korvane {
namespace {

using test::ScratchDir;

TEST(BinkdNodes, LineOfOneEntry) {
  struct Case {
    FidoAddress address;
    KeywordKind kind;
    const char* system;
    const char* flags;
    const char* domain;
    BinkdVerdict verdict;
    const char* line;
  };
  // The host comes from different places: "IBN:24560" carries just a port, so the system name
  // h.example.org supplies the host and gives h.example.org:24560, while a bare "IBN" takes host
  // and port from "INA:h.example.org:24552". With neither, the system name "BBS" does not serve as
  // a host and the verdict is kNoHost. An IPv6 address needs its brackets, since bare colons would
  // be confused with a port.
  const Case cases[] = {
      {{2, 5020, 1042, 0}, KeywordKind::Plain, "BBS", "CM,IBN:f1042.example.org:24555", "fidonet",
       BinkdVerdict::kWritten, "node 2:5020/1042@fidonet f1042.example.org:24555"},
      {{2, 5020, 1042, 0}, KeywordKind::Pvt, "BBS", "IBN,INA:f1042.example.org", "fidonet",
       BinkdVerdict::kWritten, "node 2:5020/1042@fidonet f1042.example.org"},
      {{2, 5020, 1042, 7}, KeywordKind::Point, "BBS", "IBN:10.1.2.3", "", BinkdVerdict::kWritten,
       "node 2:5020/1042.7 10.1.2.3"},
      {{2, 5020, 0, 0}, KeywordKind::Host, "h.example.org", "IBN:24560", "fido",
       BinkdVerdict::kWritten, "node 2:5020/0@fido h.example.org:24560"},
      {{1, 2, 3, 0}, KeywordKind::Plain, "BBS", "IBN:[2001:db8::1]", "fidonet",
       BinkdVerdict::kWritten, "node 1:2/3@fidonet [2001:db8::1]"},
      {{1, 2, 3, 0}, KeywordKind::Plain, "BBS", "INA:h.example.org:24552,IBN", "fidonet",
       BinkdVerdict::kWritten, "node 1:2/3@fidonet h.example.org:24552"},
      {{1, 2, 3, 0}, KeywordKind::Plain, "BBS", "ITN,INA:h.example.org", "fidonet",
       BinkdVerdict::kNoBinkp, ""},
      {{1, 2, 3, 0}, KeywordKind::Hold, "BBS", "IBN:h.example.org", "fidonet",
       BinkdVerdict::kExcluded, ""},
      {{1, 2, 3, 0}, KeywordKind::Down, "BBS", "IBN:h.example.org", "fidonet",
       BinkdVerdict::kExcluded, ""},
      {{-1, 2, 3, 0}, KeywordKind::Plain, "BBS", "IBN:h.example.org", "fidonet",
       BinkdVerdict::kBadAddress, ""},
      {{0, 0, 0, 1}, KeywordKind::Plain, "BBS", "IBN:h.example.org", "fidonet",
       BinkdVerdict::kBadAddress, ""},
      {{1, 2, 3, 0}, KeywordKind::Plain, "BBS", "IBN", "fidonet", BinkdVerdict::kNoHost, ""},
      // What binkd would split into a host and a password, or take apart.
      {{1, 2, 3, 0}, KeywordKind::Plain, "BBS", "IBN,INA:exa mple.org", "fidonet",
       BinkdVerdict::kBadHost, ""},
      {{1, 2, 3, 0}, KeywordKind::Plain, "BBS", "IBN:h.example.org;evil.example.org", "fidonet",
       BinkdVerdict::kBadHost, ""},
      {{1, 2, 3, 0}, KeywordKind::Plain, "BBS", "IBN:2001:db8::1", "fidonet",
       BinkdVerdict::kBadHost, ""},
  };
  for (const Case& c : cases) {
    const BinkdNode node = binkdNodeFor({c.address, c.kind, c.system, c.flags}, c.domain);
    EXPECT_EQ(node.verdict, c.verdict) << c.flags;
    EXPECT_EQ(node.line, c.line) << c.flags;
  }
  // A domain stands between "@" and a blank in the node line, so a name that holds either
  // character is refused. The empty string is refused too, although binkdNodeFor takes it to mean
  // no domain.
  EXPECT_TRUE(isBinkdDomain("fidonet"));
  EXPECT_TRUE(isBinkdDomain("fidonet.org"));
  EXPECT_FALSE(isBinkdDomain(""));
  EXPECT_FALSE(isBinkdDomain("fido net"));
  EXPECT_FALSE(isBinkdDomain("fido@net"));
}

// The expected head is spelled out in full, so a change to the writer's wording has to be repeated
// here.
const char* const kComment =
    "# binkd node lines of the nodelist, written by korvane: node lines of your own\n"
    "# go after the include that reads this file, so that they take precedence\n";

// The system name is fixed at "BBS", which cannot stand in for a host, so a host has to come from
// the flags.
BinkdEntry entry(FidoAddress address, const char* flags, KeywordKind kind = KeywordKind::Plain) {
  return {address, kind, "BBS", flags};
}

TEST(BinkdNodes, WriterKeepsTheLastLineOfAnAddressAndCounts) {
  ScratchDir dir;
  dir.write("nodes.inc", "old\n");
  // open() has to succeed with this file in the way, and the directory listing at the end shows
  // that it is gone as well.
  dir.write("nodes.inc.$$$", "a leftover of a stopped run\n");
  BinkdNodesWriter writer(dir.file("nodes.inc"), "fidonet");
  ASSERT_TRUE(writer.open().ok());
  writer.add(entry({2, 5020, 1042, 0}, "IBN:first.example.org"));
  writer.add(entry({2, 5020, 1043, 0}, "IBN:b.example.org"));
  writer.add(entry({2, 5020, 1044, 0}, "IBN"));
  writer.add(entry({2, 5020, 1045, 0}, "IBN:bad_host"));
  writer.add(entry({2, 5020, 1046, 0}, "IBN:h.example.org", KeywordKind::Hold));
  writer.add(entry({2, 5020, 1047, 0}, "CM,XA"));
  // This repeats the address of the first entry. The earlier line is dropped and the new one takes
  // its place in the order of adding, so 1043 comes before 1042 in the result.
  writer.add(entry({2, 5020, 1042, 0}, "IBN:second.example.org"));
  // A point is an address of its own: 1042.1 neither replaces 1042 nor counts as repeated.
  writer.add(entry({2, 5020, 1042, 1}, "IBN:point.example.org"));
  // The old file stays until the new one is complete.
  EXPECT_EQ(dir.read("nodes.inc"), "old\n");
  ASSERT_TRUE(writer.finish().ok());
  EXPECT_EQ(dir.read("nodes.inc"), std::string(kComment) +
                                       "node 2:5020/1043@fidonet b.example.org\n"
                                       "node 2:5020/1042@fidonet second.example.org\n"
                                       "node 2:5020/1042.1@fidonet point.example.org\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"nodes.inc"}));
  const BinkdNodeCounts& n = writer.counts();
  // Lines in the finished file are counted, not calls: four entries had a usable host, one of them
  // was replaced, which leaves 3 written and 1 repeated. The entry with "CM,XA" offers no binkp
  // and appears in none of the counters, so the eight calls add up to 7.
  EXPECT_EQ(n.written, 3u);
  EXPECT_EQ(n.repeated, 1u);
  EXPECT_EQ(n.noHost, 1u);
  EXPECT_EQ(n.badHosts, 1u);
  EXPECT_EQ(n.excluded, 1u);
  EXPECT_EQ(n.badAddresses, 0u);
}

TEST(BinkdNodes, WriterWithoutRepeatsRenamesItsFirstFile) {
  ScratchDir dir;
  // No failure is set; the platform serves to count the renames.
  test::FaultPlatform faults;
  test::ScopedPlatform scoped(faults);
  BinkdNodesWriter writer(dir.file("nodes.inc"), "");
  ASSERT_TRUE(writer.open().ok());
  writer.add(entry({1, 2, 3, 0}, "IBN:a.example.org"));
  ASSERT_TRUE(writer.finish().ok());
  // With no address repeated, the file written first can be moved into place as it is. A repeat
  // needs a second file without the replaced lines, which the failure cases below bring about.
  EXPECT_EQ(faults.renames, 1);
  EXPECT_EQ(dir.read("nodes.inc"), std::string(kComment) + "node 1:2/3 a.example.org\n");
}

// A failure anywhere leaves the old file as it was and no temporary file.
TEST(BinkdNodes, FailuresLeaveTheOldFile) {
  struct Case {
    const char* label;
    // Each number says which call of its kind fails, counted from 1; 0 lets them all succeed.
    int failOpenAt, failWriteAt, failRenameAt;
    // Adds a second entry with the same address, which makes finish() write the second file.
    bool repeat;
    BinkdNodesError error;
  };
  const Case cases[] = {
      {"first file cannot be made", 1, 0, 0, false, BinkdNodesError::kCannotOpen},
      {"disk full", 0, 1, 0, false, BinkdNodesError::kDiskFull},
      {"second file cannot be made", 3, 0, 0, true, BinkdNodesError::kCannotOpen},
      {"second file full", 0, 2, 0, true, BinkdNodesError::kDiskFull},
      {"rename", 0, 0, 1, false, BinkdNodesError::kCannotRename},
      {"rename after repeats", 0, 0, 1, true, BinkdNodesError::kCannotRename},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("nodes.inc", "old\n");
    BinkdNodesStatus status;
    {
      // The platform and the writer live in this inner block, so the writer is destroyed and the
      // normal platform is back before the directory is examined.
      test::FaultPlatform faults;
      faults.failOpenAt = c.failOpenAt;
      faults.failWriteAt = c.failWriteAt;
      faults.failRenameAt = c.failRenameAt;
      faults.writeFilter = "nodes.inc";
      test::ScopedPlatform scoped(faults);
      BinkdNodesWriter writer(dir.file("nodes.inc"), "fidonet");
      status = writer.open();
      // After a failed open nothing is added or finished, and the status of open() is the one
      // checked.
      if (status.ok()) {
        writer.add(entry({1, 2, 3, 0}, "IBN:a.example.org"));
        if (c.repeat) writer.add(entry({1, 2, 3, 0}, "IBN:b.example.org"));
        status = writer.finish();
      }
    }
    EXPECT_EQ(status.error, c.error) << c.label;
    EXPECT_FALSE(status.path.empty()) << c.label;
    EXPECT_EQ(dir.read("nodes.inc"), "old\n") << c.label;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"nodes.inc"})) << c.label;
  }
}

TEST(BinkdNodes, AbandonedWriterLeavesNothing) {
  ScratchDir dir;
  {
    // The writer is destroyed without finish(), and its destructor has to remove the temporary
    // file. No nodes.inc existed before, so the directory must end up empty.
    BinkdNodesWriter writer(dir.file("nodes.inc"), "fidonet");
    ASSERT_TRUE(writer.open().ok());
    writer.add(entry({1, 2, 3, 0}, "IBN:a.example.org"));
  }
  EXPECT_TRUE(dir.list().empty());
}

// Every entry of the 2014 FidoNet list through the writer, and binkd's own
// reading of the file: exactly the nodes and hosts that were meant, and a
// few of them as the list has them.
TEST(BinkdNodes, BinkdReadsEveryNodeOfTheFidoNetList) {
  NEEDS_REAL_FIXTURES();
  if (!test::haveProgram("binkd")) {
    GTEST_SKIP() << "binkd is not installed (Debian package binkd): the node lines are not "
                    "checked by binkd itself";
  }
  ScratchDir dir;
  BinkdNodesWriter writer(dir.file("nodes.inc"), "fidonet");
  ASSERT_TRUE(writer.open().ok());
  std::map<std::string, std::string> meant;  // address -> host, the last entry of each
  // Counts the entries that offer binkp, whatever became of them; the writer's counters must add
  // up to this.
  uint32_t binkpEntries = 0;
  const std::string list = test::readFile(test::fixturePath("fidonet/NODELIST.122"));
  for (const test::ListEntry& e : test::compiledEntries(list)) {
    const NodelistEntry f = e.fields();
    const BinkdEntry be{e.address, e.kind, f.systemName, f.flags};
    writer.add(be);
    const BinkdNode node = binkdNodeFor(be, "fidonet");
    if (node.verdict != BinkdVerdict::kNoBinkp) ++binkpEntries;
    if (node.verdict != BinkdVerdict::kWritten) continue;
    // The last blank divides address and host. In "node 1:2/3@fidonet a.example.org" the address
    // starts after the 5 characters of "node " and the blank is at 18, so 13 characters are taken.
    // Assigning to the map lets a later entry replace an earlier one, as the writer does.
    const std::size_t host = node.line.rfind(' ');
    meant[node.line.substr(5, host - 5)] = node.line.substr(host + 1);
  }
  ASSERT_TRUE(writer.finish().ok());
  const BinkdNodeCounts& n = writer.counts();
  EXPECT_EQ(n.written, meant.size());
  // Replaced lines are in repeated and no longer in written, so each binkp entry is counted once.
  EXPECT_EQ(n.written + n.repeated + n.noHost + n.badHosts + n.excluded + n.badAddresses,
            binkpEntries);
  // Keeps the comparisons from passing on a list that was hardly read.
  EXPECT_GT(n.written, 1000u);
  EXPECT_GT(n.excluded, 0u);  // Hold lines with IBN

  dir.write("binkd.cfg",
            "domain fidonet " + dir.file("outbound") + " 2\n"
            "address 2:5020/9999@fidonet\n"
            "sysname \"test\"\nsysop \"test\"\nlocation \"test\"\nnodeinfo 115200,TCP,BINKP\n"
            "inbound " + dir.path() + "\n"
            "include " + dir.file("nodes.inc") + "\n");
  // Both output streams go into the dump, so a failed run can show binkd's own message.
  const std::string command = "binkd -d " + dir.file("binkd.cfg") + " >" + dir.file("dump") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << test::readFileOrEmpty(dir.file("dump"));
  const std::map<std::string, std::string> read = binkdNodes(dir.read("dump"));
  std::map<std::string, std::string> shown;  // as binkd shows the addresses
  // The dump cuts addresses to 20 characters: "2:5020/1042.1@fidonet" has 21 and loses its last
  // letter.
  for (const auto& [address, host] : meant) shown[address.substr(0, 20)] = host;
  // Two addresses alike in their first 20 characters would merge into one key and hide a wrong
  // host, so that is ruled out before the maps are compared.
  ASSERT_EQ(shown.size(), meant.size()) << "addresses that binkd shows alike";
  EXPECT_EQ(read, shown);

  // As the list has them.
  const std::pair<const char*, const char*> known[] = {
      {",290,Wueppel,", "wueppel.doene.de:24555"},                    // IBN:port, INA
      {"Pvt,344,graybeast.dyndns.org,", "graybeast.dyndns.org:24555"},  // the system name
      {",1,Internet_HUB,Chile,", "fidocl.no-ip.org:24555"},           // IBN:host:port
      {",5,Hard_Drive_Cafe,", "irex.hdcbbs.com"},                      // "ibn"
      {",6,Stepping_Stone,", "vintagebbsing.com:24555"},               // INA:host:port
      {"Hold,6,Umlaut_experiment,", ""},                               // held
  };
  std::size_t found = 0;
  for (const test::ListEntry& e : test::compiledEntries(list)) {
    for (const auto& [start, host] : known) {
      // Searching backwards from position 0 can match just at the start of the line, which makes
      // this a prefix test.
      if (e.line.rfind(start, 0) != 0) continue;
      ++found;
      const BinkdNode node = binkdNodeFor({e.address, e.kind, e.fields().systemName, e.fields().flags},
                                          "fidonet");
      // A held entry has no node line and is compared as an empty host.
      const std::string line = node.line.empty() ? "" : node.line.substr(node.line.rfind(' ') + 1);
      EXPECT_EQ(line, host) << start;
    }
  }
  // A start that matches no entry, or more than one, shows up as a wrong count.
  EXPECT_EQ(found, std::size(known));
}

}  // namespace
}  // namespace korvane
