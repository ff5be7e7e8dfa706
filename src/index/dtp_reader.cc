// Reading Version 7+; see the header.
#include "index/dtp_reader.h"

#include <cstdio>

#include "common/encoding.h"

namespace korvane {

namespace {

// Commas split off this many fields; what follows the seventh comma is the flags, which may hold
// commas of their own.
constexpr std::size_t kFieldsBeforeFlags = 7;
constexpr std::size_t kNumberField = 1, kSystemField = 2, kLocationField = 3, kSysopField = 4;

std::string hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08X", value);
  return buffer;
}

std::string addressText(const FidoAddress& a) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%u:%u/%u", static_cast<uint16_t>(a.zone),
                static_cast<uint16_t>(a.net), static_cast<uint16_t>(a.node));
  std::string text = buffer;
  // The point is shown only when it isn't zero: 2:280/5 stays as it is, and point 3 gives
  // 2:280/5.3. The casts here show a component stored as -1 as 65535.
  if (a.point != 0) text += "." + std::to_string(static_cast<uint16_t>(a.point));
  return text;
}

// A text of the files for a message: UTF-8 through the code page, control
// characters as "?".
std::string shown(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return "\"" + cp437ToUtf8(clean) + "\"";
}

// Field k of a line as the DTP keeps it (0 keyword, 1 number, ...; the
// writer's blanks kept), "" when the line has none.
std::string_view rawField(std::string_view line, std::size_t k) {
  // Each pass drops one field and its comma, so after k passes the line begins with field k. A
  // line that runs out of commas first gives "", which a caller can't tell from an empty field.
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return {};
    line.remove_prefix(comma + 1);
  }
  return line.substr(0, line.find(','));
}

// The number a line of the entry at a holds: a point's number, else the
// node's, else (a coordinator) the net's, which for a zone is the zone.
bool numberBelongs(std::string_view number, const FidoAddress& a) {
  // Five digits at most also keep the sum below from overflowing. A field that is empty, longer or
  // not purely digits counts as belonging, so only a real number can make a mismatch.
  if (number.empty() || number.size() > 5) return true;  // no number to compare
  unsigned value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return true;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // For 2:280/5.3 this expects 3, for 2:280/5 it expects 5, and for 2:280/0 it expects 280.
  const int16_t expected = a.point != 0 ? a.point : a.node != 0 ? a.node : a.net;
  return static_cast<uint16_t>(value) == static_cast<uint16_t>(expected);
}

// Whether a field of the line, cut to limit, is what packs to text; when
// the record's texts may be cut as well, as far as both go.
bool fieldPacksTo(std::string_view field, std::string_view text, std::size_t limit, bool textCut) {
  if (field.size() > limit) return false;
  // Both are trimmed to the shorter of the two: a field of 10 characters against a text of 6
  // compares 6. If either is empty, nothing is compared and they match.
  if (textCut) {
    field = field.substr(0, text.size());
    text = text.substr(0, field.size());
  } else if (field.size() < limit ? text.size() != field.size() : text.size() < limit) {
    return false;
  }
  // Both branches above leave text at least as long as field, which keeps text[i] in range.
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (v7PackedForm(static_cast<unsigned char>(field[i])) != text[i]) return false;
  }
  return true;
}

bool fieldMatches(std::string_view field, std::string_view text, std::size_t limit, bool textCut) {
  // The writer's blank for an empty field, or a field of one blank.
  if (field == " ") return text.empty() || text == " ";
  if (fieldPacksTo(field, text, limit, textCut)) return true;
  // A system name of the list that begins with "-R-" reads as redirected.
  return field.substr(0, 3) == "-R-" && fieldPacksTo(field.substr(3), text, limit - 3, textCut);
}

}  // namespace

// The views in the result point into the caller's line, which must outlive them. Blank fields
// become empty here, whereas rawField keeps them for the comparison.
DtpLineFields splitDtpLine(std::string_view line) {
  DtpLineFields out;
  std::string_view* const order[kFieldsBeforeFlags] = {&out.keyword,   &out.number, &out.systemName,
                                                       &out.location,  &out.sysopName, &out.phone,
                                                       &out.baud};
  for (std::size_t k = 0; k < kFieldsBeforeFlags; ++k) {
    const std::size_t comma = line.find(',');
    std::string_view field = line.substr(0, comma);
    if (field == " ") field = {};
    *order[k] = field;
    // A line with fewer fields leaves the remaining ones, and the flags, empty.
    if (comma == std::string_view::npos) return out;
    line.remove_prefix(comma + 1);
  }
  out.flags = line;
  return out;
}

