// The Version 7+ reader on a small database built as a compilation builds
// it: korvane-lookup's way to the line of a record, whole and damaged.
#include "index/dtp_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "common/encoding.h"
#include "index/v7plus_build.h"
#include "support/list_entries.h"
#include "support/test_support.h"

namespace korvane {
namespace {

const char* const kList =
    "Zone,2,Europe,Somewhere,Zone_Op,-Unpublished-,300,CM,IBN\r\n"
    "Host,240,Nordnetz,Hamburg,Torsten_Bamberg,49-40-1,9600,CM\r\n"
    ",1,Node_One,Hamburg,Anna_A,49-40-2,9600,CM\r\n"
    ",101,Node_101,Hamburg,Carl_C,-Unpublished-,300,IBN:n101.example.org\r\n"
    "Point,1,Point_One,Hamburg,Dora_D,-Unpublished-,300,IBN\r\n";
enum { kZone, kHost, kNode1, kNode101, kPoint, kEntries };

class DtpReaderTest : public ::testing::Test {
 public:
  void SetUp() override {
    entries_ = test::compiledEntries(kList, 2);
    ASSERT_EQ(entries_.size(), static_cast<std::size_t>(kEntries));
    build_ = test::buildV7Plus(entries_, dat(), dtp());
    ASSERT_TRUE(finder_.open(dat(), dtp())) << finder_.error();
  }
  std::string dat() const { return dir_.file("NODEX.DAT"); }
  std::string dtp() const { return dir_.file("NODEX.DTP"); }
  uint32_t data(int entry) const { return build_.dataOffsets[static_cast<std::size_t>(entry)]; }

