// Version 7+: the whole nodelist line of every entry, for the readers that
// ask for it, in NODEX.DTP beside the data file NODEX.DAT, and the link to
// it in the data record. A Version 7 reader that knows nothing of it reads
// the database as before.
//
// The link: a data record's packed text carries, right after the location,
// exactly 8 upper-case hexadecimal digits (leading zeros kept): the offset
// in NODEX.DTP of the entry's DTP record. The length fields of system name,
// sysop name and location stay as they are; only the packed text and its
// packed length grow, so a reader that cuts the texts by their lengths
// never sees the digits. An entry whose system name, sysop name and
// location with the 8 digits would pass 159 characters gets no link (a
// reader unpacks the whole text into 160 bytes); the readers then use its
// Version 7 data.
//
// NODEX.DTP, all numbers little-endian:
//    0  2  size of the control block: 5
//    2  1  version: 0
//    3  1  size of the entry link block: 18
//    4  1  size of the node link block: 6
//    5  2  top link block: number of top entries
//    7  4                  NODEX.DAT offset of the first of them (FFFFFFFF none)
//   11     the DTP records, one per compiled entry, in compile order
//
// A DTP record:
//    0  2  region of the entry, 0 when none
//    2  2  hub of the entry, 0 when none
//    4  4  NODEX.DAT offset of the next entry of the same sysop
//    8  4                      ... of the same phone
//   12  4                      ... of the same level (the next downlink of
//                              the same uplink; the top entries count as
//                              the downlinks of one uplink)
//   16  1  the entry's number among the entries of its sysop (0-based)
//   17  1                      ... among the entries of its phone
//          (the node link block, exactly when the data record's node flags
//          lack the point bit 0x1000:)
//   18  2  number of downlinks
//   20  4  NODEX.DAT offset of the first downlink (FFFFFFFF none)
//   ..  2  length of the line, its NUL included: 1 to 1,023
//   ..     the line, keyword through flags, without the line end, then NUL
// Links are FFFFFFFF where there is none; dtp_chains.h says what they are.
//
// The line is the list's, cut for the readers: the keyword, system name,
// location and sysop name to 9, 33, 29 and 25 bytes (a reader copies them
// into fields of 10, 34, 30 and 26 bytes); an empty field after the keyword
// becomes one blank and a missing one of the first seven is added as one
// (a reader splits the line with strtok, which merges empty fields); an
// empty keyword stays empty; the line ends at 1,022 bytes (a reader reads
// it into 1,024).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/stream.h"
#include "compile/data_record.h"

namespace korvane {

inline constexpr std::size_t kDtpControlSize = 5;
inline constexpr uint8_t kDtpVersion = 0;
inline constexpr std::size_t kDtpEntryLinkSize = 18;
inline constexpr std::size_t kDtpNodeLinkSize = 6;
inline constexpr std::size_t kDtpTopLinkSize = 6;
inline constexpr std::size_t kDtpHeaderSize = kDtpControlSize + kDtpTopLinkSize;  // 11
inline constexpr uint32_t kDtpNoLink = 0xFFFFFFFF;
inline constexpr std::size_t kDtpMaxLineLength = 1023;  // the NUL included
inline constexpr std::size_t kDtpMaxRecordSize =
    kDtpEntryLinkSize + kDtpNodeLinkSize + 2 + kDtpMaxLineLength;

inline constexpr std::size_t kDtpKeywordField = 9;
inline constexpr std::size_t kDtpSystemField = 33;
inline constexpr std::size_t kDtpLocationField = 29;
inline constexpr std::size_t kDtpSysopField = 25;

inline constexpr std::size_t kV7PlusDigits = 8;

struct DtpTop {
  uint16_t count = 0;
  uint32_t first = kDtpNoLink;
};

// The links of one DTP record.
struct DtpLinks {
  uint16_t region = 0;
  uint16_t hub = 0;
  uint32_t nextSysop = kDtpNoLink;
  uint32_t nextPhone = kDtpNoLink;
  uint32_t nextSameLevel = kDtpNoLink;
  uint8_t sysopNumber = 0;
  uint8_t phoneNumber = 0;
  bool nodeLinks = true;  // false for a point: no node link block
  uint16_t downlinks = 0;
  uint32_t firstDownlink = kDtpNoLink;

