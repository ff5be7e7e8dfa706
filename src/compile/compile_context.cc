// Encoders of the two index entry records of file mode.
//
// AddressEntry, 12 bytes:  0 zone, 2 net, 4 node, 6 point, 8 data offset.
// SysopEntry, 55 bytes:    0 data offset, 4 zone, 6 net, 8 node, 10 point,
//   12 name (42 bytes: at most 41 characters, NUL, then zeros), 54 SysDup.
#include "compile/compile_context.h"

#include <cstring>

#include "common/encoding.h"

namespace korvane {

void encodeAddressEntry(uint8_t* out, const FidoAddress& address, uint32_t dataOffset) {
  putAddress(out, address);
  putU32(out + 8, dataOffset);
}

void encodeSysopEntry(uint8_t* out, uint32_t dataOffset, const FidoAddress& address,
                      const char* name, uint8_t sysDup) {
  putU32(out, dataOffset);
  putAddress(out + 4, address);
  std::memset(out + 12, 0, kSysopNameField);
  std::size_t length = name ? strnlen(name, kSysopNameField - 1) : 0;
  if (length > 0) std::memcpy(out + 12, name, length);
  out[12 + kSysopNameField] = sysDup;
}

}  // namespace korvane
