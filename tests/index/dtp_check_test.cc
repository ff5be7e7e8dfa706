// The walk of NODEX.DTP behind --check, on a small database built as a
// compilation builds it, whole and damaged byte by byte, with the links
// checked against the whole file at once and a few entries at a time.
#include "index/dtp_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "common/encoding.h"
#include "compile/v7_format.h"
#include "index/v7plus_build.h"
#include "support/list_entries.h"
#include "support/test_support.h"

namespace korvane {
namespace {

// Small, but with each kind of link. Region and host share a sysop and a phone number, hub and
// node 101 share a sysop, and the host has three downlinks: nodes 1 and 2 and the hub. Below the
// hub hang node 101 and its point, which makes a path deep enough to cut or to bend into a loop.
const char* const kList =
    "Zone,2,Europe,Somewhere,Zone_Op,-Unpublished-,300,CM,IBN\r\n"
    "Region,24,Germany,Hamburg,Torsten_Bamberg,49-40-1,9600,CM\r\n"
    "Host,240,Nordnetz,Hamburg,Torsten_Bamberg,49-40-1,9600,CM\r\n"
    ",1,Node_One,Hamburg,Anna_A,49-40-2,9600,CM\r\n"
    ",2,Node_Two,Hamburg,Bert_B,49-40-3,9600,CM\r\n"
    "Hub,100,Hub_BBS,Hamburg,Carl_C,-Unpublished-,300,IBN\r\n"
    ",101,Node_101,Hamburg,Carl_C,-Unpublished-,300,IBN:n101.example.org\r\n"
    "Point,1,Point_One,Hamburg,Dora_D,-Unpublished-,300,IBN\r\n";

// Entries of kList, by their place.
enum { kZone, kRegion, kHost, kNode1, kNode2, kHub, kNode101, kPoint, kEntries };

// Offsets inside a DTP record.
constexpr std::size_t kNextSysop = 4, kNextPhone = 8, kNextSameLevel = 12, kSysopNumber = 16,
                      kDownlinks = 18, kFirstDownlink = 20, kNodeLength = 24, kPointLength = 18;

// The whole file at once, and three entries at a time with room for no
// entry without link.
const DtpCheckLimits kWhole{}, kSmall{3, 0};

// Each test gets a fresh, whole database in its own scratch directory, and the offsets of its
// records. A test changes bytes at those offsets, writes the file back and runs the check on it.
class DtpCheckTest : public ::testing::Test {
 public:
  void SetUp() override {
    entries_ = test::compiledEntries(kList, 2);
    // The names in the enum index the offset vectors, so the list and the enum must have the same
    // length and order.
    ASSERT_EQ(entries_.size(), static_cast<std::size_t>(kEntries));
    build_ = test::buildV7Plus(entries_, dat(), dtp());
  }
  std::string dat() const { return dir_.file("NODEX.DAT"); }
  std::string dtp() const { return dir_.file("NODEX.DTP"); }
  // Where the entry's record starts in the DTP; this is the place to change, never the value of a
  // link.
  uint32_t record(int entry) const { return build_.dtpOffsets[static_cast<std::size_t>(entry)]; }
  // Where the entry's record starts in the data file. The links inside the DTP hold these offsets,
  // so a forged link is written as data() at a place counted from record().
  uint32_t data(int entry) const { return build_.dataOffsets[static_cast<std::size_t>(entry)]; }

  // Overwrites four bytes in place without changing the length of the file; they must lie inside
  // the string.
  static void put32(std::string& bytes, std::size_t at, uint32_t value) {
    putU32(reinterpret_cast<uint8_t*>(bytes.data() + at), value);
  }
  static void put16(std::string& bytes, std::size_t at, uint16_t value) {
    putU16(reinterpret_cast<uint8_t*>(bytes.data() + at), value);
  }

  // Joins the faults into one text, so that a test can look for one of them among others that the
  // same damage brings with it.
  std::string faults(const DtpCheckLimits& limits) const {
    std::string all;
    for (const std::string& f : checkDtpFile(dat(), dtp(), limits).faults) all += f + "\n";
    return all;
  }