// Checks the number first, then the texts in the order of the table below, and describes only the
// first difference.
std::string dtpLineMismatch(std::string_view line, const FidoAddress& address,
                            std::string_view systemName, std::string_view sysopName,
                            std::string_view location, bool textsCut) {
  const std::string_view number = rawField(line, kNumberField);
  if (!numberBelongs(number, address)) {
    return "its number " + shown(number) + " is not that of " + addressText(address);
  }
  struct Text {
    std::size_t field;
    const char* name;
    std::string_view text;
    std::size_t limit;
  };
  const Text texts[] = {{kSystemField, "system name", systemName, kDtpSystemField},
                        {kLocationField, "location", location, kDtpLocationField},
                        {kSysopField, "sysop name", sysopName, kDtpSysopField}};
  for (const Text& t : texts) {
    const std::string_view field = rawField(line, t.field);
    if (!fieldMatches(field, t.text, t.limit, textsCut)) {
      return std::string("its ") + t.name + " " + shown(field) + " is not the data record's " +
             shown(t.text);
    }
  }
  return "";
}

// error() prefers this text to the file's own error, so open and read clear it first; otherwise an
// old message would hide a later read error.
bool DtpReader::fail(std::string what) {
  error_ = std::move(what);
  return false;
}

bool DtpReader::open(const std::string& path) {
  error_.clear();
  if (!file_.open(path)) return false;
  if (file_.size() < kDtpHeaderSize) return fail("shorter than its 11-byte header");
  uint8_t header[kDtpHeaderSize];
  if (!file_.readAt(0, header, sizeof header)) return false;
  // The first five bytes are fixed: a 16-bit size, the version and the two link sizes. The top
  // block follows, with its count at byte 5 and its first offset at byte 7, which makes up the 11
  // bytes.
  if (getU16(header) != kDtpControlSize || header[2] != kDtpVersion ||
      header[3] != kDtpEntryLinkSize || header[4] != kDtpNodeLinkSize) {
    return fail("no Version 7+ control block (5, 0, 18, 6)");
  }
  top_.count = getU16(header + 5);
  top_.first = getU32(header + 7);
  return true;
}

// On failure out may already hold the links of the rejected record, so use it only after true.
bool DtpReader::read(uint32_t offset, bool point, DtpRecord& out) {
  error_.clear();
  // Every record of a walk comes here: the message is made only for a
  // record that fails.
  auto fault = [&](const std::string& what) { return fail("record " + hex(offset) + what); };
  // 18 bytes for a point, 24 for any other entry. A wrong point argument would shift the line's
  // length word by 6 bytes.
  const std::size_t linkSize = point ? kDtpEntryLinkSize : kDtpEntryLinkSize + kDtpNodeLinkSize;
  // The sum is made in 64 bits, since an offset near 4 GB would wrap in 32 and pass the check. The
  // 2 is the line's length word.
  if (offset < kDtpHeaderSize || uint64_t{offset} + linkSize + 2 > file_.size()) {
    return fault(" lies outside the file");
  }
  const uint8_t* links = file_.view(offset, linkSize + 2);
  if (links == nullptr) return false;
  DtpLinks& l = out.links;
  l.region = getU16(links);
  l.hub = getU16(links + 2);
  l.nextSysop = getU32(links + 4);
  l.nextPhone = getU32(links + 8);
  l.nextSameLevel = getU32(links + 12);
  l.sysopNumber = links[16];
  l.phoneNumber = links[17];
  l.nodeLinks = !point;
  l.downlinks = point ? 0 : getU16(links + 18);
  l.firstDownlink = point ? kDtpNoLink : getU32(links + 20);
  // This length counts the closing NUL, so an empty line has length 1 and 0 is invalid.
  const std::size_t length = getU16(links + linkSize);
  if (length == 0 || length > kDtpMaxLineLength) {
    return fault(": a line of " + std::to_string(length) + " bytes");
  }
  if (uint64_t{offset} + linkSize + 2 + length > file_.size()) return fault(" ends outside the file");
  const uint8_t* line = file_.view(offset + linkSize + 2, length);
  if (line == nullptr) return false;
  if (line[length - 1] != 0) return fault(": its line does not end in NUL");
  out.line.assign(reinterpret_cast<const char*>(line), length - 1);
  if (out.line.find('\0') != std::string::npos) return fault(": a NUL inside its line");
  out.offset = offset;
  // The whole record in the file: a node with a line of 60 bytes, NUL included, takes 24 + 2 + 60
  // = 86.
  out.size = static_cast<uint32_t>(linkSize + 2 + length);
  return true;
}

