// The two orders of index entries.
//
// Address order: zone, net, node, point, each as an unsigned 16-bit number;
// the data offset takes no part, so equal addresses compare equal.
// Sysop order: the names with "A" to "Z" folded to "a" to "z" (a name that
// is a prefix of the other first), then the SysDup flag descending, then
// address order, then the data offset descending (the later record first).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/address.h"
#include "compile/compile_context.h"

namespace korvane {

// Compares two fixed-size records; negative, zero or positive.
using RecordCompare = int (*)(const uint8_t* a, const uint8_t* b);

// Packed 8-byte addresses (zone, net, node, point, little-endian).
int comparePackedAddresses(const uint8_t* a, const uint8_t* b);
// NUL-terminated names, "A" to "Z" folded, bytes unsigned.
int compareSysopNames(const char* a, const char* b);
// compareSysopNames(a, b) == 0, eight bytes at a time over the first 40:
// each name must be readable up to the end of the eight-byte word that
// holds its terminator (the sysop entries' name fields and the memory
// store's names are).
bool sysopNamesEqual(const char* a, const char* b);

// AddressEntry records (12 bytes).
int compareAddressEntries(const uint8_t* a, const uint8_t* b);
// SysopEntry records (55 bytes).
int compareSysopEntries(const uint8_t* a, const uint8_t* b);

// A number that orders records as the comparison does as far as it goes:
// a smaller prefix means a smaller record; equal prefixes leave the order
// to the comparison. nullptr when the comparison has none.
using RecordPrefix = uint64_t (*)(const uint8_t* record);
RecordPrefix prefixOf(RecordCompare compare);
// The number of the next bytes of the order, for records whose prefixes
// tie: equal first and second numbers leave the order to the comparison.
// nullptr when the first number is all there is.
RecordPrefix secondPrefixOf(RecordCompare compare);

// "A" to "Z" folded to "a" to "z" in the eight bytes of a word at once.
inline uint64_t foldWord(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  uint64_t low = x & ~kHigh;
  uint64_t atLeastA = low + kOnes * (0x80 - 'A');
  uint64_t pastZ = low + kOnes * (0x80 - 'Z' - 1);
  uint64_t upper = atLeastA & ~pastZ & ~x & kHigh;
  return x | (upper >> 2);
}

// Eight bytes with byte 0 lowest, whatever the machine's byte order.
inline uint64_t loadWord(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// The inverse of loadWord.
inline void storeWord(void* p, uint64_t x) {
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  std::memcpy(p, &x, sizeof x);
}

// The address order as one number, for sorting by key.
inline uint64_t addressOrderKey(const uint8_t* packed) {
  auto u16 = [packed](int i) { return static_cast<uint64_t>(packed[i] | (packed[i + 1] << 8)); };
  return (u16(0) << 48) | (u16(2) << 32) | (u16(4) << 16) | u16(6);
}

// The prefixes of the entry records (see prefixOf), inline for the sort's
// inner loops.
inline uint64_t addressEntryPrefix(const uint8_t* record) {
  return addressOrderKey(AddressEntry::packedAddress(record));
}

// The first eight folded name bytes, the first of them highest.
// The bytes after the name's terminator carry no meaning and are left out.
inline uint64_t sysopEntryPrefix(const uint8_t* record) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  uint64_t x = loadWord(SysopEntry::nameField(record));
  uint64_t zeros = (x - kOnes) & ~x & kHigh;
  if (zeros) x &= (uint64_t{1} << (__builtin_ctzll(zeros) & ~7)) - 1;
  return __builtin_bswap64(foldWord(x));
}

// Folded name bytes 8 to 15 in the same way; 0 for a name that ends in
// the first eight.
inline uint64_t sysopEntrySecondPrefix(const uint8_t* record) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const uint8_t* name = SysopEntry::nameField(record);
  uint64_t x = loadWord(name);
  if ((x - kOnes) & ~x & kHigh) return 0;
  x = loadWord(name + 8);
  uint64_t zeros = (x - kOnes) & ~x & kHigh;
  if (zeros) x &= (uint64_t{1} << (__builtin_ctzll(zeros) & ~7)) - 1;
  return __builtin_bswap64(foldWord(x));
}

}  // namespace korvane