  test::ScratchDir dir_;
  std::vector<test::ListEntry> entries_;
  test::V7PlusBuild build_;
};

TEST_F(DtpCheckTest, WholeDatabaseHasNoFault) {
  // Three at a time, the eight entries need three ranges, so some links lead out of the range in
  // hand. The report must not depend on that.
  for (const DtpCheckLimits& limits : {kWhole, kSmall}) {
    const V7CheckReport report = checkDtpFile(dat(), dtp(), limits);
    EXPECT_EQ(report.faults, std::vector<std::string>{});
    ASSERT_EQ(report.summary.size(), 1u);
    EXPECT_EQ(report.summary[0], dtp() + ": 8 lines of 8 entries");
  }
}

// Each damage, and the fault the check names for it, whatever number of
// entries it keeps at a time.
TEST_F(DtpCheckTest, EveryDamageIsAFault) {
  using Change = std::function<void(DtpCheckTest&, std::string&)>;
  // One damage. The change gets the fixture for its offsets and the bytes of the DTP to alter.
  struct Case {
    const char* label;
    Change change;
    // A part of the expected message, long enough to name the entry and the kind of fault.
    std::string fault;
  };
  // The header is 11 bytes: the count of the top block is at 5 and its first link at 7. Records
  // follow each other without a gap, so the byte before node 2's record is the NUL that ends node
  // 1's line. In a node's record the line starts two bytes after kNodeLength, behind its length,
  // and one more byte skips the leading comma to reach the number. Sysop and same-level links may
  // only lead forward in their order, so a link back is a fault even where it names a real entry.
  const Case cases[] = {
      {"shorter than the header", [](DtpCheckTest&, std::string& b) { b.resize(10); },
       "shorter than its 11-byte header"},
      {"another version", [](DtpCheckTest&, std::string& b) { b[2] = 1; }, "no Version 7+ control block"},
      {"a line of no bytes",
       [](DtpCheckTest& t, std::string& b) { put16(b, t.record(kNode1) + kNodeLength, 0); },
       "a line of 0 bytes, where the record of 2:240/1 belongs"},
      {"a line too long for the readers",
       [](DtpCheckTest& t, std::string& b) { put16(b, t.record(kNode1) + kNodeLength, 1024); },
       "a line of 1024 bytes"},
      {"the last line cut", [](DtpCheckTest&, std::string& b) { b.resize(b.size() - 3); },
       "ends outside the file, where the record of 2:240/101.1 belongs"},
      {"no NUL at the end", [](DtpCheckTest& t, std::string& b) { b[t.record(kNode2) - 1] = 'x'; },
       "does not end in NUL"},
      {"a NUL inside the line",
       [](DtpCheckTest& t, std::string& b) { b[t.record(kNode1) + kNodeLength + 4] = '\0'; },
       "a NUL inside its line"},
      {"a point read as a node",
       [](DtpCheckTest& t, std::string& b) { put16(b, t.record(kPoint) + kPointLength, 700); },
       "ends outside the file"},
      {"the records of the last entry missing",
       [](DtpCheckTest& t, std::string& b) { b.resize(t.record(kPoint)); },
       "ends after the records of 7 entries, but " + dat() + " holds more"},
      {"bytes after the last record", [](DtpCheckTest&, std::string& b) { b += "12345"; },
       "5 bytes after the record of the last entry (2:240/101.1)"},
      {"the line of another entry",
       [](DtpCheckTest& t, std::string& b) { b[t.record(kNode2) + kNodeLength + 2 + 1] = '7'; },
       "of 2:240/2: its number \"7\" is not that of 2:240/2"},
      {"a link into the middle of a record",
       [](DtpCheckTest& t, std::string& b) { put32(b, t.record(kNode1) + kNextSysop, t.data(kNode2) + 1); },
       "2:240/1: its sysop link "},
      {"a link out of the data file",
       [](DtpCheckTest& t, std::string& b) { put32(b, t.record(kNode2) + kNextPhone, 0xFFFFFFF0); },
       "2:240/2: its phone link FFFFFFF0 names no data record"},
      {"a sysop link to another sysop",
       [](DtpCheckTest& t, std::string& b) { put32(b, t.record(kNode1) + kNextSysop, t.data(kNode2)); },
       "2:240/1: its sysop link names 2:240/2, of another sysop"},
      {"a sysop link back",
       [](DtpCheckTest& t, std::string& b) { put32(b, t.record(kNode101) + kNextSysop, t.data(kHub)); },
       "2:240/101: its sysop link goes back to 2:240/100"},
      {"a sysop chain numbered wrong",
       [](DtpCheckTest& t, std::string& b) { b[t.record(kHost) + kSysopNumber] = 5; },
       "2:24/0: sysop number 0 is followed by 5 (2:240/0)"},
      {"a number without a link to it",
       [](DtpCheckTest& t, std::string& b) {
         // The host keeps its number 1, which now says that an entry comes before it in the chain
         // while none links to it.
         put32(b, t.record(kRegion) + kNextSysop, kDtpNoLink);
       },
       "2:240/0: sysop number 1, but no sysop link names it"},
      {"a same-level link back",
       [](DtpCheckTest& t, std::string& b) { put32(b, t.record(kHub) + kNextSameLevel, t.data(kNode1)); },
       "2:240/100: its same-level link goes back to 2:240/1"},
      {"a downlink count too high",
       [](DtpCheckTest& t, std::string& b) { put16(b, t.record(kHost) + kDownlinks, 5); },
       "2:240/0 counts 5 downlinks, 3 are linked"},
      {"downlinks that are not reached",
       [](DtpCheckTest& t, std::string& b) {
         // Count and link are cleared together. With only one of them changed, the record would
         // contradict itself, and that is a different fault.
         put16(b, t.record(kHub) + kDownlinks, 0);
         put32(b, t.record(kHub) + kFirstDownlink, kDtpNoLink);
       },
       "2:240/101 is not reached from the top block"},
      {"a count without a first downlink",
       [](DtpCheckTest& t, std::string& b) { put32(b, t.record(kNode101) + kFirstDownlink, kDtpNoLink); },
       "of 2:240/101: counts 1 downlinks and links FFFFFFFF first"},
      {"an entry reached twice",
       [](DtpCheckTest& t, std::string& b) { put32(b, t.record(kNode101) + kFirstDownlink, t.data(kNode1)); },
       "2:240/1 is reached twice (a second time by the first downlink of 2:240/101)"},
      // Every entry named once, but two of them only by each other.
      {"downlinks in a loop",
       [](DtpCheckTest& t, std::string& b) {
         // Node 2 linked the hub and node 101 linked the point; the two targets are swapped. The
         // host still finds three downlinks (nodes 1 and 2 and the point) and node 101 still finds
         // one, so no count is wrong. But the hub is now named only by node 101, and node 101 only
         // by the hub.
         put32(b, t.record(kNode2) + kNextSameLevel, t.data(kPoint));
         put32(b, t.record(kNode101) + kFirstDownlink, t.data(kHub));
       },
       "2 entries are not reached from the top block (their downlinks lead round in a loop)"},
      {"the top block counting wrong", [](DtpCheckTest&, std::string& b) { put16(b, 5, 2); },
       "the top block counts 2 downlinks, 1 are linked"},
      {"the top block naming no record", [](DtpCheckTest&, std::string& b) { put32(b, 7, 3); },
       "the top block: its link 00000003 names no data record"},
      {"the top block counting none", [](DtpCheckTest&, std::string& b) { put16(b, 5, 0); },
       "the top block counts 0 entries and links 00000000"},
  };
  // Read once, before the first damage, so that each case starts from whole bytes and the damages
  // don't add up.
  const std::string original = test::readFile(dtp());
  for (const Case& c : cases) {
    std::string bytes = original;
    c.change(*this, bytes);
    test::writeFile(dtp(), bytes);
    for (const DtpCheckLimits& limits : {kWhole, kSmall}) {
      const std::string all = faults(limits);
      // A search and not a comparison, because one damage can raise several faults.
      EXPECT_NE(all.find(c.fault), std::string::npos)
          << c.label << ", " << limits.rangeEntries << " at a time:\n" << all;
    }
  }
}

// A data record whose link names another record than its own (the next
// in the file after the one before): the layout the walk reads by.
TEST_F(DtpCheckTest, ALinkToAnotherRecordIsAFault) {
  std::string bytes = test::readFile(dat());
  auto* node2 = reinterpret_cast<uint8_t*>(bytes.data() + data(kNode2));
  using Field = V7RecordLayout;
  // The packed text starts behind the fixed header, the phone and the password, whose lengths vary
  // from record to record.
  uint8_t* words = node2 + Field::kHeaderSize + node2[Field::kPhoneLengthAt] + node2[Field::kPasswordLengthAt];
  std::string text = unpackText(words, node2[Field::kPackedLengthAt]);
  // Unpacked, the text is system name, sysop name and location, and right after them the link to
  // the DTP record as eight hexadecimal digits.
  const std::size_t textLength = std::size_t{node2[Field::kSystemNameLengthAt]} +
                                 node2[Field::kSysopNameLengthAt] + node2[Field::kLocationLengthAt];
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", record(kNode1));
  // Eight digits replace eight, so the text keeps its length and packs back into the same bytes. A
  // longer text would run into the next record.
  text.replace(textLength, 8, digits);
  packText(text, words);
  test::writeFile(dat(), bytes);
  const std::string all = faults(kWhole);
  char expected[160];
  // The message gives both offsets: the one the data record claims and the one where the walk
  // really found the record.
  std::snprintf(expected, sizeof expected, "the data record of 2:240/2 links to record %08X, but its record is %08X",
                record(kNode1), record(kNode2));
  EXPECT_NE(all.find(expected), std::string::npos) << all;
}

TEST(DtpCheck, EntriesWithoutLinkAreWalkedWhereTheyAreKept) {
  test::ScratchDir dir;
  // The system name of 120 and the sysop name of 40 characters are there to make the build leave
  // the middle entry without a link, and so without a line in the DTP.
  const std::string list = "Host,240,Net,Here,Op,1-2-3,300\r\n,1," + std::string(120, 'S') + ",Hamburg," +
                           std::string(40, 'O') + ",49-40-2,9600,CM\r\n,2,Short,Hamburg,Op,49-40-3,9600,CM\r\n";
  const std::vector<test::ListEntry> entries = test::compiledEntries(list, 2);
  ASSERT_EQ(entries.size(), 3u);
  const test::V7PlusBuild build = test::buildV7Plus(entries, dir.file("N.DAT"), dir.file("N.DTP"));
  // The condition the rest depends on: with a link in this entry, the checks below would test
  // nothing new.
  ASSERT_FALSE(build.linked[1]);
  // The default limits leave room to keep the entry without link, so the tree can be walked past
  // it and is reported whole.
  V7CheckReport report = checkDtpFile(dir.file("N.DAT"), dir.file("N.DTP"));
  EXPECT_EQ(report.faults, std::vector<std::string>{});
  EXPECT_EQ(report.summary, std::vector<std::string>{dir.file("N.DTP") + ": 2 lines of 3 entries (1 without link)"});
  // With no room for it the tree is not walked, and the summary says so.
  report = checkDtpFile(dir.file("N.DAT"), dir.file("N.DTP"), {3, 0});
  // Running out of room is a limit of the check and not damage to the database, so it must not
  // appear as a fault.
  EXPECT_EQ(report.faults, std::vector<std::string>{});
  EXPECT_EQ(report.summary[0], dir.file("N.DTP") + ": 2 lines of 3 entries (1 without link); not walked "
                                                    "from the top block: more than 0 entries without link");
}

// A DTP that no data record links to is left from a compilation with
// V7Plus: nothing reads it, and it is no fault.
TEST(DtpCheck, ADtpNoRecordLinksToIsNotRead) {
  test::ScratchDir dir;
  const std::vector<test::ListEntry> entries = test::compiledEntries(",1,Sys,Loc,Op,1-2,300\r\n", 2);
  // Only the DTP of this build is used. Its data file gets another name, and N.DAT is written
  // separately below with a record that has no link.
  test::buildV7Plus(entries, dir.file("OLD.DAT"), dir.file("N.DTP"));
  V7RecordInput in;
  in.address = entries[0].address;
  in.systemName = "Sys";
  std::vector<uint8_t> record(kV7MaxRecordSize);
  // The buffer has the largest size a record can take, and is then cut to the length that
  // buildDataRecord returns.
  record.resize(buildDataRecord(in, record.data()));
  test::writeFile(dir.file("N.DAT"), std::string(record.begin(), record.end()));
  const V7CheckReport report = checkDtpFile(dir.file("N.DAT"), dir.file("N.DTP"));
  EXPECT_EQ(report.faults, std::vector<std::string>{});
  EXPECT_EQ(report.summary,
            std::vector<std::string>{dir.file("N.DTP") + ": not read: no record of " + dir.file("N.DAT") + " links to it"});
}

TEST(DtpCheck, MissingFilesAreFaults) {
  test::ScratchDir dir;
  V7CheckReport report = checkDtpFile(dir.file("NODEX.DAT"), dir.file("NODEX.DTP"));
  // Both files are missing, but one fault is enough.
  ASSERT_EQ(report.faults.size(), 1u);
  EXPECT_NE(report.faults[0].find("Cannot read"), std::string::npos);
  // The data file now exists, though empty, so the check gets as far as the missing DTP and
  // reports it in other words.
  dir.write("NODEX.DAT", "");
  report = checkDtpFile(dir.file("NODEX.DAT"), dir.file("NODEX.DTP"));
  ASSERT_EQ(report.faults.size(), 1u);
  EXPECT_NE(report.faults[0].find("cannot be read"), std::string::npos) << report.faults[0];
}

// A sink that wants no more ends the walk at once.
TEST_F(DtpCheckTest, TheWalkEndsWhenTheSinkSaysSo) {
  std::string bytes = test::readFile(dtp());
  // Three separate faults, so that stopping after the first can be told from having found only
  // one. The value is not the end mark FFFFFFFF, so it is taken for an offset, and none of the
  // data file's records lies there.
  for (int entry : {kNode1, kNode2, kHub}) put32(bytes, record(entry) + kNextPhone, 0xFFFFFFF0);
  test::writeFile(dtp(), bytes);
  struct First : V7CheckSink {
    std::vector<std::string> lines;
    bool fault(const std::string& line) override {
      lines.push_back(line);
      // False asks the walk to stop.
      return false;
    }
    void summary(const std::string&) override {}
  } first;
  EXPECT_GE(checkDtpFile(dat(), dtp(), first), 1u);
  EXPECT_EQ(first.lines.size(), 1u);
  // The counterpart: with no sink to stop it, the same file gives at least the three faults.
  EXPECT_GE(checkDtpFile(dat(), dtp()).faults.size(), 3u);
}

// The 2014 FidoNet list, its links checked 1,000 entries at a time: links
// between ranges in both directions, and a damage in the last range that
// names an entry of the first.
TEST(DtpCheck, TheFidoNetListInRanges) {
  NEEDS_REAL_FIXTURES();
  test::ScratchDir dir;
  const std::vector<test::ListEntry> entries =
      test::compiledEntries(test::readFile(test::fixturePath("fidonet/NODELIST.122")));
  const test::V7PlusBuild build = test::buildV7Plus(entries, dir.file("NODEX.DAT"), dir.file("NODEX.DTP"));
  // The 2,581 entries make three ranges, the last with 581 entries.
  const DtpCheckLimits ranges{1000, 16};
  V7CheckReport report = checkDtpFile(dir.file("NODEX.DAT"), dir.file("NODEX.DTP"), ranges);
  EXPECT_EQ(report.faults, std::vector<std::string>{});
  // The text is found right behind the path, so the position equals the path's length; this also
  // checks that the summary starts with the path.
  EXPECT_EQ(report.summary[0].find(": 2581 lines of 2581 entries"), dir.file("NODEX.DTP").size()) << report.summary[0];

  std::string bytes = test::readFile(dir.file("NODEX.DTP"));
  const std::size_t last = entries.size() - 1;
  // The last entry must be a node. A point's record is shorter and has its line where a node keeps
  // the first downlink, so the change below would damage the line instead.
  ASSERT_TRUE(build.chains.links[last].nodeLinks);
  // Entry 1 is already reached from its true uplink, so this link reaches it a second time, from
  // the last range into the first.
  putU32(reinterpret_cast<uint8_t*>(bytes.data() + build.dtpOffsets[last] + kFirstDownlink), build.dataOffsets[1]);
  // The count is set along with the link, so that the two agree and the fault looked for is the
  // second visit.
  putU16(reinterpret_cast<uint8_t*>(bytes.data() + build.dtpOffsets[last] + kDownlinks), 1);
  test::writeFile(dir.file("NODEX.DTP"), bytes);
  report = checkDtpFile(dir.file("NODEX.DAT"), dir.file("NODEX.DTP"), ranges);
  std::string all;
  for (const std::string& f : report.faults) all += f + "\n";
  EXPECT_NE(all.find(" is reached twice (a second time by the first downlink of "), std::string::npos) << all;
}

}  // namespace
}  // namespace korvane
