// The Version 7+ reader and its check on a small database built as a
// compilation builds it, whole and damaged byte by byte.
#include "index/dtp_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/encoding.h"
#include "index/v7plus_build.h"
#include "support/list_entries.h"
#include "support/test_support.h"

namespace korvane {
namespace {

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
constexpr std::size_t kNextSysop = 4, kNextSameLevel = 12, kSysopNumber = 16, kDownlinks = 18,
                      kFirstDownlink = 20, kNodeLength = 24, kPointLength = 18;

class DtpReaderTest : public ::testing::Test {
 public:
  void SetUp() override {
    entries_ = test::compiledEntries(kList, 2);
    ASSERT_EQ(entries_.size(), static_cast<std::size_t>(kEntries));
    build_ = test::buildV7Plus(entries_, dat(), dtp());
  }
  std::string dat() const { return dir_.file("NODEX.DAT"); }
  std::string dtp() const { return dir_.file("NODEX.DTP"); }
  uint32_t record(int entry) const { return build_.dtpOffsets[static_cast<std::size_t>(entry)]; }
  uint32_t data(int entry) const { return build_.dataOffsets[static_cast<std::size_t>(entry)]; }

  // Changes the DTP file in place.
  void damage(const std::function<void(std::string&)>& change) const {
    std::string bytes = test::readFile(dtp());
    change(bytes);
    test::writeFile(dtp(), bytes);
  }
  static void put32(std::string& bytes, std::size_t at, uint32_t value) {
    putU32(reinterpret_cast<uint8_t*>(bytes.data() + at), value);
  }
  static void put16(std::string& bytes, std::size_t at, uint16_t value) {
    putU16(reinterpret_cast<uint8_t*>(bytes.data() + at), value);
  }

  std::vector<std::string> faults() const { return checkDtpFile(dat(), dtp()).faults; }

