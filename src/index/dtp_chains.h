// The links of the Version 7+ DTP records (dtp_format.h): which entry
// follows which, as the compiled entries give them.
//
// All chains run in address order (zone, net, node, point as unsigned
// numbers; entries of one address by their data offset), and a link is the
// NODEX.DAT offset of the next entry:
//   - same sysop: the entries whose sysop names (as the sysop index has
//     them, "Public, John Q", cut to 40 characters) are equal with "A" to
//     "Z" folded; an entry without a sysop name is in no chain;
//   - same phone: the entries with the same phone field of the list, when
//     it is a number: it begins with a digit and holds one that is not 0
//     ("-Unpublished-" and the "000-000-0000" of internet-only systems are
//     in no chain), at most 31 characters;
//   - the numbers: the entry's place (0-based) in its sysop's and its
//     phone's chain, 255 for the 256th and later; 0 outside a chain;
//   - uplink and downlinks: a point's uplink is its node (z:n/f); a plain
//     node's its hub (z:n/h) when it is under one, else its net's
//     coordinator (z:n/0: a host, or the region or zone whose own net it
//     is); a hub's its net's coordinator; a host's its region (z:r/0), or
//     its zone (z:z/0) when the region is the zone's own; a region's its
//     zone. The uplink is the entry of that address that the address index
//     keeps (the one compiled last); an entry whose uplink was not compiled,
//     and a zone, is a top entry;
//   - same level: the next entry of the same uplink, the top entries
//     counting as the downlinks of one uplink; an entry's downlinks are
//     counted (65,535 at most) and its first is linked; the top block
//     counts the top entries and links the first.
// Walking from the top block along the same-level links and into every
// entry's downlinks visits every compiled entry exactly once.
//
// Memory mode computes everything with computeDtpChains, from one
// ChainEntry per compiled entry. File mode gets the same links in bounded
// memory from sorted record files (dtp_file_chains.h): ChainRecord is the
// fixed-size form of a ChainEntry, sorted by the orders below, and
// ChainRunWalker turns one sorted pass into links while holding one
// record; both modes walk their runs with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/entry_level.h"
#include "index/dtp_format.h"

namespace korvane {

// One compiled entry, as the chains see it.
struct ChainEntry {
  FidoAddress address;
  uint32_t dataOffset = 0;
  int level = kLevelPlain;  // the entry's level (a point's is plain)
  int16_t region = 0;       // as the address context had them
  int16_t hub = 0;
  std::string_view sysop;   // chainSysopKey of the sysop field
  std::string_view phone;   // chainPhoneKey of the phone field

  bool point() const { return address.point != 0; }
};

inline constexpr std::size_t kChainSysopField = 42;  // 41 characters and NUL
inline constexpr std::size_t kChainPhoneField = 32;  // 31 characters and NUL

// The sysop name as the chains compare it (makeSysopName's form).
std::string chainSysopKey(std::string_view sysopField);
// The phone field when it takes part in phone chains, else "".
std::string_view chainPhoneKey(std::string_view phoneField);

// The address of the entry's uplink, none for a zone (and for an entry
// that would be its own uplink).
std::optional<FidoAddress> uplinkAddress(const ChainEntry& entry);

struct DtpChains {
  DtpTop top;
  std::vector<DtpLinks> links;  // one per entry, in the order given
};

// Every link of every entry (region, hub and nodeLinks from the entries).
DtpChains computeDtpChains(std::span<const ChainEntry> entries);

// ---- File mode's pieces ------------------------------------------------------

// A ChainEntry on disk, 107 bytes, little-endian:
//    0  8  address                      (compareChainByAddress sorts here)
//    8  4  data offset
//   12  4  DTP offset of the entry's record
//   16  1  level
//   17  2  region
//   19  2  hub
//   21  8  uplink address, all FFFF when none
//   29  4  uplink's data offset once resolved, FFFFFFFF for a top entry
//   33 42  sysop key, NUL-terminated
//   75 32  phone key, NUL-terminated
inline constexpr std::size_t kChainRecordSize = 107;

struct ChainRecord {
  ChainEntry entry;
  uint32_t dtpOffset = 0;
  std::optional<FidoAddress> uplink;
  uint32_t uplinkData = kDtpNoLink;
  std::string sysop;  // the storage of entry.sysop and entry.phone
  std::string phone;
};

void encodeChainRecord(const ChainEntry& entry, uint32_t dtpOffset, uint8_t* out);
// entry.sysop and entry.phone point into out.sysop and out.phone.
void decodeChainRecord(const uint8_t* in, ChainRecord& out);
// Sets the resolved uplink of an encoded record.
void setChainUplinkData(uint8_t* record, uint32_t uplinkData);

// The orders of the passes, each ending in address order, then data
// offset: by address; by uplink address; by resolved uplink; by sysop key
// ("A" to "Z" folded); by phone key.
int compareChainByAddress(const uint8_t* a, const uint8_t* b);
int compareChainByUplink(const uint8_t* a, const uint8_t* b);
int compareChainByUplinkData(const uint8_t* a, const uint8_t* b);
int compareChainBySysop(const uint8_t* a, const uint8_t* b);
int compareChainByPhone(const uint8_t* a, const uint8_t* b);

// One pass over entries sorted into runs (a run: the entries of one sysop,
// one phone or one uplink, in address order). Holding only the entry
// before, it tells every entry its successor in the run and its number,
// and every run its size and first entry.
class ChainRunWalker {
 public:
  struct Step {
    uint32_t entry;     // the caller's name for the entry (an index, a DTP offset)
    uint32_t next;      // the data offset of the next entry of the run, or kDtpNoLink
    uint32_t number;    // 0-based place in the run
  };
  struct Run {
    uint32_t firstEntry;
    uint32_t firstData;
    uint32_t count;
  };
  using StepSink = std::function<void(const Step&)>;
  using RunSink = std::function<void(const Run&)>;

  ChainRunWalker(StepSink steps, RunSink runs) : steps_(std::move(steps)), runs_(std::move(runs)) {}
  // sameRun: the entry belongs to the run of the one added before.
  void add(uint32_t entry, uint32_t dataOffset, bool sameRun);
  // Ends the last run.
  void finish();

 private:
  void closeHeldRun();
  StepSink steps_;
  RunSink runs_;
  bool held_ = false;
  uint32_t heldEntry_ = 0;
  uint32_t number_ = 0;
  Run run_{};
};

}  // namespace korvane
