#include "compile/data_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/encoding.h"

namespace korvane {
namespace {

// The fixed part of a record, written out here rather than taken from the
// layout under test.
constexpr std::size_t kRecordHeader = 22;

// The buffer is filled with 0xEE first, so a byte that buildDataRecord counts but doesn't write
// shows up instead of passing as zero. The returned length then cuts off the unused rest.
std::vector<uint8_t> build(const V7RecordInput& in) {
  std::vector<uint8_t> out(kV7MaxRecordSize + 16, 0xEE);
  out.resize(buildDataRecord(in, out.data()));
  return out;
}

// The packed texts start at offset 38, which is 22 fixed bytes, 10 of dial string and 6 of
// password. Their 6 + 8 + 5 = 19 characters are padded to 21, or seven words, hence 14 bytes and
// two blanks at the end.
TEST(DataRecord, KnownRecordByteForByte) {
  V7RecordInput in;
  in.address = {2, 241, 100, 0};
  in.hubOrPoint = 100;
  in.callCost = 30;
  in.messageFee = 40;
  in.nodeFlags = kV7FlagHub | kV7FlagCm;
  in.modemType = 3;
  in.baud = 9600;
  in.dialString = "9-555-1212";
  in.password = "SECRET";
  in.systemName = "My_BBS";
  in.location = "Essen";
  in.sysopName = "John_Doe";
  const std::vector<uint8_t> expected = {
      0x02, 0x00, 0xF1, 0x00, 0x64, 0x00, 0x64, 0x00, 0x1E, 0x00, 0x28, 0x00, 0x11,
      0x00, 0x03, 0x0A, 0x06, 0x06, 0x08, 0x05, 0x0E, 0x20, 0x39, 0x2D, 0x35, 0x35,
      0x35, 0x2D, 0x31, 0x32, 0x31, 0x32, 0x53, 0x45, 0x43, 0x52, 0x45, 0x54, 0x78,
      0x5A, 0xE6, 0x4C, 0x93, 0x90, 0xCD, 0x12, 0x69, 0x1F, 0x71, 0x26, 0xC0, 0x12};
  EXPECT_EQ(build(in), expected);
  // System name, then sysop name, then location.
  EXPECT_EQ(unpackText(expected.data() + 38, 14), "MY BBSJOHN DOEESSEN  ");
}

TEST(DataRecord, EmptyEntryIsTwentyTwoBytes) {
  V7RecordInput in;
  in.address = {1, 2, 3, 0};
  in.callCost = 65535;  // CostNullPhone -1
  std::vector<uint8_t> record = build(in);
  ASSERT_EQ(record.size(), kRecordHeader);
  EXPECT_EQ(getU16(record.data() + 8), 65535);
  for (int offset = 15; offset <= 21; ++offset) EXPECT_EQ(record[offset], 0) << offset;
}

// The redirection shows in the stored name and not in the flags, which still hold just the point
// bit. The prefix counts towards the system name's length: 3 + 6 = 9.
TEST(DataRecord, PointKeepsPointNumberAndRedirectedGetsPrefix) {
  V7RecordInput in;
  in.address = {2, 241, 102, 1};
  in.hubOrPoint = 1;
  in.nodeFlags = kV7FlagPoint;
  in.redirected = true;
  in.systemName = "My_BBS";
  std::vector<uint8_t> record = build(in);
  EXPECT_EQ(getS16(record.data() + 6), 1);
  EXPECT_EQ(getU16(record.data() + 12), 0x1000);
  EXPECT_EQ(record[17], 9);  // "-R-" and "My_BBS"
  EXPECT_EQ(unpackText(record.data() + 22, record[20]), "-R-MY BBS");
}

// Three characters make one 16-bit word, weighted 1600, 40 and 1 and stored low byte first. "AB"
// is padded with a blank, which counts 0: 0x0E60 is 3680, or 2 * 1600 + 12 * 40. The codes thus
// don't follow the order of the alphabet.
TEST(PackText, WordsAndAlphabet) {
  uint8_t out[16];
  ASSERT_EQ(packText("AB", out), 2u);
  EXPECT_EQ(out[0], 0x60);
  EXPECT_EQ(out[1], 0x0E);
  EXPECT_EQ(packText("", out), 0u);
  EXPECT_EQ(packText("x", out), 2u);
  EXPECT_EQ(getU16(out), 24 * 1600);  // lower case packs as upper case

  // Apostrophe and hyphen survive, while other punctuation turns into blanks. The results are nine
  // characters long because texts of seven or eight are filled up to whole words.
  struct Case {
    const char* text;
    const char* unpacked;
  } cases[] = {
      {"Joe's BBS", "JOE'S BBS"},
      {"Joe_BBS", "JOE BBS  "},
      {"Joe/BBS", "JOE BBS  "},
      {"a-b,c.d", "A-B C D  "},
      {"\xC4rger 09", " RGER 09 "},  // a byte above 127 is a blank
  };
  for (const Case& c : cases) {
    std::size_t n = packText(c.text, out);
    EXPECT_EQ(unpackText(out, n), c.unpacked) << c.text;
  }
}

// Every length of dial string, password and texts is stored whole, every
// byte in its place (the copies go by pieces of 16, 8, 4 and single bytes).
TEST(DataRecord, TextsOfEveryLengthAreStoredWhole) {
  const std::string digits = "0123456789012345678901234567890123456789012345678";
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (std::size_t n = 0; n <= 49; ++n) {
    V7RecordInput in;
    in.dialString = std::string_view(digits).substr(0, n);
    in.password = std::string_view(letters).substr(1, n);
    in.systemName = std::string_view(letters).substr(2, n);
    in.sysopName = std::string_view(letters).substr(3, n);
    in.location = std::string_view(letters).substr(4, n);
    std::vector<uint8_t> record = build(in);
    const auto* bytes = reinterpret_cast<const char*>(record.data());
    ASSERT_EQ(std::string(bytes + kRecordHeader, n), in.dialString) << n;
    ASSERT_EQ(std::string(bytes + kRecordHeader + n, n), in.password) << n;
    const std::string joined =
        std::string(in.systemName) + std::string(in.sysopName) + std::string(in.location);
    ASSERT_EQ(unpackText(record.data() + kRecordHeader + 2 * n, record[20]).substr(0, 3 * n),
              joined)
        << n;
  }
}

// The code is the rate divided by 300, cut to 8 bits. 299 rounds down to 0, 28800 gives 96, and
// 76800 gives 256, which wraps to 0.
TEST(DataRecord, BaudCodeKeepsLowEightBits) {
  struct Case {
    uint32_t baud;
    uint8_t code;
  } cases[] = {{0, 0}, {299, 0}, {300, 1}, {9600, 32}, {14400, 48}, {28800, 96},
               {33600, 112}, {76800, 0}, {4294967295u, static_cast<uint8_t>(4294967295u / 300)}};
  for (const Case& c : cases) EXPECT_EQ(baudCode(c.baud), c.code) << c.baud;
}

// Readers unpack a record's words into 160 bytes, a NUL after them (three
// characters a word): the texts together are cut to 159 characters, the
// location first, then the system name (never the "-R-" before it), then
// the sysop name, so that what a reader unpacks and cuts by the lengths is
// exactly what was stored. The password and dial string keep to their own
// limits.
TEST(DataRecord, TextsAreCutToWhatEveryReaderHolds) {
  struct Case {
    const char* label;
    bool redirected;
    std::size_t system, sysop, location;                // lengths given
    std::size_t systemKept, sysopKept, locationKept;  // lengths stored, "-R-" included
  };
  const Case cases[] = {
      {"all within", false, 53, 53, 53, 53, 53, 53},
      {"one over", false, 54, 53, 53, 54, 53, 52},
      {"two hundred, the location goes first", false, 70, 60, 70, 70, 60, 29},
      {"then the system name", false, 100, 100, 0, 59, 100, 0},
      {"the system name down to its -R-", true, 60, 200, 40, 3, 156, 0},
      {"the old limit of 381", false, 127, 127, 127, 32, 127, 0},
      {"a location of its own", false, 3, 2, 259, 3, 2, 154},
      {"a sysop name alone", false, 0, 300, 0, 0, 159, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string system(c.system, 'S'), sysop(c.sysop, 'O'), location(c.location, 'L');
    V7RecordInput in;
    in.redirected = c.redirected;
    in.systemName = system;
    in.sysopName = sysop;
    in.location = location;
    std::vector<uint8_t> record = build(in);
    EXPECT_EQ(record[17], c.systemKept);
    EXPECT_EQ(record[18], c.sysopKept);
    EXPECT_EQ(record[19], c.locationKept);
    const std::size_t packed = record[20];
    const std::size_t texts = c.systemKept + c.sysopKept + c.locationKept;
    EXPECT_EQ(packed, (texts + 2) / 3 * 2);
    EXPECT_LE(packed / 2 * 3 + 1, 160u) << "the unpacked text and its NUL pass 160 bytes";
    EXPECT_EQ(record.size(), kRecordHeader + packed);
    const std::string text = unpackText(record.data() + kRecordHeader, packed);
    const std::string prefix = c.redirected ? "-R-" : "";
    EXPECT_EQ(text.substr(0, c.systemKept), prefix + std::string(c.systemKept - prefix.size(), 'S'));
    EXPECT_EQ(text.substr(c.systemKept, c.sysopKept), std::string(c.sysopKept, 'O'));
    EXPECT_EQ(text.substr(c.systemKept + c.sysopKept, c.locationKept), std::string(c.locationKept, 'L'));
  }
  EXPECT_EQ(kMaxPackedCharacters, 159u);
  EXPECT_EQ(kMaxPackedLength, 106u);

  V7RecordInput in;
  std::string password(300, 'P');
  in.password = password;
  std::string dial(80, '1');
  in.dialString = dial;
  std::vector<uint8_t> record = build(in);
  EXPECT_EQ(record[15], 49);
  EXPECT_EQ(record[16], 255);
  EXPECT_EQ(record.size(), kRecordHeader + 49 + 255);
}

// With the last argument false the first match alone counts, giving 1 for HST; with true the
// matches combine, 1 and 8 to 9. HST precedes V34 in both the flags and the table, so this case
// doesn't tell which order decides.
TEST(DataRecord, ModemTypeFromTypedefTable) {
  std::vector<TypeDef> table = {{"V32B", 4}, {"HST", 1}, {"V34", 8}};
  EXPECT_EQ(modemTypeOf("CM,HST,V34", table, false), 1);
  EXPECT_EQ(modemTypeOf("CM,HST,V34", table, true), 9);
  EXPECT_EQ(modemTypeOf("CM,V32BIS", table, false), 0);  // whole flags only
  EXPECT_EQ(modemTypeOf("", table, true), 0);
}

}  // namespace
}  // namespace korvane
