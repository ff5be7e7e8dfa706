// Reads one input list and compiles every entry that survives the filters
// into a data record and its index entries, with the listings, the comment
// lines and the export lines on the way.
//
// A data line takes four steps: parse (the line into the fields of an
// entry), decide (the filters; a dialable phone, a null phone or the route
// of the coordinator), build (the record input: the overrides, the phone
// translation and cost, the flag word, the modem type) and emit (the data
// record, the index entries, the listing line, the export line, the
// counters). Parse and decide are pure; emit is where the side effects are.
//
// The reader neither runs the list's commands nor opens or finishes its
// exports; index/list_compile.h does, around the reader:
//   auto reader = makeNodelistReader(config.global, list, run, context, compileDef);
//   Result prepared = reader->prepare();  // override tables, listings
//   ... BeforeCompile, export start ...
//   ListRead read = reader->read(verifyCrc);  // the list file, line by line
//   ... a failure goes up to the compile driver; else export finishing,
//   CRC verdict, AfterCompile ...
//   reader->close();                  // listings, override tables
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "compile/address_context.h"
#include "compile/compile_context.h"
#include "config/config_types.h"
#include "config/run_plan.h"
#include "run/failures.h"

namespace korvane {

// ---- Parse ------------------------------------------------------------------

// The fields of one data line: keyword, number, system name, location,
// sysop name, phone, baud and the flag list (everything after the seventh
// comma, commas included). A missing field is empty. The texts are views
// into the line.
struct NodelistEntry {
  KeywordKind kind = KeywordKind::Plain;  // from the keyword, upper-cased
  int level = kLevelPlain;  // the keyword's, except that a Node line's entry is plain
  int16_t number = 0;                     // low 16 bits; 0 drops the line
  std::string_view numberField;           // the address of Boss and Node lines
  std::string_view systemName;
  std::string_view location;
  std::string_view sysopName;  // words joined by underscores
  std::string_view phone;
  uint32_t baud = 0;
  std::string_view flags;
};

// line: a data line without its line end.
NodelistEntry parseEntry(std::string_view line);

// The keyword as the listings show it: upper-cased, empty for plain, Pvt
// and Hold entries.
const char* listingKeyword(KeywordKind kind);

// "John_Q_Public" becomes "Public, John Q": the part after the last
// underscore first, the name cut to 40 characters before. out: at least
// kSysopNameField bytes; the result has at most 41 characters, and its
// length is returned.
std::size_t makeSysopName(std::string_view field, char* out);

// ---- Decide -----------------------------------------------------------------

// Entries under a Boss or Node line are not listed.
inline bool listedUnder(const AddressContext& address) {
  return address.previousLevel != kLevelNode && address.previousLevel != kLevelBoss;
}

// IncAddr and ExcAddr of the Version7 block and of the list, and the
// list's IncCoord level.
struct EntryFilters {
  const NodeOverrides* compileLevel = nullptr;
  const NodeOverrides* listLevel = nullptr;
  int incCoord = 0;

  bool any() const;
};

// True when the entry is kept out of the database: a filter rejects its
// address (its region as alternate net, its hub as alternate node) and its
// level is below IncCoord. A rejected coordinator at or above it stays.
bool excludedByFilters(const EntryFilters& filters, const AddressContext& address, int level);

// The dialling data of the last coordinator line, for the entries
// redirected to it. Empty (no dial string) before the first coordinator and
// after every Boss and Node line.
struct CoordinatorRoute {
  std::string dialString;
  uint16_t nodeFlags = 0;
  uint32_t baud = 300;
  uint8_t modemType = 0;
  uint16_t callCost = 0;
  uint16_t messageFee = 0;
  const PasswordOverride* password = nullptr;
};

// The overrides for an entry's exact address, the list's before the
// Version7 block's; nullptr where there is none.
struct EntryOverrides {
  const NodeFlagsOverride* nodeFlags = nullptr;
  const PhoneOverride* phone = nullptr;
  const PasswordOverride* password = nullptr;
  const CostOverride* cost = nullptr;
  const FlagsOverride* flags = nullptr;
};

enum class Dialling { OwnPhone, NullPhone, Redirected };

// The phone in force: the Phone override's, else the entry's.
std::string_view phoneOf(const NodelistEntry& entry, const EntryOverrides& overrides);

// An entry dials its own phone when that begins with a digit and the entry
// is not held (a Phone override makes a held entry dialable). Otherwise it
// has a null phone when redirection is off, it is a point, it or the route
// has a password, the route is empty or it is a coordinator; every other
// entry is redirected to the route.
Dialling chooseDialling(const NodelistEntry& entry, const AddressContext& address,
                        const EntryOverrides& overrides, const CoordinatorRoute& route,
                        bool noRedir);

// ---- The reader -------------------------------------------------------------

// The CRC verdict of a list read to its end.
struct ListCrc {
  bool header = false;   // the list began with a header line ";A ... :"
  bool checked = false;  // it had one and its CRC was to be verified
  uint16_t actual = 0;
  uint16_t expected = 0;

  bool matches() const { return !checked || actual == expected; }
};

// What reading a list gave: its CRC verdict, or the first failure, after
// which nothing more of the list was read. The reader tells nothing of it;
// the compile driver does. A full disk or a break leaves the data file cut
// to nothing. The failures: the list cannot be opened
// (Failure::kListCannotOpen) or read (kListCannotRead), it has a header
// line alone (kListEmpty), the entries or the sysop entries cannot be
// written (kEntriesDiskFull, kSysopEntriesDiskFull), an export cannot be
// written (kExportNotWritten), a user break (kUserBreak).
struct [[nodiscard]] ListRead {
  ListCrc crc;
  Result failure;

  bool ok() const { return failure.ok(); }
  // Keeps the first failure: a later one is dropped.
  void fail(Result later) { failure.update(std::move(later)); }
};

// One list, read in three steps; the steps in between belong to the caller.
class NodelistReader {
 public:
  virtual ~NodelistReader() = default;

  // Builds the list's override tables and opens its listings
  // (Failure::kCannotOpen when a listing cannot be opened).
  virtual Result prepare() = 0;
  // Reads the list to its end (or its 0x1A) into records, index entries,
  // listing and export lines, or up to the first failure (a list that
  // cannot be opened or read, or has only a header; a full disk; a user
  // break). verifyCrc: the header's CRC is to be checked (not after
  // nodediffs were applied in this run).
  virtual ListRead read(bool verifyCrc) = 0;
  // Closes the listings and releases the override tables.
  virtual void close() = 0;
};

// The reader of the list; the arguments outlive it.
std::unique_ptr<NodelistReader> makeNodelistReader(const GlobalConfig& global,
                                                   const ListDef& list, ListRun& run,
                                                   CompileContext& context,
                                                   const CompileDef& compileDef);

}  // namespace korvane
