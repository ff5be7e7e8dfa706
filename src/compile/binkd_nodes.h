// binkd "node" lines for the entries of a compilation that binkp reaches,
// e.g. "node 2:5020/1042@fidonet f1042.example.org:24555".
//
// An entry gets a line when it has the IBN flag, is neither down nor held,
// has an address of real parts (no part below 0, zone not 0) and binkp has
// a host for it (internet_flags.h: IBN's host, else INA's, else the system
// name when that is a domain name or an IPv4 address). The port is written
// only when the flags give it; binkd uses its own default (24554)
// otherwise. Points are included. A host is written only after its syntax
// was checked, so that binkd can never take part of it for a password or
// a second field: a bad one leaves the entry out and is counted.
//
// The file: one comment line, then the node lines in compile order. An
// address that comes twice (two lists, or a list that repeats it) gets
// one line, that of the entry compiled last, which is the one the
// address index keeps too. binkd takes the later of two definitions of a
// node, so the operator's own node lines go after the include.
//
// Writing, as the other outputs: the lines go to FILE + ".$$$" (made
// afresh: a leftover or a link under that name is removed, never written
// through) as they come; finish() drops the lines of repeated addresses
// (through FILE + ".$$1"), syncs the file and renames it over FILE (a link
// under FILE is replaced, never followed). FILE's directory is opened once
// and every file is an entry of that very directory. Memory: twelve bytes
// per line written (its address and number), nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/platform.h"
#include "common/stream.h"
#include "compile/address_context.h"
#include "config/binkd_domain.h"  // isBinkdDomain, for the callers

namespace korvane {

// What binkd needs of one compiled entry.
struct BinkdEntry {
  FidoAddress address;  // zone:net/node.point as compiled
  KeywordKind kind = KeywordKind::Plain;  // Down and Hold entries get no line
  std::string_view systemName;
  std::string_view flags;  // the flag list in force
};

enum class BinkdVerdict : uint8_t {
  kWritten,
  kNoBinkp,      // no IBN flag
  kExcluded,     // down or held
  kBadAddress,   // a part below 0, or zone 0
  kNoHost,       // binkp without any host
  kBadHost,      // the host in force is malformed
};

struct BinkdNode {
  BinkdVerdict verdict = BinkdVerdict::kNoBinkp;
  std::string line;  // the node line without line end, for kWritten
};

// The line of one entry. domain: "" writes the address without "@domain"
// (binkd then takes its first domain).
BinkdNode binkdNodeFor(const BinkdEntry& entry, std::string_view domain);

struct BinkdNodeCounts {
  uint32_t written = 0;     // lines in the file
  uint32_t repeated = 0;    // lines dropped for an address that came again
  uint32_t noHost = 0;
  uint32_t badHosts = 0;
  uint32_t badAddresses = 0;
  uint32_t excluded = 0;    // down or held
};

// Why the file could not be written; the caller says it. %s the name.
enum class BinkdNodesError : uint8_t {
  kNone,
  kCannotOpen,    // the temporary file (or the second one) cannot be made
  kDiskFull,      // a write, the sync or the close failed
  kCannotRename,  // the finished file cannot take FILE's place
};

struct [[nodiscard]] BinkdNodesStatus {
  BinkdNodesError error = BinkdNodesError::kNone;
  std::string path;     // the file of the failure
  int systemError = 0;  // errno of the failed call

  bool ok() const { return error == BinkdNodesError::kNone; }
};

class BinkdNodesWriter {
 public:
  // path: FILE of the keyword; domain as for binkdNodeFor.
  BinkdNodesWriter(std::string path, std::string domain);
  ~BinkdNodesWriter();  // an unfinished file is removed
  BinkdNodesWriter(const BinkdNodesWriter&) = delete;
  BinkdNodesWriter& operator=(const BinkdNodesWriter&) = delete;

  // Makes FILE + ".$$$" and writes the comment line.
  BinkdNodesStatus open();
  // One compiled entry; a failed write is kept and reported by finish().
  void add(const BinkdEntry& entry);
  // Drops repeated addresses, syncs and renames. On a failure nothing of
  // FILE changes and the temporary files are gone.
  BinkdNodesStatus finish();
  // Removes the temporary file (a compilation that did not complete).
  void abandon();

  const BinkdNodeCounts& counts() const { return counts_; }
  std::string temporaryName() const { return path_ + ".$$$"; }
  std::string secondTemporaryName() const { return path_ + ".$$1"; }

 private:
  struct Written {  // twelve bytes: the address and the line's number
    uint32_t zoneNet;
    uint32_t nodePoint;
    uint32_t number;
  };
  BinkdNodesStatus dropRepeated(const std::vector<uint32_t>& dropped);
  BinkdNodesStatus fail(BinkdNodesError error, const std::string& path, int systemError);

  std::string path_;
  std::string domain_;
  std::unique_ptr<Directory> directory_;  // FILE's, while the file is written
  std::string name_;                      // FILE's name in it
  std::unique_ptr<OutputStream> out_;
  std::vector<Written> written_;
  BinkdNodeCounts counts_;
  bool failed_ = false;
};

}  // namespace korvane