// out is filled only after every check has passed; on failure it keeps its former contents.
bool readV7PlusData(V7InputFile& data, uint32_t offset, V7PlusData& out, std::string& error) {
  using Field = V7RecordLayout;
  const std::string at = "record at offset " + std::to_string(offset);
  uint8_t header[Field::kHeaderSize];
  if (!data.readAt(offset, header, sizeof header)) {
    error = at + ": " + data.error();
    return false;
  }
  // The packed text comes after the fixed header, the phone and the password, whose lengths are in
  // the header.
  const std::size_t before = Field::kHeaderSize + header[Field::kPhoneLengthAt] + header[Field::kPasswordLengthAt];
  const std::size_t packed = header[Field::kPackedLengthAt];
  const uint8_t* words = data.view(uint64_t{offset} + before, packed);
  if (words == nullptr) {
    error = at + ": " + data.error();
    return false;
  }
  const std::size_t systemLength = header[Field::kSystemNameLengthAt];
  const std::size_t sysopLength = header[Field::kSysopNameLengthAt];
  const std::size_t locationLength = header[Field::kLocationLengthAt];
  const std::size_t textLength = systemLength + sysopLength + locationLength;
  // The text is packed in two-byte words, so an odd last byte is left out.
  const std::string text = unpackText(words, packed - packed % 2);
  // The three texts lie one after the other in the unpacked text; this check keeps the substr
  // calls below inside it.
  if (text.size() < textLength) {
    error = at + ": its texts of " + std::to_string(textLength) + " characters do not fit its " +
            std::to_string(packed) + " packed bytes";
    return false;
  }
  out.offset = offset;
  out.length = static_cast<uint32_t>(before + packed);
  out.nodeFlags = getU16(header + Field::kNodeFlagsAt);
  // hubOrPoint holds the point number of a point, the hub of any other.
  out.address = getAddress(header + Field::kZoneAt);
  // Otherwise a node with 5 in that field would come out as its own point 5.
  if (!out.point()) out.address.point = 0;
  const bool redirected = systemLength >= 3 && text.compare(0, 3, "-R-") == 0;
  // "-R-ABC" has length 6 and gives "ABC". The sysop name still starts at the full systemLength,
  // because the prefix is part of the packed text.
  out.systemName = text.substr(redirected ? 3 : 0, redirected ? systemLength - 3 : systemLength);
  out.sysopName = text.substr(systemLength, sysopLength);
  out.location = text.substr(systemLength + sysopLength, locationLength);
  // The link is looked for behind the three texts, from textLength on.
  out.linked = v7PlusLinkOf(text, textLength, out.dtpOffset);
  return true;
}

bool V7PlusLookup::open(const std::string& dataPath, const std::string& dtpPath) {
  dtpPath_ = dtpPath;
  dtpOpen_ = false;
  cannotOpen_ = false;
  if (!data_.open(dataPath)) {
    error_ = "Cannot read \"" + dataPath + "\": " + data_.error();
    return false;
  }
  return true;
}

// Works from the data record to the DTP: the record is read again and compared with r, then its
// link is followed, then the line found there is compared with r. error() describes this call only
// when it returns Fault.
V7Answer V7PlusLookup::find(const V7Record& r, DtpRecord& out) {
  const std::string dataName = "\"" + data_.path() + "\"";
  V7PlusData data;
  std::string error;
  if (!readV7PlusData(data_, r.offset, data, error)) {
    error_ = dataName + " changed while it was read: " + error;
    return V7Answer::Fault;
  }
  // An offset alone proves little if the file was replaced, so address, length and sysop name must
  // all still agree.
  if (data.address != r.address || data.length != r.length || data.sysopName != r.sysopName) {
    error_ = dataName + " changed while it was read: the record at offset " + std::to_string(r.offset) +
             " is no longer the one of " + addressText(r.address);
    return V7Answer::Fault;
  }
  if (!data.linked) return V7Answer::Absent;
  const std::string dtpName = "\"" + dtpPath_ + "\"";
  // Once opened, the DTP stays open for later calls. After a failed open dtpOpen_ remains false,
  // and the next linked record tries again.
  if (!dtpOpen_) {
    if (!dtp_.open(dtpPath_)) {
      cannotOpen_ = !dtp_.isOpen();
      error_ = cannotOpen_ ? "Cannot read " + dtpName + ": " + dtp_.error()
                           : dtpName + " is damaged: " + dtp_.error();
      return V7Answer::Fault;
    }
    dtpOpen_ = true;
  }
  const std::string link = "the data record of " + addressText(r.address) + " links to record " +
                           hex(data.dtpOffset);
  if (!dtp_.read(data.dtpOffset, data.point(), out)) {
    error_ = dtpName + " and " + dataName + " do not match: " + link + ", but " + dtp_.error();
    return V7Answer::Fault;
  }
  // A link can lead to a well-formed record of a different entry, which read accepts; only this
  // comparison notices it.
  const std::string why = dtpLineMismatch(out.line, r.address, r.systemName, r.sysopName, r.location);
  if (!why.empty()) {
    error_ = dtpName + " and " + dataName + " do not match: " + link + ": " + why;
    return V7Answer::Fault;
  }
  return V7Answer::Found;
}

}  // namespace korvane
