/*
 * Turns decimal text into integers and 16-bit integers back into text. scanDecimal gathers the
 * sign, a saturating 64-bit magnitude and a wrapping low 32 bits in one pass; the converters then
 * pick one of the two, clamping for counts and wrapping for 16-bit values.
 */
#include "common/decimal.h"

#include <cstring>
#include <limits>

namespace korvane {
namespace {

bool isSpace(char c, LeadingSpace space) {
  if (c == ' ' || c == '\t') return true;
  return space == LeadingSpace::kCLocale &&
         (c == '\n' || c == '\v' || c == '\f' || c == '\r');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A value of the given magnitude and sign kept within [min, max] of T.
template <typename T>
T saturated(const DecimalText& number) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (!number.negative) return number.value > kMax ? std::numeric_limits<T>::max() : static_cast<T>(number.value);
  // The minimum's own magnitude is kMax + 1 and lands here too: for int32_t, -2147483648 gives
  // exactly the minimum, and the negation below cannot overflow.
  if (number.value > kMax) return std::numeric_limits<T>::min();
  return static_cast<T>(-static_cast<T>(number.value));
}

}  // namespace

DecimalText scanDecimal(std::string_view text, LeadingSpace space) {
  DecimalText number;
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i], space)) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.negative = text[i++] == '-';
  constexpr uint64_t kLimit = std::numeric_limits<uint64_t>::max();
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Goes on wrapping after value has saturated, so the 16-bit converters get the true low bits
    // however long the number is: 65537 gives 1.
    number.low32 = number.low32 * 10u + digit;
    // Tested before multiplying, since the product could wrap unnoticed. Once set, overflow pins
    // value at the limit while the remaining digits are still consumed.
    if (number.overflow || number.value > (kLimit - digit) / 10) {
      number.overflow = true;
      number.value = kLimit;
    } else {
      number.value = number.value * 10 + digit;
    }
    ++number.digits;
  }
  // Without a digit the end is 0, even after blanks or a sign, so nothing counts as read.
  number.end = number.digits > 0 ? i : 0;
  return number;
}

uint32_t listNumber(std::string_view text) {
  // Only the low 32 bits count: no overflow to track. Twice per line.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  return negative ? 0u - value : value;
}

uint16_t crcNumber(std::string_view text, LeadingSpace space) {
  DecimalText number = scanDecimal(text, space);
  return static_cast<uint16_t>(number.negative ? 0u - number.low32 : number.low32);
}

int64_t countNumber(std::string_view text, LeadingSpace space) {
  return saturated<int64_t>(scanDecimal(text, space));
}

int32_t saturatedNumber(std::string_view text, LeadingSpace space) {
  return saturated<int32_t>(scanDecimal(text, space));
}

int16_t addressPart(const DecimalText& number) {
  return static_cast<int16_t>(number.negative ? 0u - number.low32 : number.low32);
}

std::optional<uint32_t> plainNumber(std::string_view text) {
  if (text.empty() || !isDigit(text.front())) return std::nullopt;
  // A lone 0 passes but 007 does not; signs and blanks already failed the digit test.
  if (text.front() == '0' && text.size() > 1) return std::nullopt;
  DecimalText number = scanDecimal(text);
  if (number.end != text.size() || number.value > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(number.value);
}

namespace {

// "00" to "99", two digits at a time.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (std::size_t i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kPairs;

}  // namespace

// Writes at most six characters and no terminating NUL, so the caller needs the returned length.
std::size_t formatShortDecimal(int16_t value, char* out) {
  std::size_t at = 0;
  unsigned v = static_cast<unsigned>(value);
  if (value < 0) {
    out[at++] = '-';
    // Widened to int before negating, because 32768, the magnitude of -32768, does not fit in
    // int16_t.
    v = static_cast<unsigned>(-static_cast<int>(value));
  }
  auto pair = [&](std::size_t twoDigits) {
    std::memcpy(out + at, kPairs.text + 2 * twoDigits, 2);
    at += 2;
  };
  // Pairs keep inner zeros: 10005 is written as 1, 00, 05.
  if (v >= 10000) {
    out[at++] = static_cast<char>('0' + v / 10000);
    v %= 10000;
    pair(v / 100);
    pair(v % 100);
  } else if (v >= 1000) {
    pair(v / 100);
    pair(v % 100);
  } else if (v >= 100) {
    out[at++] = static_cast<char>('0' + v / 100);
    pair(v % 100);
  } else if (v >= 10) {
    pair(v);
  } else {
    out[at++] = static_cast<char>('0' + v);
  }
  return at;
}

}  // namespace korvane
