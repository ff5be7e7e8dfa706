// Encoders of the two index entry records of file mode.
//
// AddressEntry, 12 bytes:  0 zone, 2 net, 4 node, 6 point, 8 data offset.
// SysopEntry, 55 bytes:    0 data offset, 4 zone, 6 net, 8 node, 10 point,
//   12 name (42 bytes: at most 41 characters, NUL, then zeros), 54 SysDup.
#include "compile/compile_context.h"

#include <algorithm>
#include <cstring>

namespace korvane {

void encodeAddressEntry(uint8_t* out, const FidoAddress& address, uint32_t dataOffset) {
  putAddress(out + AddressEntry::kAddressAt, address);
  putU32(out + AddressEntry::kDataOffsetAt, dataOffset);
}

void encodeSysopEntry(uint8_t* out, uint32_t dataOffset, const FidoAddress& address,
                      const char* name, uint8_t sysDup) {
  std::string_view text;
  if (name) text = std::string_view(name, strnlen(name, kSysopNameField - 1));
  encodeSysopEntry(out, dataOffset, address, text, sysDup);
}

void encodeSysopEntry(uint8_t* out, uint32_t dataOffset, const FidoAddress& address,
                      std::string_view name, uint8_t sysDup) {
  putU32(out + SysopEntry::kDataOffsetAt, dataOffset);
  putAddress(out + SysopEntry::kAddressAt, address);
  uint8_t* field = out + SysopEntry::kNameAt;
  std::memset(field, 0, kSysopNameField);
  // The name ends at a NUL within it, as in a C string.
  name = name.substr(0, std::min(name.find('\0'), kSysopNameField - 1));
  if (!name.empty()) std::memcpy(field, name.data(), name.size());
  out[SysopEntry::kSysDupAt] = sysDup;
}

bool EntryFileSink::addSysop(const FidoAddress& address, uint32_t dataOffset, uint8_t sysDup,
                             std::string_view name) {
  if (!sysops_) return true;
  uint8_t entry[kSysopEntrySize];
  encodeSysopEntry(entry, dataOffset, address, name, sysDup);
  return sysops_->write(entry, sizeof entry);
}

bool EntryFileSink::addAddress(const FidoAddress& address, uint32_t dataOffset) {
  uint8_t entry[kAddressEntrySize];
  encodeAddressEntry(entry, address, dataOffset);
  return addresses_->write(entry, sizeof entry);
}

}  // namespace korvane