  bool operator==(const DtpLinks&) const = default;
};

// The 11 bytes at the start of the file.
void encodeDtpHeader(const DtpTop& top, uint8_t* out);

// The line as the DTP keeps it (see the top of this file), without NUL.
// line: a data line of the list without its line end.
std::string dtpLine(std::string_view line);

// The size of a record with a line of lineLength bytes (without NUL).
inline std::size_t dtpRecordSize(bool nodeLinks, std::size_t lineLength) {
  return kDtpEntryLinkSize + (nodeLinks ? kDtpNodeLinkSize : 0) + 2 + lineLength + 1;
}

// Encodes the links alone (18 or 24 bytes) at out; returns their size.
std::size_t encodeDtpLinks(const DtpLinks& links, uint8_t* out);
// Encodes a record at out (at least kDtpMaxRecordSize bytes); returns its
// size. line: what dtpLine gave (at most 1,022 bytes).
std::size_t encodeDtpRecord(const DtpLinks& links, std::string_view line, uint8_t* out);

// True when the texts with the 8 digits fit the 159 characters a reader
// unpacks.
inline bool v7PlusLinkFits(std::size_t textLength) {
  return textLength + kV7PlusDigits <= kMaxPackedCharacters;
}

// Adds the link to a data record built by buildDataRecord (record holds
// length bytes and has room for 12 more): the packed text is repacked with
// the 8 digits after the location and the packed length grows. Returns
// the new length, or length unchanged when the link does not fit.
std::size_t addV7PlusLink(uint8_t* record, std::size_t length, uint32_t dtpOffset);

// The link of a data record, from its whole unpacked text (every word, as
// unpackText gives it) and the three text lengths added up: the 8 digits
// after them. False when they are not 8 upper-case hexadecimal digits.
bool v7PlusLinkOf(std::string_view unpacked, std::size_t textLength, uint32_t& dtpOffset);

// Writes NODEX.DTP while the lists are compiled: the header with an empty
// top block, then one record per entry with its region and hub and no
// chains yet (dtp_chains.h fills them afterwards). The stream keeps the
// first failed write (OutputStream); a file that would pass 4 GiB fails
// as a full disk does.
class DtpFileWriter {
 public:
  explicit DtpFileWriter(OutputStream& out) : out_(out) {}

  // The header; false when the write failed.
  bool start();
  // One entry's record; offset is where it starts. False when the write
  // failed or the file would pass 4 GiB. line: the list's data line.
  bool append(uint16_t region, uint16_t hub, bool point, std::string_view line,
              uint32_t& offset);
  uint64_t size() const { return size_; }

 private:
  OutputStream& out_;
  uint64_t size_ = 0;
  uint8_t record_[kDtpMaxRecordSize] = {};
};

// The second pass: copies a DTP file written by DtpFileWriter to out with
// the top block and every record's links replaced by those that next()
// gives, record after record in file order. next(links) returns false when
// there are no more. Both streams are positioned at their start.
enum class DtpRewriteError : uint8_t {
  kNone,
  kCannotRead,  // in ended inside a record, or a read failed
  kMismatch,    // a record and its links disagree (node link block, count)
  kDiskFull,    // a write failed
};
template <typename NextLinks>
DtpRewriteError rewriteDtpLinks(InputStream& in, OutputStream& out, const DtpTop& top,
                                NextLinks&& next);

// The same in place: the file at path is read and its links written over
// as it is read (the records keep their sizes), so the first pass needs no
// second file. A failure leaves the file with the links of the records
// before it.
DtpRewriteError rewriteDtpInPlace(const std::string& path, const DtpTop& top,
                                  const std::function<bool(DtpLinks&)>& next);

// ---- implementation of the template -----------------------------------------

namespace dtp_detail {
DtpRewriteError copyHeader(InputStream& in, OutputStream& out, const DtpTop& top);
// 1: one record copied; 0: the end of the file; negative: -error.
int copyRecord(InputStream& in, OutputStream& out, const DtpLinks& links);
bool atEnd(InputStream& in);
}  // namespace dtp_detail

template <typename NextLinks>
DtpRewriteError rewriteDtpLinks(InputStream& in, OutputStream& out, const DtpTop& top,
                                NextLinks&& next) {
  DtpRewriteError error = dtp_detail::copyHeader(in, out, top);
  if (error != DtpRewriteError::kNone) return error;
  DtpLinks links;
  while (next(links)) {
    const int copied = dtp_detail::copyRecord(in, out, links);
    if (copied == 0) return DtpRewriteError::kMismatch;  // more links than records
    if (copied < 0) return static_cast<DtpRewriteError>(-copied);
  }
  if (!dtp_detail::atEnd(in)) return DtpRewriteError::kMismatch;  // records left over
  return out.flush() ? DtpRewriteError::kNone : DtpRewriteError::kDiskFull;
}

}  // namespace korvane