  test::ScratchDir dir_;
  std::vector<test::ListEntry> entries_;
  test::V7PlusBuild build_;
};

TEST_F(DtpReaderTest, WholeDatabaseHasNoFault) {
  const V7CheckReport report = checkDtpFile(dat(), dtp());
  EXPECT_TRUE(report.faults.empty()) << report.faults.front();
  ASSERT_EQ(report.summary.size(), 1u);
  EXPECT_EQ(report.summary[0], dtp() + ": 8 lines of 8 entries");
}

TEST_F(DtpReaderTest, LookupFindsTheLineOfAnEntry) {
  V7PlusLookup lookup;
  ASSERT_TRUE(lookup.open(dat(), dtp()));
  DtpRecord r;
  ASSERT_EQ(lookup.find(data(kNode101), r), V7Answer::Found);
  EXPECT_EQ(r.line, ",101,Node_101,Hamburg,Carl_C,-Unpublished-,300,IBN:n101.example.org");
  EXPECT_EQ(r.links.hub, 100);
  EXPECT_EQ(r.links.region, 24);
  EXPECT_EQ(r.links.downlinks, 1);
  EXPECT_EQ(r.links.firstDownlink, data(kPoint));
  ASSERT_EQ(lookup.find(data(kPoint), r), V7Answer::Found);
  EXPECT_FALSE(r.links.nodeLinks);
  EXPECT_EQ(r.line, "Point,1,Point_One,Hamburg,Dora_D,-Unpublished-,300,IBN");
  // An offset that is no record start reads as junk, but inside the file.
  EXPECT_EQ(lookup.find(static_cast<uint32_t>(test::readFile(dat()).size()) + 5, r), V7Answer::Fault);
  EXPECT_NE(lookup.error().find("cut short"), std::string::npos) << lookup.error();
}

TEST(DtpReader, FieldsOfALine) {
  DtpLineFields f = splitDtpLine("Hub,100,Hub_BBS,Hamburg, ,-Unpublished-,300,CM,IBN:h.example.org,U,ENC");
  EXPECT_EQ(f.keyword, "Hub");
  EXPECT_EQ(f.number, "100");
  EXPECT_EQ(f.systemName, "Hub_BBS");
  EXPECT_EQ(f.location, "Hamburg");
  EXPECT_EQ(f.sysopName, "");  // the writer's blank
  EXPECT_EQ(f.phone, "-Unpublished-");
  EXPECT_EQ(f.baud, "300");
  EXPECT_EQ(f.flags, "CM,IBN:h.example.org,U,ENC");
  f = splitDtpLine(",7,Sys");
  EXPECT_EQ(f.keyword, "");
  EXPECT_EQ(f.systemName, "Sys");
  EXPECT_EQ(f.flags, "");
}

TEST(DtpReader, EntryWithoutLinkIsAbsent) {
  test::ScratchDir dir;
  const std::string list = ",1," + std::string(120, 'S') + ",Hamburg," + std::string(40, 'O') +
                           ",49-40-2,9600,CM\r\n,2,Short,Hamburg,Op,49-40-3,9600,CM\r\n";
  const std::vector<test::ListEntry> entries = test::compiledEntries(list, 2);
  ASSERT_EQ(entries.size(), 2u);
  const test::V7PlusBuild build = test::buildV7Plus(entries, dir.file("N.DAT"), dir.file("N.DTP"));
  EXPECT_FALSE(build.linked[0]);
  EXPECT_TRUE(build.linked[1]);
  V7PlusLookup lookup;
  ASSERT_TRUE(lookup.open(dir.file("N.DAT"), dir.file("N.DTP")));
  DtpRecord r;
  EXPECT_EQ(lookup.find(build.dataOffsets[0], r), V7Answer::Absent);
  EXPECT_EQ(lookup.find(build.dataOffsets[1], r), V7Answer::Found);
  const V7CheckReport report = checkDtpFile(dir.file("N.DAT"), dir.file("N.DTP"));
  EXPECT_TRUE(report.faults.empty()) << report.faults.front();
  EXPECT_EQ(report.summary[0], dir.file("N.DTP") + ": 1 lines of 2 entries (1 without link)");
}

// Each damage, and the fault the check names for it.
TEST_F(DtpReaderTest, EveryDamageIsAFault) {
  struct Case {
    const char* label;
    std::function<void(DtpReaderTest&, std::string&)> change;
    const char* fault;
  };
  const Case cases[] = {
      {"shorter than the header", [](DtpReaderTest&, std::string& b) { b.resize(10); },
       "shorter than its 11-byte header"},
      {"another version", [](DtpReaderTest&, std::string& b) { b[2] = 1; },
       "no Version 7+ control block"},
      {"a line of no bytes",
       [](DtpReaderTest& t, std::string& b) { put16(b, t.record(kNode1) + kNodeLength, 0); },
       "a line of 0 bytes"},
      {"a line too long for the readers",
       [](DtpReaderTest& t, std::string& b) { put16(b, t.record(kNode1) + kNodeLength, 1024); },
       "a line of 1024 bytes"},
      {"the last line cut",
       [](DtpReaderTest&, std::string& b) { b.resize(b.size() - 3); }, "ends outside the file"},
      {"no NUL at the end",
       [](DtpReaderTest& t, std::string& b) { b[t.record(kNode2) - 1] = 'x'; },
       "does not end in NUL"},
      {"a NUL inside the line",
       [](DtpReaderTest& t, std::string& b) { b[t.record(kNode1) + kNodeLength + 4] = '\0'; },
       "a NUL inside its line"},
      {"a link into the middle of a record",
       [](DtpReaderTest& t, std::string& b) { put32(b, t.record(kNode1) + kNextSysop, t.data(kNode2) + 1); },
       "sysop link " /* ... */},
      {"a sysop link to another sysop",
       [](DtpReaderTest& t, std::string& b) { put32(b, t.record(kNode1) + kNextSysop, t.data(kNode2)); },
       "of another sysop"},
      {"a sysop chain numbered wrong",
       [](DtpReaderTest& t, std::string& b) { b[t.record(kHost) + kSysopNumber] = 5; },
       "sysop number 0 is followed by 5"},
      {"a same-level link back",
       [](DtpReaderTest& t, std::string& b) { put32(b, t.record(kHub) + kNextSameLevel, t.data(kNode1)); },
       "same-level link goes back"},
      {"a downlink count too high",
       [](DtpReaderTest& t, std::string& b) { put16(b, t.record(kHost) + kDownlinks, 5); },
       "counts 5 downlinks, 3 are linked"},
      {"downlinks that are not reached",
       [](DtpReaderTest& t, std::string& b) {
         put16(b, t.record(kHub) + kDownlinks, 0);
         put32(b, t.record(kHub) + kFirstDownlink, kDtpNoLink);
       },
       "2:240/101 is not reached from the top block"},
      {"a count without a first downlink",
       [](DtpReaderTest& t, std::string& b) { put32(b, t.record(kNode101) + kFirstDownlink, kDtpNoLink); },
       "counts 1 downlinks, first FFFFFFFF"},
      {"an entry reached twice",
       [](DtpReaderTest& t, std::string& b) { put32(b, t.record(kNode101) + kFirstDownlink, t.data(kNode1)); },
       "2:240/1 is reached twice"},
      {"the top block counting wrong", [](DtpReaderTest&, std::string& b) { put16(b, 5, 2); },
       "the top block counts 2 downlinks, 1 are linked"},
      {"the top block naming no record", [](DtpReaderTest&, std::string& b) { put32(b, 7, 3); },
       "the top block names no data record"},
      {"the line of another entry",
       [](DtpReaderTest& t, std::string& b) { b[t.record(kNode2) + kNodeLength + 2 + 1] = '7'; },
       "2:240/2: its line is another entry's"},
      {"a point read as a node",
       [](DtpReaderTest& t, std::string& b) { put16(b, t.record(kPoint) + kPointLength, 700); },
       "ends outside the file"},
  };
  const std::string original = test::readFile(dtp());
  for (const Case& c : cases) {
    test::writeFile(dtp(), original);
    damage([&](std::string& b) { c.change(*this, b); });
    const std::vector<std::string> found = faults();
    std::string all;
    for (const std::string& f : found) all += f + "\n";
    EXPECT_NE(all.find(c.fault), std::string::npos) << c.label << ":\n" << all;
  }
}

// The link of a data record that names a place outside the DTP.
TEST_F(DtpReaderTest, DataRecordLinkOutsideTheFile) {
  test::writeFile(dtp(), test::readFile(dtp()).substr(0, record(kNode2)));
  V7PlusLookup lookup;
  ASSERT_TRUE(lookup.open(dat(), dtp()));
  DtpRecord r;
  EXPECT_EQ(lookup.find(data(kNode101), r), V7Answer::Fault);
  EXPECT_NE(lookup.error().find("lies outside the file"), std::string::npos) << lookup.error();
  EXPECT_EQ(lookup.find(data(kNode1), r), V7Answer::Found);
}

TEST(DtpReader, MissingFilesAreFaults) {
  test::ScratchDir dir;
  V7CheckReport report = checkDtpFile(dir.file("NODEX.DAT"), dir.file("NODEX.DTP"));
  ASSERT_EQ(report.faults.size(), 1u);
  EXPECT_NE(report.faults[0].find("Cannot read"), std::string::npos);
  dir.write("NODEX.DAT", "");
  report = checkDtpFile(dir.file("NODEX.DAT"), dir.file("NODEX.DTP"));
  ASSERT_EQ(report.faults.size(), 1u);
  V7PlusLookup lookup;
  EXPECT_FALSE(lookup.open(dir.file("NODEX.DAT"), dir.file("NODEX.DTP")));
  EXPECT_FALSE(lookup.error().empty());
}

}  // namespace
}  // namespace korvane
