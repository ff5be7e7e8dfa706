#include "index/dtp_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/encoding.h"
#include "compile/data_record.h"
#include "index/dtp_check.h"
#include "index/dtp_reader.h"
#include "index/v7_reader.h"
#include "index/v7plus_build.h"
#include "support/list_entries.h"
#include "support/test_support.h"

namespace korvane {
namespace {

TEST(DtpFormat, HeaderByteForByte) {
  uint8_t header[kDtpHeaderSize];
  encodeDtpHeader({3, 0x12345678}, header);
  EXPECT_EQ(std::vector<uint8_t>(header, header + sizeof header),
            (std::vector<uint8_t>{0x05, 0x00, 0x00, 0x12, 0x06, 0x03, 0x00, 0x78, 0x56, 0x34, 0x12}));
  encodeDtpHeader({}, header);
  EXPECT_EQ(getU16(header + 5), 0);
  EXPECT_EQ(getU32(header + 7), 0xFFFFFFFFu);
}

TEST(DtpFormat, RecordsByteForByte) {
  DtpLinks links;
  links.region = 24;
  links.hub = 0x0102;
  links.nextSysop = 0x11223344;
  links.nextPhone = kDtpNoLink;
  links.nextSameLevel = 0x00000100;
  links.sysopNumber = 2;
  links.phoneNumber = 255;
  links.downlinks = 3;
  links.firstDownlink = 0xAABBCCDD;
  uint8_t out[kDtpMaxRecordSize];
  std::size_t size = encodeDtpRecord(links, ",1,A", out);
  const std::vector<uint8_t> node = {
      0x18, 0x00, 0x02, 0x01,              // region, hub
      0x44, 0x33, 0x22, 0x11,              // next of the sysop
      0xFF, 0xFF, 0xFF, 0xFF,              // next of the phone: none
      0x00, 0x01, 0x00, 0x00,              // next of the level
      0x02, 0xFF,                          // numbers
      0x03, 0x00, 0xDD, 0xCC, 0xBB, 0xAA,  // node link block
      0x05, 0x00,                          // the length counts the NUL
      ',', '1', ',', 'A', 0x00};
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), node);
  EXPECT_EQ(size, dtpRecordSize(true, 4));

  // A point's record has no node link block.
  links.nodeLinks = false;
  size = encodeDtpRecord(links, "x", out);
  ASSERT_EQ(size, kDtpEntryLinkSize + 2 + 2);
  EXPECT_EQ(getU16(out + kDtpEntryLinkSize), 2);
  EXPECT_EQ(out[kDtpEntryLinkSize + 2], 'x');
  EXPECT_EQ(out[kDtpEntryLinkSize + 3], 0);
}

TEST(DtpFormat, LineForTheReaders) {
  struct Case {
    const char* line;
    const char* kept;
  };
  const std::string system40(40, 'S'), location40(40, 'L'), sysop40(40, 'P');
  const std::string cut = "Region123," + std::string("2,") + std::string(33, 'S') + "," +
                          std::string(29, 'L') + "," + std::string(25, 'P') + ",1-2-3,9600,CM,IBN";
  const std::string longLine = "Region12345,2," + system40 + "," + location40 + "," + sysop40 +
                               ",1-2-3,9600,CM,IBN";
  const Case cases[] = {
      {",1,Sys,Loc,Op,1-2-3,9600,CM,XA", ",1,Sys,Loc,Op,1-2-3,9600,CM,XA"},
      {"Hub,100,Sys,Loc,Op,-Unpublished-,300,CM", "Hub,100,Sys,Loc,Op,-Unpublished-,300,CM"},
      // An empty field after the keyword becomes a blank; the keyword stays empty.
      {",1,,Loc,,1-2-3,,CM", ",1, ,Loc, ,1-2-3, ,CM"},
      // A line without flags; a line that ends after its baud with a comma.
      {",1,Sys,Loc,Op,1-2-3,300", ",1,Sys,Loc,Op,1-2-3,300"},
      {",1,Sys,Loc,Op,1-2-3,300,", ",1,Sys,Loc,Op,1-2-3,300,"},
      // Fields the line lacks, as blanks.
      {"Pvt,7,Sys", "Pvt,7,Sys, , , , "},
      // Empty flags stay as the list has them: they are a list.
      {",1,S,L,O,P,300,CM,,XA", ",1,S,L,O,P,300,CM,,XA"},
      // The line end, and a NUL that would end the line for the readers.
      {",1,S,L,O,P,300,CM\r\n", ",1,S,L,O,P,300,CM"},
  };
  for (const Case& c : cases) EXPECT_EQ(dtpLine(c.line), c.kept) << c.line;
  EXPECT_EQ(dtpLine(std::string(",1,S,L,O,P,300,CM\0XA", 20)), ",1,S,L,O,P,300,CM");
  EXPECT_EQ(dtpLine(longLine), cut);
  // 1,022 bytes at most, the NUL making 1,023.
  const std::string huge = ",1,S,L,O,P,300," + std::string(2000, 'F');
  EXPECT_EQ(dtpLine(huge).size(), kDtpMaxLineLength - 1);
}

