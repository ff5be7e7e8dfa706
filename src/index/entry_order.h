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

// Every byte of a word set to 1, and every byte's high bit.
inline constexpr uint64_t kByteOnes = 0x0101010101010101ull;
inline constexpr uint64_t kByteHighs = 0x8080808080808080ull;

// "A" to "Z" folded to "a" to "z" in the eight bytes of a word at once.
inline uint64_t foldWord(uint64_t x) {
  uint64_t low = x & ~kByteHighs;
  uint64_t atLeastA = low + kByteOnes * (0x80 - 'A');
  uint64_t pastZ = low + kByteOnes * (0x80 - 'Z' - 1);
  uint64_t upper = atLeastA & ~pastZ & ~x & kByteHighs;
  return x | (upper >> 2);
}

// The high bit of each byte of x (byte 0 lowest) that is 0, exact up to
// and including the first of them, the one callers look at.
inline uint64_t zeroBytes(uint64_t x) { return (x - kByteOnes) & ~x & kByteHighs; }

// The bytes of x before the first one that `zeros` (zeroBytes) marks, the
// later ones cleared; x itself when it marks none.
inline uint64_t bytesBeforeZero(uint64_t x, uint64_t zeros) {
  return zeros ? x & ((uint64_t{1} << (__builtin_ctzll(zeros) & ~7)) - 1) : x;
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
  const uint64_t x = loadWord(SysopEntry::nameField(record));
  return __builtin_bswap64(foldWord(bytesBeforeZero(x, zeroBytes(x))));
}

// Folded name bytes 8 to 15 in the same way; 0 for a name that ends in
// the first eight.
inline uint64_t sysopEntrySecondPrefix(const uint8_t* record) {
  const uint8_t* name = SysopEntry::nameField(record);
  if (zeroBytes(loadWord(name))) return 0;
  const uint64_t x = loadWord(name + 8);
  return __builtin_bswap64(foldWord(bytesBeforeZero(x, zeroBytes(x))));
}

}  // namespace korvane
