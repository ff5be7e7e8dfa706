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
class BinkdNodesWriter;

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

// One compiled entry as Version 7+ keeps it beside its data record: the
// whole line, and what the links between the entries are made of.
struct EntryLine {
  FidoAddress address;
  uint32_t dataOffset = 0;  // where its data record is about to go
  int level = 0;            // the entry's level (a point's is plain)
  int16_t region = 0;       // as the address context has them
  int16_t hub = 0;
  std::string_view line;    // the data line, without its line end
  std::string_view sysopName;  // fields of the line
  std::string_view phone;
};

// Where the lines of the compiled entries go (index/dtp_output.h).
class EntryLineSink {
 public:
  // The room a data record needs after its end for the link to its line.
  static constexpr std::size_t kLinkRoom = 12;

  virtual ~EntryLineSink() = default;
  // Keeps the entry's line; record: its data record as built, length bytes
  // with kLinkRoom more after them, which gets the link to the line when
  // its texts leave room for it. Returns the record's length then, or 0
  // when the line could not be written (a full disk).
  [[nodiscard]] virtual std::size_t add(const EntryLine& entry, uint8_t* record,
                                        std::size_t length) = 0;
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
  // V7Plus: where the lines of the entries go; none without it.
  EntryLineSink* lines = nullptr;
  // BinkdNodes: the node lines of the entries that binkp reaches.
  BinkdNodesWriter* binkdNodes = nullptr;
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
