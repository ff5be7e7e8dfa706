// Reading Version 7+ (dtp_format.h): the link of a data record, the DTP
// record it names, and the line's fields.
//
// As the Version 7 reader does, everything is read with plain reads at
// offsets taken from the files, and every offset and length is checked
// against the size the file had when it was opened before it is used: a
// damaged or hostile DTP gives a fault naming its file and place, never a
// read outside the file. The walk of the whole file behind --check is in
// dtp_check.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "compile/v7_format.h"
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
  void readAhead(std::size_t pieces, std::size_t pieceSize) { file_.readAhead(pieces, pieceSize); }
  // False after an open that could not open the file at all (rather than
  // finding its header damaged).
  bool isOpen() const { return file_.isOpen(); }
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
  // The unpacked texts (upper case, blanks for what the packing drops),
  // the system name without the "-R-" of a redirected entry.
  std::string systemName;
  std::string sysopName;
  std::string location;
  bool linked = false;  // the packed text carries the 8 digits
  uint32_t dtpOffset = 0;

  bool point() const { return (nodeFlags & kV7FlagPoint) != 0; }
};

// The data record at offset, read through its header and packed text;
// false with error when it does not fit the file or its texts do not fit
// its packed words.
bool readV7PlusData(V7InputFile& data, uint32_t offset, V7PlusData& out, std::string& error);

// The fields of a DTP line: the list's own case, the flags whole; a field
// the writer made a blank is empty again.
struct DtpLineFields {
  std::string_view keyword, number, systemName, location, sysopName, phone, baud, flags;
};
DtpLineFields splitDtpLine(std::string_view line);

// "" when line can be the DTP line of the entry whose data record holds
// address and the three texts (as V7PlusData has them), else what differs:
// the line's number field is the entry's (the point's, the node's, or a
// coordinator's net or zone), and its system name, location and sysop
// name pack to the record's texts, cut as the line cuts them. The texts of
// a record with a link are never cut (the link is only given where they
// fit); those of one without may be (textsCut), and are then compared as
// far as both go.
std::string dtpLineMismatch(std::string_view line, const FidoAddress& address,
                            std::string_view systemName, std::string_view sysopName,
                            std::string_view location, bool textsCut = false);

// korvane-lookup's question: the list's own line of a record it found.
class V7PlusLookup {
 public:
  // Opens the data file for its own reads; NODEX.DTP is opened when a
  // record first links to it, so that a DTP no record uses is never read.
  // False with error().
  bool open(const std::string& dataPath, const std::string& dtpPath);
  // For the record r of the data file: Found with its DTP record; Absent
  // when its data record has no link (the reader shows its Version 7 data);
  // Fault with error() when the DTP cannot be read there, or when what
  // this reader finds is not r's (the data file read here, or the DTP, is
  // of another compilation than the one r came from). cannotOpen() tells a
  // DTP that could not be opened at all.
  V7Answer find(const V7Record& r, DtpRecord& out);
  bool cannotOpen() const { return cannotOpen_; }
  const std::string& error() const { return error_; }

 private:
  V7InputFile data_;
  std::string dtpPath_;
  DtpReader dtp_;
  bool dtpOpen_ = false;
  bool cannotOpen_ = false;
  std::string error_;
};

}  // namespace korvane