std::vector<uint8_t> dataRecord(std::string_view system, std::string_view sysop,
                                std::string_view location) {
  V7RecordInput in;
  in.address = {2, 5020, 1042, 0};
  in.dialString = "7-095-1234567";
  in.password = "PW";
  in.systemName = system;
  in.sysopName = sysop;
  in.location = location;
  std::vector<uint8_t> record(kV7MaxRecordSize + 8);
  record.resize(buildDataRecord(in, record.data()));
  return record;
}

TEST(DtpFormat, LinkInThePackedText) {
  std::vector<uint8_t> record = dataRecord("Mo_BBS", "Ivan_Petrov", "Moscow");
  const std::vector<uint8_t> plain = record;
  record.resize(record.size() + 8);
  const std::size_t length = addV7PlusLink(record.data(), plain.size(), 0x0001A2F0);
  record.resize(length);
  // The lengths stay; the packed text grows by the 8 digits.
  for (std::size_t at = 0; at < 20; ++at) EXPECT_EQ(record[at], plain[at]) << at;
  const std::size_t text = 6 + 11 + 6;
  EXPECT_EQ(record[20], (text + 8 + 2) / 3 * 2);
  EXPECT_EQ(length, 22 + 13 + 2 + record[20]);
  const std::string unpacked = unpackText(record.data() + 22 + 15, record[20]);
  EXPECT_EQ(unpacked, "MO BBSIVAN PETROVMOSCOW0001A2F0  ");
  uint32_t offset = 0;
  ASSERT_TRUE(v7PlusLinkOf(unpacked, text, offset));
  EXPECT_EQ(offset, 0x0001A2F0u);
  EXPECT_FALSE(v7PlusLinkOf(unpacked, text + 1, offset));  // not 8 digits there
  EXPECT_FALSE(v7PlusLinkOf("ABC0001a2f0", 3, offset));      // lower case
  EXPECT_FALSE(v7PlusLinkOf(unpackText(plain.data() + 22 + 15, plain[20]), text, offset));

  // A Version 7 reader sees the same record.
  test::ScratchDir dir;
  dir.write("plain.DAT", std::string(plain.begin(), plain.end()));
  dir.write("linked.DAT", std::string(record.begin(), record.end()));
  V7DataReader before, after;
  ASSERT_TRUE(before.open(dir.file("plain.DAT")));
  ASSERT_TRUE(after.open(dir.file("linked.DAT")));
  V7Record a, b;
  ASSERT_TRUE(before.read(0, a));
  ASSERT_TRUE(after.read(0, b));
  EXPECT_EQ(a.systemName, b.systemName);
  EXPECT_EQ(a.sysopName, b.sysopName);
  EXPECT_EQ(a.location, b.location);
  EXPECT_EQ(a.phone, b.phone);
  EXPECT_EQ(b.fault, "");
}

TEST(DtpFormat, LinkOnlyWithinOneHundredFiftyNineCharacters) {
  for (std::size_t text : {150u, 151u, 152u, 160u}) {
    std::vector<uint8_t> record = dataRecord(std::string(text - 20, 'S'), "Op_Name", std::string(13, 'L'));
    const std::size_t plain = record.size();
    record.resize(plain + 8);
    const std::size_t length = addV7PlusLink(record.data(), plain, 11);
    if (text + 8 <= 159) {
      EXPECT_GT(length, plain) << text;
      // GoldED+ unpacks every word into 160 bytes: 159 characters and a NUL.
      EXPECT_LE(record[20] / 2 * 3, 159) << text;
    } else {
      EXPECT_EQ(length, plain) << text;
    }
  }
}

