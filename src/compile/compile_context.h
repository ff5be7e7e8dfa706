// The state of one compilation, shared by the compile driver and the
// nodelist reader, and the index entry layouts they exchange.
//
// AddressEntry, 12 bytes:  0 zone, 2 net, 4 node, 6 point (the packed
//   FidoAddress), 8 data offset (u32).
// SysopEntry, 55 bytes:    0 data offset (u32), 4 zone, 6 net, 8 node,
//   10 point, 12 name (42 bytes, NUL-terminated, at most 41 characters),
//   54 SysDup flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/address.h"
#include "common/encoding.h"
#include "common/stream.h"

namespace korvane {

struct OverrideTables;

inline constexpr std::size_t kAddressEntrySize = 12;
inline constexpr std::size_t kSysopEntrySize = 55;
inline constexpr std::size_t kSysopNameField = 42;

// The fields of an AddressEntry record.
struct AddressEntry {
  static constexpr std::size_t kAddressAt = 0;
  static constexpr std::size_t kDataOffsetAt = 8;

  static const uint8_t* packedAddress(const uint8_t* entry) { return entry + kAddressAt; }
  static uint32_t dataOffset(const uint8_t* entry) { return getU32(entry + kDataOffsetAt); }
};

// The fields of a SysopEntry record.
struct SysopEntry {
  static constexpr std::size_t kDataOffsetAt = 0;
  static constexpr std::size_t kAddressAt = 4;
  static constexpr std::size_t kNameAt = 12;
  static constexpr std::size_t kSysDupAt = 54;

  static uint32_t dataOffset(const uint8_t* entry) { return getU32(entry + kDataOffsetAt); }
  static const uint8_t* packedAddress(const uint8_t* entry) { return entry + kAddressAt; }
  static FidoAddress address(const uint8_t* entry) { return getAddress(entry + kAddressAt); }
  // The 42-byte name field; the name ends at its first NUL.
  static const uint8_t* nameField(const uint8_t* entry) { return entry + kNameAt; }
  static const char* name(const uint8_t* entry) {
    return reinterpret_cast<const char*>(entry + kNameAt);
  }
  static uint8_t sysDup(const uint8_t* entry) { return entry[kSysDupAt]; }
};

// Where the index entries of a compilation go while its lists are read. Per
// data record: addSysop when the reader makes a sysop entry for it, then
// addAddress. False: the entry could not be written (a full disk).
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  [[nodiscard]] virtual bool addSysop(const FidoAddress& address, uint32_t dataOffset,
                                      uint8_t sysDup, std::string_view name) = 0;
  [[nodiscard]] virtual bool addAddress(const FidoAddress& address, uint32_t dataOffset) = 0;
};

struct CompileContext {
  uint32_t dataOffset = 0;
  OutputStream* dataFile = nullptr;
  uint32_t zoneCoordinators = 0;
  uint32_t regionalCoordinators = 0;
  uint32_t networkCoordinators = 0;
  uint32_t hubCoordinators = 0;
  uint32_t addressIndexEntries = 0;
  uint32_t sysopIndexEntries = 0;
  uint32_t points = 0;
  uint32_t nodes = 0;
  uint32_t excluded = 0;
  uint32_t down = 0;
  uint32_t unknown = 0;
  uint32_t redirected = 0;
  uint32_t nullPhone = 0;
  const OverrideTables* compileTables = nullptr;
  // Where the reader's index entries go, set by the entry collection.
  EntrySink* entries = nullptr;
};

// File mode's sink: address entries to one file, sysop entries to another
// (none without a sysop index or user list).
class EntryFileSink : public EntrySink {
 public:
  EntryFileSink(OutputStream* addresses, OutputStream* sysops)
      : addresses_(addresses), sysops_(sysops) {}
  bool addSysop(const FidoAddress& address, uint32_t dataOffset, uint8_t sysDup,
                std::string_view name) override;
  bool addAddress(const FidoAddress& address, uint32_t dataOffset) override;

 private:
  OutputStream* addresses_;
  OutputStream* sysops_;
};

void encodeAddressEntry(uint8_t* out, const FidoAddress& address, uint32_t dataOffset);
// name: at most 41 characters (longer names are cut).
void encodeSysopEntry(uint8_t* out, uint32_t dataOffset, const FidoAddress& address,
                      const char* name, uint8_t sysDup);
void encodeSysopEntry(uint8_t* out, uint32_t dataOffset, const FidoAddress& address,
                      std::string_view name, uint8_t sysDup);

}  // namespace korvane
