// Reading Version 7+ (dtp_format.h): the link of a data record, the DTP
// record it names, and a whole walk of NODEX.DTP with every link checked.
//
// As the Version 7 reader does, everything is read with plain reads at
// offsets taken from the files, and every offset and length is checked
// against the size the file had when it was opened before it is used: a
// damaged or hostile DTP gives a fault naming its file and place, never a
// read outside the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "index/dtp_format.h"
#include "index/v7_reader.h"

namespace korvane {

// One DTP record, decoded.
struct DtpRecord {
  uint32_t offset = 0;
  uint32_t size = 0;
  DtpLinks links;
  std::string line;  // without its NUL
};

class DtpReader {
 public:
  // Opens the file and checks its header (control block and top block);
  // false with error().
  bool open(const std::string& path);
  const DtpTop& top() const { return top_; }
  // The record at offset; point: the data record has the point bit (its
  // record has no node link block). False with error() when it does not
  // fit the file or its line is not 1 to 1,023 bytes ending in its one NUL.
  bool read(uint32_t offset, bool point, DtpRecord& out);
  uint64_t size() const { return file_.size(); }
  const std::string& path() const { return file_.path(); }
  const std::string& error() const { return error_.empty() ? file_.error() : error_; }

 private:
  bool fail(std::string what);
  V7InputFile file_;
  DtpTop top_;
  std::string error_;
};

// What a data record says for Version 7+.
struct V7PlusData {
  uint32_t offset = 0;
  uint32_t length = 0;  // of the whole record
  FidoAddress address;
  uint16_t nodeFlags = 0;
  std::string sysopName;  // unpacked (upper case, blanks for underscores)
  bool linked = false;    // the packed text carries the 8 digits
  uint32_t dtpOffset = 0;

  bool point() const { return (nodeFlags & 0x1000) != 0; }
};

// The data record at offset, read through its header and packed text;
// false with error when it does not fit the file.
bool readV7PlusData(V7InputFile& data, uint32_t offset, V7PlusData& out, std::string& error);

// The fields of a DTP line as korvane-lookup shows them: the list's own
// case, the flags whole; a field the writer made a blank is empty again.
struct DtpLineFields {
  std::string_view keyword, number, systemName, location, sysopName, phone, baud, flags;
};
DtpLineFields splitDtpLine(std::string_view line);

// korvane-lookup's question: the list's own line of an entry.
class V7PlusLookup {
 public:
  bool open(const std::string& dataPath, const std::string& dtpPath);
  // Found with the record; Absent when the data record has no link (the
  // reader shows its Version 7 data); Fault with error().
  V7Answer find(uint32_t dataOffset, DtpRecord& out);
  const std::string& error() const { return error_; }

 private:
  V7InputFile data_;
  DtpReader dtp_;
  std::string error_;
};

// Walks the data file and every DTP record its links name, and checks the
// records and every link (dtp_chains.h): each names the start of a data
// record; chains of one sysop and one phone run forward in address order
// and number their entries; the line belongs to its entry (its number
// field is the node's, the point's or, for a coordinator, the net's);
// from the top block every entry is reached exactly once, each with as
// many downlinks as its node link block counts. A file that cannot be
// opened is a fault.
V7CheckReport checkDtpFile(const std::string& dataPath, const std::string& dtpPath);

}  // namespace korvane