// The first pass writes region and hub; the second the links, and it
// refuses links that do not match the records.
TEST(DtpFormat, SecondPassWritesTheLinks) {
  test::ScratchDir dir;
  OpenOptions fresh;
  fresh.fresh = true;
  {
    OutputStream out(platform().open(dir.file("first"), Access::Write, Share::DenyAll, fresh), 512, LineEnds::AsWritten);
    DtpFileWriter writer(out);
    ASSERT_TRUE(writer.start());
    uint32_t offset = 0;
    ASSERT_TRUE(writer.append(24, 100, false, ",1,S,L,O,P,300,CM", offset));
    EXPECT_EQ(offset, kDtpHeaderSize);
    ASSERT_TRUE(writer.append(24, 100, true, ",1,S,L,O,P,300,CM", offset));
    EXPECT_EQ(offset, kDtpHeaderSize + dtpRecordSize(true, 17));
    EXPECT_EQ(writer.size(), kDtpHeaderSize + dtpRecordSize(true, 17) + dtpRecordSize(false, 17));
    ASSERT_TRUE(out.close());
  }
  DtpLinks node, point;
  node.region = 24;
  node.hub = 100;
  node.downlinks = 1;
  node.firstDownlink = 0x40;
  point = node;
  point.nodeLinks = false;
  point.downlinks = 0;
  point.firstDownlink = kDtpNoLink;
  point.nextSysop = 0x99;
  struct Case {
    const char* label;
    std::vector<DtpLinks> links;
    DtpRewriteError error;
  };
  const Case cases[] = {
      {"matching", {node, point}, DtpRewriteError::kNone},
      {"one record left over", {node}, DtpRewriteError::kMismatch},
      {"links for a third", {node, point, node}, DtpRewriteError::kMismatch},
      {"a point taken for a node", {node, node}, DtpRewriteError::kCannotRead},
  };
  for (const Case& c : cases) {
    InputStream in(platform().open(dir.file("first"), Access::Read, Share::DenyWrite), 512);
    OutputStream out(platform().open(dir.file("second"), Access::Write, Share::DenyAll, fresh), 512, LineEnds::AsWritten);
    std::size_t next = 0;
    const DtpRewriteError error = rewriteDtpLinks(in, out, {1, 0}, [&](DtpLinks& l) {
      if (next == c.links.size()) return false;
      l = c.links[next++];
      return true;
    });
    EXPECT_EQ(error, c.error) << c.label;
    ASSERT_TRUE(out.close());
    in.close();
  }
  // The matching links, read back.
  InputStream in(platform().open(dir.file("first"), Access::Read, Share::DenyWrite), 512);
  OutputStream out(platform().open(dir.file("second"), Access::Write, Share::DenyAll, fresh), 512, LineEnds::AsWritten);
  std::size_t next = 0;
  const std::vector<DtpLinks> links = {node, point};
  ASSERT_EQ(rewriteDtpLinks(in, out, {1, 0}, [&](DtpLinks& l) {
              if (next == links.size()) return false;
              l = links[next++];
              return true;
            }),
            DtpRewriteError::kNone);
  ASSERT_TRUE(out.close());
  in.close();
  // In place, the same bytes.
  next = 0;
  ASSERT_EQ(rewriteDtpInPlace(dir.file("first"), {1, 0}, [&](DtpLinks& l) {
              if (next == links.size()) return false;
              l = links[next++];
              return true;
            }),
            DtpRewriteError::kNone);
  EXPECT_TRUE(test::readFile(dir.file("first")) == test::readFile(dir.file("second")));
  DtpReader reader;
  ASSERT_TRUE(reader.open(dir.file("second")));
  EXPECT_EQ(reader.top().count, 1);
  EXPECT_EQ(reader.top().first, 0u);
  DtpRecord r;
  ASSERT_TRUE(reader.read(kDtpHeaderSize, false, r));
  EXPECT_EQ(r.links, node);
  EXPECT_EQ(r.line, ",1,S,L,O,P,300,CM");
  ASSERT_TRUE(reader.read(kDtpHeaderSize + r.size, true, r));
  EXPECT_EQ(r.links, point);
}

// Every entry of the 2014 FidoNet list: its line as the reader finds it
// through the data record's link equals its list line, cut as the readers
// need it; the Version 7 data stay as they were; the check finds nothing.
TEST(DtpFormat, EveryLineOfTheFidoNetList) {
  NEEDS_REAL_FIXTURES();
  test::ScratchDir dir;
  const std::vector<test::ListEntry> entries =
      test::compiledEntries(test::readFile(test::fixturePath("fidonet/NODELIST.122")));
  ASSERT_EQ(entries.size(), 2581u);
  const test::V7PlusBuild build = test::buildV7Plus(entries, dir.file("NODEX.DAT"), dir.file("NODEX.DTP"));
  test::DtpLineFinder lookup;
  ASSERT_TRUE(lookup.open(dir.file("NODEX.DAT"), dir.file("NODEX.DTP"))) << lookup.error();
  V7DataReader v7;
  ASSERT_TRUE(v7.open(dir.file("NODEX.DAT")));
  std::size_t same = 0, cut = 0, unlinked = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& line = entries[i].line;
    DtpRecord r;
    const V7Answer answer = lookup.find(build.dataOffsets[i], r);
    if (!build.linked[i]) {
      EXPECT_EQ(answer, V7Answer::Absent) << line;
      ++unlinked;
      continue;
    }
    ASSERT_EQ(answer, V7Answer::Found) << line << ": " << lookup.error();
    EXPECT_EQ(r.line, test::expectedDtpLine(line)) << line;
    (r.line == line ? same : cut) += 1;
    V7Record record;
    ASSERT_TRUE(v7.read(build.dataOffsets[i], record));
    EXPECT_EQ(record.address, entries[i].address);
    EXPECT_EQ(record.fault, "") << line;
  }
  // Most lines are the list's byte for byte.
  EXPECT_GT(same, 2400u);
  EXPECT_GT(cut, 0u);
  EXPECT_EQ(same + cut + unlinked, entries.size());
  const V7CheckReport report = checkDtpFile(dir.file("NODEX.DAT"), dir.file("NODEX.DTP"));
  EXPECT_TRUE(report.faults.empty()) << report.faults.front();
}

}  // namespace
}  // namespace korvane
