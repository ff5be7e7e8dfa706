// The Version 7+ formats; the layouts are at the top of the header.
#include "index/dtp_format.h"

#include <cstring>

#include "common/encoding.h"
#include "common/platform.h"
#include "compile/data_record.h"

namespace korvane {

namespace {

// Encodes DTP headers, links and records, puts a record's offset into the packed text of its data
// record, and later replaces the links of a finished file. DtpFileWriter lays the records down
// first, with region and hub but no chains, and gives out the offsets that addV7PlusLink stores.
// The rewrite then goes through the file once more and changes the header and link blocks alone.
// This works because a record keeps its size, which depends on its line and on whether it has a
// node link block, so both passes must agree on the latter.
constexpr std::size_t kFieldsBeforeFlags = 7;
constexpr std::size_t kMaxLine = kDtpMaxLineLength - 1;  // without the NUL
using Layout = V7RecordLayout;

// How many bytes each of the seven fields before the flags may keep; 0
// means no limit.
constexpr std::size_t kFieldLimit[kFieldsBeforeFlags] = {
    kDtpKeywordField, 0, kDtpSystemField, kDtpLocationField, kDtpSysopField, 0, 0};

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

void encodeDtpHeader(const DtpTop& top, uint8_t* out) {
  putU16(out, kDtpControlSize);
  putU8(out + 2, kDtpVersion);
  putU8(out + 3, kDtpEntryLinkSize);
  putU8(out + 4, kDtpNodeLinkSize);
  putU16(out + 5, top.count);
  putU32(out + 7, top.first);
}

// Rebuilds the line from its first seven fields and appends the flag list unchanged. The line
// ",12,Name" becomes ",12,Name, , , , ": the empty keyword stays empty, the four missing fields
// become blanks, and no seventh comma is added.
std::string dtpLine(std::string_view line) {
  // An embedded NUL would end the line early for a reader of C strings, so the text stops there.
  line = line.substr(0, line.find('\0'));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The seven fields before the flags, each ended by its comma; after the
  // seventh comma, the flag list.
  std::string_view fields[kFieldsBeforeFlags];
  std::size_t present = 0;
  bool flagsFollow = true;
  // A last field without a comma still counts in present. After the loop flagsFollow is true
  // exactly when a seventh comma was found, and line then holds what follows it.
  for (; present < kFieldsBeforeFlags && flagsFollow; ++present) {
    const std::size_t comma = line.find(',');
    fields[present] = line.substr(0, comma);
    flagsFollow = comma != std::string_view::npos;
    line = flagsFollow ? line.substr(comma + 1) : std::string_view();
  }
  std::string out;
  out.reserve(line.size() + 128);
  for (std::size_t k = 0; k < kFieldsBeforeFlags; ++k) {
    std::string_view field = k < present ? fields[k] : std::string_view();
    // Cut before the test for empty, and by bytes, not characters.
    if (kFieldLimit[k] != 0) field = field.substr(0, kFieldLimit[k]);
    if (k > 0) out += ',';
    if (k > 0 && field.empty()) {
      out += ' ';
    } else {
      out += field;
    }
  }
  if (flagsFollow) {
    out += ',';
    out += line;
  }
  // The cut falls on the end of the flag list when the fields are of usual length, and leaves room
  // for the NUL within kDtpMaxLineLength.
  if (out.size() > kMaxLine) out.resize(kMaxLine);
  return out;
}

std::size_t encodeDtpLinks(const DtpLinks& links, uint8_t* out) {
  putU16(out, links.region);
  putU16(out + 2, links.hub);
  putU32(out + 4, links.nextSysop);
  putU32(out + 8, links.nextPhone);
  putU32(out + 12, links.nextSameLevel);
  putU8(out + 16, links.sysopNumber);
  putU8(out + 17, links.phoneNumber);
  // A point's record stops at 18 bytes; its downlink fields are ignored even when set.
  if (!links.nodeLinks) return kDtpEntryLinkSize;
  putU16(out + 18, links.downlinks);
  putU32(out + 20, links.firstDownlink);
  return kDtpEntryLinkSize + kDtpNodeLinkSize;
}

std::size_t encodeDtpRecord(const DtpLinks& links, std::string_view line, uint8_t* out) {
  line = line.substr(0, kMaxLine);
  std::size_t at = encodeDtpLinks(links, out);
  // The stored length counts the NUL, so an empty line has length 1 and the smallest record, a
  // point's, takes 18 + 2 + 1 = 21 bytes.
  putU16(out + at, static_cast<uint16_t>(line.size() + 1));
  at += 2;
  if (!line.empty()) std::memcpy(out + at, line.data(), line.size());
  at += line.size();
  out[at++] = 0;
  return at;
}

std::size_t addV7PlusLink(uint8_t* record, std::size_t length, uint32_t dtpOffset) {
  // The three lengths stay as they are, so their sum still marks where the digits begin when
  // v7PlusLinkOf looks for them.
  const std::size_t textLength = std::size_t{record[Layout::kSystemNameLengthAt]} +
                                 record[Layout::kSysopNameLengthAt] + record[Layout::kLocationLengthAt];
  if (!v7PlusLinkFits(textLength)) return length;
  // The packed text comes after the header, the phone and the password.
  uint8_t* const packed = record + Layout::kHeaderSize + record[Layout::kPhoneLengthAt] +
                          record[Layout::kPasswordLengthAt];
  std::string text = unpackText(packed, record[Layout::kPackedLengthAt]);
  if (text.size() < textLength) return length;  // not a record of buildDataRecord
  // Drops what unpacking gives beyond the texts, so that the digits directly follow the location.
  text.resize(textLength);
  char digits[kV7PlusDigits + 1];
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < kV7PlusDigits; ++i) {
    // Takes the highest four bits first: the shift runs from 28 down to 0, and offset 11 gives
    // "0000000B".
    digits[i] = kHex[(dtpOffset >> (4 * (kV7PlusDigits - 1 - i))) & 0xF];
  }
  text.append(digits, kV7PlusDigits);
  // Packs over the old text in place, which works because text is a copy; the record ends with the
  // packed text, so nothing behind it has to move.
  const std::size_t packedLength = packText(text, packed);
  record[Layout::kPackedLengthAt] = static_cast<uint8_t>(packedLength);
  return static_cast<std::size_t>(packed - record) + packedLength;
}

// Text after the 8 digits is ignored, and dtpOffset is set on success alone. "0000001F" gives 31.
bool v7PlusLinkOf(std::string_view unpacked, std::size_t textLength, uint32_t& dtpOffset) {
  if (unpacked.size() < textLength + kV7PlusDigits) return false;
  uint32_t value = 0;
  for (char c : unpacked.substr(textLength, kV7PlusDigits)) {
    if (!isUpperHex(c)) return false;
    value = (value << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  dtpOffset = value;
  return true;
}

bool DtpFileWriter::start() {
  uint8_t header[kDtpHeaderSize];
  encodeDtpHeader(DtpTop{}, header);
  // The first record starts right after the header, so the first offset given out is 11.
  size_ = kDtpHeaderSize;
  return out_.write(header, sizeof header);
}

bool DtpFileWriter::append(uint16_t region, uint16_t hub, bool point, std::string_view line,
                           uint32_t& offset) {
  DtpLinks links;
  links.region = region;
  links.hub = hub;
  links.nodeLinks = !point;
  const std::size_t size = encodeDtpRecord(links, dtpLine(line), record_);
  // Added up in 64 bits, so the sum cannot wrap. The test comes before offset and size_ change, so
  // a refused entry leaves both as they were.
  if (size_ + size > kDtpNoLink) return false;  // the offsets are 32 bits, FFFFFFFF is none
  offset = static_cast<uint32_t>(size_);
  size_ += size;
  return out_.write(record_, size);
}

DtpRewriteError rewriteDtpInPlace(const std::string& path, const DtpTop& top,
                                  const std::function<bool(DtpLinks&)>& next) {
  constexpr std::size_t kBuffer = 32256;
  // Two opens of one file: the writer stays behind the reader, over bytes
  // the reader has taken already.
  std::unique_ptr<File> readFile = platform().open(path, Access::Read, Share::DenyNone);
  if (!readFile) return DtpRewriteError::kCannotRead;
  // Opened without the fresh option, which would discard the records still to be read.
  std::unique_ptr<File> writeFile = platform().open(path, Access::ReadWrite, Share::DenyNone);
  if (!writeFile) return DtpRewriteError::kDiskFull;
  InputStream in(std::move(readFile), kBuffer);
  OutputStream out(std::move(writeFile), kBuffer, LineEnds::AsWritten);
  const DtpRewriteError error = rewriteDtpLinks(in, out, top, next);
  in.close();
  const bool closed = out.close();
  // A failed close matters when the copy itself went well; otherwise the first error is kept.
  if (error == DtpRewriteError::kNone && !closed) return DtpRewriteError::kDiskFull;
  return error;
}

namespace dtp_detail {

namespace {

// Exactly n bytes, or false.
bool readExactly(InputStream& in, uint8_t* buffer, std::size_t n) {
  return in.read(buffer, n) == static_cast<long>(n);
}

}  // namespace

DtpRewriteError copyHeader(InputStream& in, OutputStream& out, const DtpTop& top) {
  uint8_t header[kDtpHeaderSize];
  // The old header is read just to bring the input to the first record; its contents are replaced.
  if (!readExactly(in, header, sizeof header)) return DtpRewriteError::kCannotRead;
  encodeDtpHeader(top, header);
  return out.write(header, sizeof header) ? DtpRewriteError::kNone : DtpRewriteError::kDiskFull;
}

int copyRecord(InputStream& in, OutputStream& out, const DtpLinks& links) {
  uint8_t buffer[kDtpMaxRecordSize];
  const long first = in.read(buffer, kDtpEntryLinkSize);
  // Nothing read at a record's start is the normal end of the file; anywhere later it is an error.
  if (first == 0) return 0;
  const std::size_t linkSize = links.nodeLinks ? kDtpEntryLinkSize + kDtpNodeLinkSize
                                               : kDtpEntryLinkSize;
  // Reads the rest of the links and the line's length together: 8 more bytes with a node link
  // block, 2 without.
  if (first != static_cast<long>(kDtpEntryLinkSize) ||
      !readExactly(in, buffer + kDtpEntryLinkSize, linkSize - kDtpEntryLinkSize + 2)) {
    return -static_cast<int>(DtpRewriteError::kCannotRead);
  }
  const std::size_t lineLength = getU16(buffer + linkSize);
  // Checked before the line is read, as a larger length would overrun the buffer; 0 is impossible
  // because the NUL is counted.
  if (lineLength == 0 || lineLength > kDtpMaxLineLength ||
      !readExactly(in, buffer + linkSize + 2, lineLength)) {
    return -static_cast<int>(DtpRewriteError::kCannotRead);
  }
  // The line's NUL is where its length says: a record read with the wrong
  // node link block would not end in one.
  if (buffer[linkSize + 2 + lineLength - 1] != 0) return -static_cast<int>(DtpRewriteError::kMismatch);
  // Overwrites the link bytes alone. The length and the line behind them stay as read, so the
  // record goes out at its old size.
  encodeDtpLinks(links, buffer);
  return out.write(buffer, linkSize + 2 + lineLength) ? 1
                                                      : -static_cast<int>(DtpRewriteError::kDiskFull);
}

// Takes a byte when there is one, so it fits only after the last record has been copied.
bool atEnd(InputStream& in) {
  uint8_t byte;
  return in.read(&byte, 1) == 0;
}

}  // namespace dtp_detail

}  // namespace korvane
