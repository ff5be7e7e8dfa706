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

#include "common/address.h"
#include "common/stream.h"

namespace korvane {

class EntryStore;
struct OverrideTables;

inline constexpr std::size_t kAddressEntrySize = 12;
inline constexpr std::size_t kSysopEntrySize = 55;
inline constexpr std::size_t kSysopNameField = 42;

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
  OutputStream* sysopEntryFile = nullptr;   // file mode, sysop index or user list
  OutputStream* addressEntryFile = nullptr; // file mode
  EntryStore* store = nullptr;              // memory mode

  bool memoryMode() const { return store != nullptr; }
};

void encodeAddressEntry(uint8_t* out, const FidoAddress& address, uint32_t dataOffset);
// name: at most 41 characters (longer names are cut).
void encodeSysopEntry(uint8_t* out, uint32_t dataOffset, const FidoAddress& address,
                      const char* name, uint8_t sysDup);

}  // namespace korvane
