#include "index/entry_order.h"

#include <bit>
#include <cstring>

#include "compile/compile_context.h"

namespace korvane {

namespace {

inline unsigned foldByte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

template <typename T>
inline int threeWay(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

int comparePackedAddresses(const uint8_t* a, const uint8_t* b) {
  return threeWay(addressOrderKey(a), addressOrderKey(b));
}

int compareSysopNames(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    unsigned x = foldByte(*p), y = foldByte(*q);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}


int compareAddressEntries(const uint8_t* a, const uint8_t* b) {
  return comparePackedAddresses(AddressEntry::packedAddress(a), AddressEntry::packedAddress(b));
}

namespace {

// Sysop order of two 42-byte name fields, eight bytes at a time; the same
// result as compareSysopNames on the NUL-terminated names.
int compareNameFields(const uint8_t* a, const uint8_t* b) {
  for (int at = 0; at + 8 <= 40; at += 8) {
    uint64_t x = loadWord(a + at), y = loadWord(b + at);
    uint64_t fx = foldWord(x), fy = foldWord(y);
    uint64_t zeros = zeroBytes(x);  // lowest set byte: the first NUL of a
    uint64_t diff = fx ^ fy;
    int firstZero = zeros ? __builtin_ctzll(zeros) / 8 : 8;
    int firstDiff = diff ? __builtin_ctzll(diff) / 8 : 8;
    if (firstZero < firstDiff) return 0;
    if (firstDiff < 8) {
      unsigned p = static_cast<unsigned>(fx >> (8 * firstDiff)) & 0xFF;
      unsigned q = static_cast<unsigned>(fy >> (8 * firstDiff)) & 0xFF;
      return p < q ? -1 : 1;
    }
  }
  return compareSysopNames(reinterpret_cast<const char*>(a + 40), reinterpret_cast<const char*>(b + 40));
}

}  // namespace

// Each word of b is read only while b has not ended before it: where b
// ends first the words differ there and the comparison stops.
bool sysopNamesEqual(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const uint8_t*>(a);
  const auto* q = reinterpret_cast<const uint8_t*>(b);
  for (int at = 0; at + 8 <= 40; at += 8) {
    uint64_t x = loadWord(p + at), y = loadWord(q + at);
    uint64_t zeros = zeroBytes(x);  // lowest set byte: the first NUL of a
    uint64_t diff = foldWord(x) ^ foldWord(y);
    if (zeros) {
      // Equal when nothing differs up to and including a's terminator.
      uint64_t upTo = zeros ^ (zeros - 1);
      return (diff & upTo) == 0;
    }
    if (diff) return false;
  }
  return compareSysopNames(a + 40, b + 40) == 0;
}

int compareSysopEntries(const uint8_t* a, const uint8_t* b) {
  // The name field is NUL-terminated within its 42 bytes.
  if (int c = compareNameFields(SysopEntry::nameField(a), SysopEntry::nameField(b))) return c;
  const uint8_t dupA = SysopEntry::sysDup(a), dupB = SysopEntry::sysDup(b);
  if (dupA != dupB) return dupA > dupB ? -1 : 1;
  if (int c = comparePackedAddresses(SysopEntry::packedAddress(a), SysopEntry::packedAddress(b))) {
    return c;
  }
  return threeWay(SysopEntry::dataOffset(b), SysopEntry::dataOffset(a));
}

RecordPrefix prefixOf(RecordCompare compare) {
  if (compare == compareAddressEntries) return addressEntryPrefix;
  if (compare == compareSysopEntries) return sysopEntryPrefix;
  return nullptr;
}

RecordPrefix secondPrefixOf(RecordCompare compare) {
  if (compare == compareSysopEntries) return sysopEntrySecondPrefix;
  return nullptr;
}

}  // namespace korvane
