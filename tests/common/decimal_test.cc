/*
 * Checks the readers of decimal text and the formatter for 16-bit numbers. The readers share one
 * syntax of leading blanks, an optional sign and digits up to the first other character, but
 * differ in what they do with a number too large for them. Fixed tables pin down the limits, and
 * strtol and snprintf serve as models for random texts and for the whole 16-bit range. plainNumber
 * stands apart, as it refuses what the others would skip or ignore.
 */
#include "common/decimal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace korvane {
namespace {

// Each field kind's value of one text, blanks and tabs before it.
TEST(Decimal, EachFieldKindHasItsOverflowRule) {
  // The list value wraps at 32 bits and the crc value at 16, so 65537 gives crc 1; count stops at
  // the 64-bit limits and saturated at the 32-bit ones. Wrapping works on the number as written,
  // not on the clamped one: 9223372036854775808 is 2^63, whose low 32 bits are 0.
  struct Case {
    const char* text;
    uint32_t list;
    uint16_t crc;
    int64_t count;
    int32_t saturated;
  } cases[] = {
      {"25", 25, 25, 25, 25},
      {" \t-7x", 0xFFFFFFF9u, 0xFFF9, -7, -7},
      {"+12 34", 12, 12, 12, 12},
      {"x7", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"-", 0, 0, 0, 0},
      {"65537", 65537, 1, 65537, 65537},
      {"2147483648", 2147483648u, 0, 2147483648LL, INT32_MAX},
      {"-2147483648", 2147483648u, 0, -2147483648LL, INT32_MIN},
      {"-2147483649", 2147483647u, 65535, -2147483649LL, INT32_MIN},
      // 2^32 + 123: a day of that number is no day 123.
      {"4294967419", 123, 123, 4294967419LL, INT32_MAX},
      {"9223372036854775807", 0xFFFFFFFFu, 65535, INT64_MAX, INT32_MAX},
      {"9223372036854775808", 0, 0, INT64_MAX, INT32_MAX},
      {"-9223372036854775808", 0, 0, INT64_MIN, INT32_MIN},
      {"99999999999999999999999", 4135583743u, 65535, INT64_MAX, INT32_MAX},
      {"-99999999999999999999999", 159383553u, 1, INT64_MIN, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(listNumber(c.text), c.list);
    EXPECT_EQ(crcNumber(c.text), c.crc);
    EXPECT_EQ(countNumber(c.text), c.count);
    EXPECT_EQ(saturatedNumber(c.text), c.saturated);
  }
}

// The word-at-a-time reading of a list field gives listNumber's value for
// every text, and never takes the digits that follow the field in memory.
TEST(Decimal, ListNumberAtReadsOnlyTheField) {
  // Lengths on both sides of eight digits, and bytes that nearly pass for digits: 0x2F and 0x3A
  // are the neighbours of '0' and '9', and 0xB5 is '5' with its top bit set.
  const char* texts[] = {"0",        "7",         "101",       "33600",     "1234567",
                         "12345678", "123456789", "4294967419", "00000009", "65537",
                         "9600x",    "12/3",      "1:2",       " 5",        "-300",
                         "+8",       "",          "x7",        "9\x3A",     "8\x2F",
                         "\xB5",     "5\xFA",      "\x39\x40"};
  for (const char* text : texts) {
    const std::string field = text;
    for (const char* after : {"", "99999999999", ",1,2", "\r\n"}) {
      SCOPED_TRACE(testing::PrintToString(field + "|" + after));
      // The last argument covers the bytes after the field too, so they may be loaded but must not
      // count: "101" before "99999999999" is still 101.
      const std::string memory = field + after;
      EXPECT_EQ(listNumberAt(memory.data(), field.size(), memory.size()), listNumber(field));
    }
  }
  const std::string line = "33600,CM";
  EXPECT_EQ(listNumberAt(line.data(), 5, line.size()), 33600u);
  // The given length ends the field even between digits, so three characters of "33600" read as
  // 336.
  EXPECT_EQ(listNumberAt(line.data(), 3, line.size()), 336u);
  EXPECT_EQ(listNumberAt(line.data(), 0, line.size()), 0u);
}

TEST(Decimal, WhiteSpaceOfTheCLocaleOnlyWhereAsked) {
  for (const char* text : {"\n5", "\v5", "\f5", "\r5", " \r\t5"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_EQ(countNumber(text, LeadingSpace::kCLocale), 5);
    // By default only blanks and tabs are skipped, so the reading stops at the line break before
    // any digit and gives 0.
    EXPECT_EQ(countNumber(text), 0);
    EXPECT_EQ(listNumber(text), 0u);
  }
  DecimalText scanned = scanDecimal("  -12ab");
  EXPECT_TRUE(scanned.negative);
  EXPECT_EQ(scanned.digits, 2u);
  // The end counts from the start of the text: two blanks, the sign and two digits make 5, while
  // digits leaves the sign out.
  EXPECT_EQ(scanned.end, 5u);
}

// The C library's reading, defined to saturate in strtol, is the model:
// the same texts give the same numbers.
TEST(Decimal, ReadsAsStrtolDoes) {
  const std::string alphabet = " \t\n\v\f\r+-0123456789x:";
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    SCOPED_TRACE(testing::PrintToString(text));
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for this text's.
    errno = 0;
    const long model = std::strtol(text.c_str(), nullptr, 10);
    const bool overflow = errno == ERANGE;
    EXPECT_EQ(countNumber(text, LeadingSpace::kCLocale), model);
    // After an overflow the model is just the limit, while crcNumber still wraps the written
    // number, so the two need not agree.
    if (overflow) continue;
    EXPECT_EQ(crcNumber(text, LeadingSpace::kCLocale), static_cast<uint16_t>(model));
    const long clamped = model > INT32_MAX ? INT32_MAX : model < INT32_MIN ? INT32_MIN : model;
    EXPECT_EQ(saturatedNumber(text, LeadingSpace::kCLocale), clamped);
  }
}

// One number has one accepted spelling: no sign, blank, leading zero or trailing text. 4294967295
// is the largest, and one more is refused, not wrapped.
TEST(Decimal, PlainNumberTakesOnlyItsPlainForm) {
  EXPECT_EQ(plainNumber("0"), 0u);
  EXPECT_EQ(plainNumber("123"), 123u);
  EXPECT_EQ(plainNumber("4294967295"), 4294967295u);
  for (const char* text : {"", "4294967296", "99999999999999999999999", "0123", "00", "12a",
                           "+1", "-1", " 1", "1 "}) {
    EXPECT_EQ(plainNumber(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(Decimal, FormatsEveryShortAsPrintfDoes) {
  // The counter is an int because an int16_t could never exceed 32767 and the loop would not end.
  for (int v = -32768; v <= 32767; ++v) {
    // The longest result, "-32768", has six characters and fits in got; the returned length marks
    // its end.
    char want[16], got[8];
    int n = std::snprintf(want, sizeof want, "%hd", static_cast<short>(v));
    std::size_t length = formatShortDecimal(static_cast<int16_t>(v), got);
    ASSERT_EQ(std::string(got, length), std::string(want, static_cast<std::size_t>(n))) << v;
  }
}

}  // namespace
}  // namespace korvane
