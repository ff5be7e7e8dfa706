// Decimal numbers in text, read the way the C library's strtol reads them:
// white space, an optional sign, then digits; reading stops at the first
// character that is no digit, and a text without digits reads as 0.
//
// The readers differ in one respect only, what becomes of a number too
// large for its field, and each kind of field has its rule here, named
// after it:
//
//   listNumber       a field of a nodelist line: modulo 2^32, a negative
//                    number as its two's complement (the caller keeps the
//                    16 or 32 bits of its field, which wrap the same way)
//   crcNumber        a CRC-16: the low 16 bits of the number, so that a
//                    CRC is compared as the unsigned 16-bit value it names
//   countNumber      a count of lines: saturates at the limits of 64 bits,
//                    so a count larger than any file is still larger
//   saturatedNumber  a configuration number, or the day a nodediff names:
//                    saturates at the limits of 32 bits (a day that does
//                    not fit can never pass for a real one); a field of 16
//                    or 8 bits keeps the low bits of the saturated value
//   addressPart      a part of a FidoNet address (zone, net, node,
//                    point): the low 16 bits, read as a signed 16-bit
//                    number, as the 16-bit fields of scanf's "%hd" keep it
//   plainNumber      MsgSize: the whole text must be the number in its
//                    plain decimal form (no sign, blank or leading zero,
//                    nothing after it) and fit 32 bits; anything else is a
//                    line error for the caller to report
//
// White space before the number is blanks and tabs, except for the
// nodediff, whose numbers take every white-space character of the C
// locale (line feed, CR, vertical tab and form feed too).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace korvane {

enum class LeadingSpace {
  kBlanks,   // ' ' and '\t'
  kCLocale,  // ' ', '\t', '\n', '\v', '\f', '\r'
};

// One number as it stands in the text, before any field's rule.
struct DecimalText {
  bool negative = false;
  std::size_t digits = 0;  // 0: no number (it reads as 0)
  uint64_t value = 0;      // the digits' value, UINT64_MAX when it is larger
  bool overflow = false;   // the digits' value is larger than UINT64_MAX
  uint32_t low32 = 0;      // the digits' value modulo 2^32
  std::size_t end = 0;     // where reading stopped
};

DecimalText scanDecimal(std::string_view text, LeadingSpace space = LeadingSpace::kBlanks);

uint32_t listNumber(std::string_view text);
// listNumber of the n bytes at text, where `readable` bytes from text on may
// be read (at least n). With eight of them a number of up to eight plain
// digits, the common case in a list, is read in one word; bytes past n are
// never taken.
inline uint32_t listNumberAt(const char* text, std::size_t n, std::size_t readable);
uint16_t crcNumber(std::string_view text, LeadingSpace space = LeadingSpace::kBlanks);
int64_t countNumber(std::string_view text, LeadingSpace space = LeadingSpace::kBlanks);
int32_t saturatedNumber(std::string_view text, LeadingSpace space = LeadingSpace::kBlanks);
int16_t addressPart(const DecimalText& number);
std::optional<uint32_t> plainNumber(std::string_view text);

// "%hd" of value into out (at least 6 bytes, no terminator); the length.
std::size_t formatShortDecimal(int16_t value, char* out);

// ---- Inline ---------------------------------------------------------------

inline uint32_t listNumberAt(const char* text, std::size_t n, std::size_t readable) {
  if (std::endian::native != std::endian::little || readable < 8 || n == 0) {
    return listNumber(std::string_view(text, n));
  }
  uint64_t word;
  std::memcpy(&word, text, 8);
  // Each byte less '0' (a xor does it for digits); a byte is a digit when
  // its high nibble is then 0 and its low one below 10, tested so that no
  // carry crosses into the next byte. The first nonzero byte of notDigit is
  // the first non-digit (little-endian: byte 0 is the first character).
  const uint64_t value = word ^ 0x3030303030303030ULL;
  const uint64_t notDigit = (value & 0xF0F0F0F0F0F0F0F0ULL) |
                            (((value & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) &
                             0x1010101010101010ULL);
  std::size_t digits = notDigit == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(notDigit)) / 8;
  if (digits > n) digits = n;
  // No digit first (a blank, a sign, anything else) or more than eight.
  if (digits == 0 || (digits == 8 && n > 8)) return listNumber(std::string_view(text, n));
  // The digits moved to the top of the word, zeros before them; then pairs,
  // fours and eights of digits are joined by multiplying.
  uint64_t v = value << (8 * (8 - digits));
  v = ((v & 0x0F0F0F0F0F0F0F0FULL) * (1 + (10ULL << 8))) >> 8;
  v = ((v & 0x00FF00FF00FF00FFULL) * (1 + (100ULL << 16))) >> 16;
  v = ((v & 0x0000FFFF0000FFFFULL) * (1 + (10000ULL << 32))) >> 32;
  return static_cast<uint32_t>(v);
}

}  // namespace korvane