  test::ScratchDir dir_;
  std::vector<test::ListEntry> entries_;
  test::V7PlusBuild build_;
  test::DtpLineFinder finder_;
};

TEST_F(DtpReaderTest, LookupFindsTheLineOfAnEntry) {
  DtpRecord r;
  ASSERT_EQ(finder_.find(data(kNode101), r), V7Answer::Found) << finder_.error();
  EXPECT_EQ(r.line, ",101,Node_101,Hamburg,Carl_C,-Unpublished-,300,IBN:n101.example.org");
  EXPECT_EQ(r.links.downlinks, 1);
  EXPECT_EQ(r.links.firstDownlink, data(kPoint));
  ASSERT_EQ(finder_.find(data(kPoint), r), V7Answer::Found);
  EXPECT_FALSE(r.links.nodeLinks);
  EXPECT_EQ(r.line, "Point,1,Point_One,Hamburg,Dora_D,-Unpublished-,300,IBN");
}

// What the lookup meets when the DTP is not the data file's: a link
// outside it, a record whose line is another entry's. A fault each, never
// another entry's line.
TEST_F(DtpReaderTest, ADtpThatIsNotTheDataFilesIsAFault) {
  const std::string whole = test::readFile(dtp());
  test::writeFile(dtp(), whole.substr(0, build_.dtpOffsets[kNode101]));
  test::DtpLineFinder cut;
  ASSERT_TRUE(cut.open(dat(), dtp()));
  DtpRecord r;
  EXPECT_EQ(cut.find(data(kNode101), r), V7Answer::Fault);
  EXPECT_NE(cut.error().find("do not match: the data record of 2:240/101 links to record "),
            std::string::npos) << cut.error();
  EXPECT_NE(cut.error().find("lies outside the file"), std::string::npos) << cut.error();
  EXPECT_EQ(cut.find(data(kNode1), r), V7Answer::Found);

  // Node 1's record holds the line of node 101 (the same size would be
  // needed to keep the file's layout; the reader only reads the one).
  std::string swapped = whole;
  const std::size_t lineAt = build_.dtpOffsets[kNode1] + 24 + 2;
  swapped.replace(lineAt, 3, ",7,");
  test::writeFile(dtp(), swapped);
  test::DtpLineFinder other;
  ASSERT_TRUE(other.open(dat(), dtp()));
  EXPECT_EQ(other.find(data(kNode1), r), V7Answer::Fault);
  EXPECT_NE(other.error().find("its number \"7\" is not that of 2:240/1"), std::string::npos) << other.error();

  // A header that is no Version 7+ header: the file is damaged.
  test::writeFile(dtp(), whole.substr(0, 10));
  test::DtpLineFinder shortHeader;
  ASSERT_TRUE(shortHeader.open(dat(), dtp()));
  EXPECT_EQ(shortHeader.find(data(kNode1), r), V7Answer::Fault);
  EXPECT_NE(shortHeader.error().find("is damaged: shorter than its 11-byte header"), std::string::npos)
      << shortHeader.error();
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

// The line against the texts of its data record, as they unpack.
TEST(DtpReader, ALineIsItsRecordsOrNot) {
  const FidoAddress node{2, 240, 1, 0}, host{2, 240, 0, 0}, point{2, 240, 1, 7};
  struct Case {
    std::string line;
    FidoAddress address;
    std::string system, sysop, location;
    const char* mismatch;  // "" when the line is the record's
  };
  const Case cases[] = {
      {",1,Node_One,Hamburg,Anna_A,1-2,300,CM", node, "NODE ONE", "ANNA A", "HAMBURG", ""},
      {"Host,240,Net,Hamburg,Op,1-2,300", host, "NET", "OP", "HAMBURG", ""},
      {"Point,7,P,L,O,1-2,300", point, "P", "O", "L", ""},
      // The writer's blanks for empty fields; a field cut for the readers.
      {",1, ,L, ,1-2,300", node, "", "", "L", ""},
      {",1," + std::string(33, 's') + ",L," + std::string(25, 'o') + ",1-2,300", node,
       std::string(40, 'S'), std::string(30, 'O'), "L", ""},
      // Characters the packing drops come back as blanks.
      {",1,f1.example.org,L,O,1-2,300", node, "F1 EXAMPLE ORG", "O", "L", ""},
      {",2,Node_One,Hamburg,Anna_A,1-2,300", node, "NODE ONE", "ANNA A", "HAMBURG",
       "its number \"2\" is not that of 2:240/1"},
      {",1,Node_Two,Hamburg,Anna_A,1-2,300", node, "NODE ONE", "ANNA A", "HAMBURG",
       "its system name \"Node_Two\" is not the data record's \"NODE ONE\""},
      {",1,Node_One,Hamburg,Anna,1-2,300", node, "NODE ONE", "ANNA A", "HAMBURG",
       "its sysop name \"Anna\" is not the data record's \"ANNA A\""},
      {",1,Node_One,Ham,Anna_A,1-2,300", node, "NODE ONE", "ANNA A", "HAMBURG", "its location \"Ham\""},
      // A cut field must be the start of a longer text.
      {",1," + std::string(33, 's') + ",L,O,1-2,300", node, std::string(20, 'S'), "O", "L",
       "its system name"},
  };
  for (const Case& c : cases) {
    const std::string why = dtpLineMismatch(c.line, c.address, c.system, c.sysop, c.location);
    if (std::string(c.mismatch).empty()) {
      EXPECT_EQ(why, "") << c.line;
    } else {
      EXPECT_EQ(why.rfind(c.mismatch, 0), 0u) << c.line << ": " << why;
    }
  }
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
  test::DtpLineFinder finder;
  ASSERT_TRUE(finder.open(dir.file("N.DAT"), dir.file("N.DTP")));
  DtpRecord r;
  EXPECT_EQ(finder.find(build.dataOffsets[0], r), V7Answer::Absent);
  EXPECT_EQ(finder.find(build.dataOffsets[1], r), V7Answer::Found);
}

// The DTP is opened only for a record that links to it: a data file
// without links is read as before, whatever stands under the DTP's name.
TEST(DtpReader, TheDtpIsReadOnlyForALink) {
  test::ScratchDir dir;
  const std::vector<test::ListEntry> entries = test::compiledEntries(",1,Sys,Loc,Op,1-2,300\r\n", 2);
  test::buildV7Plus(entries, dir.file("N.DAT"), dir.file("N.DTP"));
  test::writeFile(dir.file("N.DTP"), "junk");
  V7PlusLookup lookup;
  EXPECT_FALSE(lookup.open(dir.file("MISSING.DAT"), dir.file("N.DTP")));
  EXPECT_NE(lookup.error().find("Cannot read"), std::string::npos);
  ASSERT_TRUE(lookup.open(dir.file("N.DAT"), dir.file("MISSING.DTP")));
  V7DataReader data;
  ASSERT_TRUE(data.open(dir.file("N.DAT")));
  V7Record record;
  ASSERT_TRUE(data.read(0, record));
  DtpRecord r;
  EXPECT_EQ(lookup.find(record, r), V7Answer::Fault);
  EXPECT_TRUE(lookup.cannotOpen());
  EXPECT_EQ(lookup.error().rfind("Cannot read \"" + dir.file("MISSING.DTP") + "\": ", 0), 0u) << lookup.error();
  // A record read from another data file than the one asked again.
  record.length += 2;
  ASSERT_TRUE(lookup.open(dir.file("N.DAT"), dir.file("N.DTP")));
  EXPECT_EQ(lookup.find(record, r), V7Answer::Fault);
  EXPECT_FALSE(lookup.cannotOpen());
  EXPECT_NE(lookup.error().find("changed while it was read"), std::string::npos) << lookup.error();
}

}  // namespace
}  // namespace korvane
