#include "index/entry_order.h"

#include "common/encoding.h"
#include "compile/compile_context.h"

namespace korvane {

namespace {

inline unsigned foldByte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

template <typename T>
inline int threeWay(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// SysopEntry: 0 data offset, 4 address, 12 name, 54 SysDup.
// StoreEntry: 1 address, 9 data offset, 13 SysDup, 14 name.
inline int sysopOrder(const char* nameA, const char* nameB, uint8_t dupA, uint8_t dupB,
                      const uint8_t* addressA, const uint8_t* addressB, uint32_t offsetA,
                      uint32_t offsetB) {
  if (int c = compareSysopNames(nameA, nameB)) return c;
  if (dupA != dupB) return dupA > dupB ? -1 : 1;
  if (int c = comparePackedAddresses(addressA, addressB)) return c;
  return threeWay(offsetB, offsetA);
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

bool sysopNamesEqual(const char* a, const char* b) { return compareSysopNames(a, b) == 0; }

int compareAddressEntries(const uint8_t* a, const uint8_t* b) {
  return comparePackedAddresses(a, b);
}

int compareSysopEntries(const uint8_t* a, const uint8_t* b) {
  // The name field is NUL-terminated within its 42 bytes.
  return sysopOrder(reinterpret_cast<const char*>(a + 12), reinterpret_cast<const char*>(b + 12),
                    a[54], b[54], a + 4, b + 4, getU32(a), getU32(b));
}

int compareStoreByAddress(const uint8_t* a, const uint8_t* b) {
  return comparePackedAddresses(a + 1, b + 1);
}

int compareStoreBySysop(const uint8_t* a, const uint8_t* b) {
  return sysopOrder(reinterpret_cast<const char*>(a + 14), reinterpret_cast<const char*>(b + 14),
                    a[13], b[13], a + 1, b + 1, getU32(a + 9), getU32(b + 9));
}

}  // namespace korvane
