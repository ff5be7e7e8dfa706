// Reading and checking Version 7+; see the header.
#include "index/dtp_reader.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/encoding.h"
#include "compile/data_record.h"
#include "index/dtp_chains.h"

namespace korvane {

namespace {

constexpr std::size_t kFieldsBeforeFlags = 7;
constexpr std::size_t kSysopFieldIndex = 4;
constexpr std::size_t kPhoneFieldIndex = 5;
constexpr uint8_t kMaxNumber = 255;
constexpr uint16_t kMaxCount = 0xFFFF;

std::string addressText(const FidoAddress& a) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%u:%u/%u", static_cast<uint16_t>(a.zone),
                static_cast<uint16_t>(a.net), static_cast<uint16_t>(a.node));
  std::string text = buffer;
  if (a.point != 0) text += "." + std::to_string(static_cast<uint16_t>(a.point));
  return text;
}

std::string hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08X", value);
  return buffer;
}

// Field k of a DTP line (0 keyword, 1 number, ...), "" when it has none.
std::string_view lineField(std::string_view line, std::size_t k) {
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return {};
    line.remove_prefix(comma + 1);
  }
  return k < kFieldsBeforeFlags ? line.substr(0, line.find(',')) : line;
}

// The number the line should have: a point's number, a coordinator's net,
// else the node's.
bool lineBelongsTo(std::string_view line, const FidoAddress& a) {
  const std::string_view number = lineField(line, 1);
  if (number.empty() || number.size() > 5 ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;  // a Node line's address, or a blank: nothing to compare
  }
  const unsigned value = static_cast<unsigned>(std::stoul(std::string(number)));
  const int16_t expected = a.point != 0 ? a.point : a.node != 0 ? a.node : a.net;
  return static_cast<uint16_t>(value) == static_cast<uint16_t>(expected);
}

// One data record of the walk and its DTP record.
struct Walked {
  V7PlusData data;
  DtpRecord dtp;
  bool read = false;        // the DTP record was read
  std::string sysopKey;     // from the DTP line
  bool sysopCut = false;    // the line's sysop field is as long as a cut one
  std::string phoneKey;
};

class DtpCheck {
 public:
  DtpCheck(const std::string& dataPath, const std::string& dtpPath)
      : dataPath_(dataPath), dtpPath_(dtpPath) {}

  V7CheckReport run() {
    if (!open()) return report_;
    walkData();
    readRecords();
    checkOverlaps();
    for (std::size_t i = 0; i < walked_.size(); ++i) {
      if (walked_[i].read) checkLinks(i);
    }
    checkTree();
    summarize();
    return report_;
  }

 private:
  void fault(const std::string& text) { report_.faults.push_back(text); }
  void faultAt(const Walked& w, const std::string& text) {
    fault(dtpPath_ + ": record " + hex(w.data.dtpOffset) + " of " + addressText(w.data.address) +
          ": " + text);
  }

  bool open() {
    if (!data_.open(dataPath_)) {
      fault("Cannot read \"" + dataPath_ + "\": " + data_.error());
      return false;
    }
    if (!dtp_.open(dtpPath_)) {
      fault(dtp_.error());
      return false;
    }
    return true;
  }

  void walkData() {
    uint64_t offset = 0;
    while (offset < data_.size()) {
      Walked w;
      std::string error;
      if (offset > 0xFFFFFFFFu || !readV7PlusData(data_, static_cast<uint32_t>(offset), w.data, error)) {
        fault(error.empty() ? dataPath_ + ": larger than 4 GiB" : error);
        return;
      }
      offset += w.data.length;
      walked_.push_back(std::move(w));
    }
  }

  void readRecords() {
    for (Walked& w : walked_) {
      if (!w.data.linked) {
        ++unlinked_;
        continue;
      }
      if (!dtp_.read(w.data.dtpOffset, w.data.point(), w.dtp)) {
        fault(dtp_.error() + " (the link of " + addressText(w.data.address) + ")");
        continue;
      }
      w.read = true;
      const std::string_view sysop = lineField(w.dtp.line, kSysopFieldIndex);
      w.sysopKey = chainSysopKey(sysop);
      w.sysopCut = sysop.size() >= kDtpSysopField;
      w.phoneKey = std::string(chainPhoneKey(lineField(w.dtp.line, kPhoneFieldIndex)));
      if (!lineBelongsTo(w.dtp.line, w.data.address)) faultAt(w, "its line is another entry's");
    }
  }

  // Two entries never share bytes of the DTP.
  void checkOverlaps() {
    std::vector<const Walked*> byPlace;
    for (const Walked& w : walked_) {
      if (w.read) byPlace.push_back(&w);
    }
    std::sort(byPlace.begin(), byPlace.end(),
              [](const Walked* x, const Walked* y) { return x->dtp.offset < y->dtp.offset; });
    for (std::size_t i = 1; i < byPlace.size(); ++i) {
      const Walked& before = *byPlace[i - 1];
      if (uint64_t{before.dtp.offset} + before.dtp.size > byPlace[i]->dtp.offset) {
        faultAt(*byPlace[i], "overlaps the record of " + addressText(before.data.address));
      }
    }
  }

  // The walked entry whose data record starts at offset, or -1.
  long find(uint32_t offset) const {
    auto at = std::lower_bound(walked_.begin(), walked_.end(), offset,
                               [](const Walked& w, uint32_t o) { return w.data.offset < o; });
    if (at == walked_.end() || at->data.offset != offset) return -1;
    return at - walked_.begin();
  }

  // A link names the start of a data record; -1 for none, -2 for a fault.
  long target(const Walked& w, uint32_t link, const char* what) {
    if (link == kDtpNoLink) return -1;
    const long t = find(link);
    if (t < 0) faultAt(w, std::string(what) + " link " + hex(link) + " names no data record");
    return t < 0 ? -2 : t;
  }

  static bool before(const Walked& a, const Walked& b) {
    const int byAddress = compareAddresses(a.data.address, b.data.address);
    return byAddress != 0 ? byAddress < 0 : a.data.offset < b.data.offset;
  }

  // A link of a sysop or phone chain: forward, to an entry of the same
  // sysop or phone (a sysop field as long as a cut one may differ after
  // the cut), numbered one more.
  void checkChain(const Walked& w, uint32_t link, const char* what, uint8_t number, bool sysop) {
    const long t = target(w, link, what);
    if (t < 0) return;
    const Walked& next = walked_[static_cast<std::size_t>(t)];
    if (!before(w, next)) faultAt(w, std::string(what) + " link goes back to " + addressText(next.data.address));
    if (!next.read) return;
    const bool sameKey = sysop ? (w.sysopCut || next.sysopCut ||
                                  compareSysopNames(w.sysopKey.c_str(), next.sysopKey.c_str()) == 0)
                               : w.phoneKey == next.phoneKey && !w.phoneKey.empty();
    if (!sameKey) faultAt(w, std::string(what) + " link names " + addressText(next.data.address) + ", of another " + what);
    const uint8_t nextNumber = sysop ? next.dtp.links.sysopNumber : next.dtp.links.phoneNumber;
    const uint8_t expected = number == kMaxNumber ? kMaxNumber : static_cast<uint8_t>(number + 1);
    if (nextNumber != expected) {
      faultAt(w, std::string(what) + " number " + std::to_string(number) + " is followed by " +
                     std::to_string(nextNumber));
    }
  }

  static int compareSysopNames(const char* a, const char* b) {
    for (;; ++a, ++b) {
      const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
      const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
      if (x != y || x == 0) return x - y;
    }
  }

  void checkLinks(std::size_t i) {
    const Walked& w = walked_[i];
    const DtpLinks& l = w.dtp.links;
    checkChain(w, l.nextSysop, "sysop", l.sysopNumber, true);
    checkChain(w, l.nextPhone, "phone", l.phoneNumber, false);
    const long same = target(w, l.nextSameLevel, "same-level");
    if (same >= 0 && !before(w, walked_[static_cast<std::size_t>(same)])) {
      faultAt(w, "same-level link goes back");
    }
    if (l.nodeLinks) {
      target(w, l.firstDownlink, "downlink");
      if ((l.downlinks == 0) != (l.firstDownlink == kDtpNoLink)) {
        faultAt(w, "counts " + std::to_string(l.downlinks) + " downlinks, first " + hex(l.firstDownlink));
      }
    }
  }

  // From the top block along the same-level links and into the downlinks:
  // every entry once. An entry without a link ends its level's walk there
  // (its own links cannot be read).
  void checkTree() {
    std::vector<uint8_t> visited(walked_.size(), 0);
    struct Level {
      uint32_t first;
      uint16_t count;
      std::string owner;
    };
    std::vector<Level> pending = {{dtp_.top().first, dtp_.top().count, "the top block"}};
    bool complete = unlinked_ == 0;
    while (!pending.empty()) {
      const Level level = pending.back();
      pending.pop_back();
      uint32_t at = level.first;
      uint32_t seen = 0;
      bool ended = true;
      while (at != kDtpNoLink) {
        const long k = find(at);
        if (k < 0) break;  // told by checkLinks (or the top block below)
        Walked& w = walked_[static_cast<std::size_t>(k)];
        if (visited[static_cast<std::size_t>(k)]) {
          fault(dtpPath_ + ": " + addressText(w.data.address) + " is reached twice (from " + level.owner + ")");
          break;
        }
        visited[static_cast<std::size_t>(k)] = 1;
        ++seen;
        if (!w.read) {
          ended = false;
          complete = false;
          break;
        }
        if (w.dtp.links.nodeLinks && w.dtp.links.firstDownlink != kDtpNoLink) {
          pending.push_back({w.dtp.links.firstDownlink, w.dtp.links.downlinks, addressText(w.data.address)});
        }
        at = w.dtp.links.nextSameLevel;
      }
      const bool countMatches = seen == level.count || (level.count == kMaxCount && seen >= kMaxCount);
      if (ended && !countMatches) {
        fault(dtpPath_ + ": " + level.owner + " counts " + std::to_string(level.count) +
              " downlinks, " + std::to_string(seen) + " are linked");
      }
    }
    if (dtp_.top().first != kDtpNoLink && find(dtp_.top().first) < 0) {
      fault(dtpPath_ + ": the top block names no data record (" + hex(dtp_.top().first) + ")");
    }
    if (!complete) return;
    std::size_t missing = 0;
    for (std::size_t i = 0; i < walked_.size(); ++i) {
      if (!visited[i] && missing++ < 10) {
        fault(dtpPath_ + ": " + addressText(walked_[i].data.address) + " is not reached from the top block");
      }
    }
    if (missing > 10) fault(dtpPath_ + ": " + std::to_string(missing - 10) + " more entries are not reached");
  }

  void summarize() {
    report_.summary.push_back(dtpPath_ + ": " + std::to_string(walked_.size() - unlinked_) +
                              " lines of " + std::to_string(walked_.size()) + " entries" +
                              (unlinked_ ? " (" + std::to_string(unlinked_) + " without link)" : ""));
  }

  const std::string dataPath_;
  const std::string dtpPath_;
  V7InputFile data_;
  DtpReader dtp_;
  std::vector<Walked> walked_;
  std::size_t unlinked_ = 0;
  V7CheckReport report_;
};

}  // namespace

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
    if (comma == std::string_view::npos) return out;
    line.remove_prefix(comma + 1);
  }
  out.flags = line;
  return out;
}

bool DtpReader::fail(std::string what) {
  error_ = file_.path() + ": " + std::move(what);
  return false;
}

bool DtpReader::open(const std::string& path) {
  error_.clear();
  if (!file_.open(path)) return false;
  if (file_.size() < kDtpHeaderSize) return fail("shorter than its 11-byte header");
  uint8_t header[kDtpHeaderSize];
  if (!file_.readAt(0, header, sizeof header)) return false;
  if (getU16(header) != kDtpControlSize || header[2] != kDtpVersion ||
      header[3] != kDtpEntryLinkSize || header[4] != kDtpNodeLinkSize) {
    return fail("no Version 7+ control block (5, 0, 18, 6)");
  }
  top_.count = getU16(header + 5);
  top_.first = getU32(header + 7);
  return true;
}

bool DtpReader::read(uint32_t offset, bool point, DtpRecord& out) {
  error_.clear();
  const std::size_t linkSize = point ? kDtpEntryLinkSize : kDtpEntryLinkSize + kDtpNodeLinkSize;
  const std::string at = "record " + hex(offset);
  if (offset < kDtpHeaderSize || uint64_t{offset} + linkSize + 2 > file_.size()) {
    return fail(at + " lies outside the file");
  }
  uint8_t links[kDtpEntryLinkSize + kDtpNodeLinkSize + 2];
  if (!file_.readAt(offset, links, linkSize + 2)) return false;
  const std::size_t length = getU16(links + linkSize);
  if (length == 0 || length > kDtpMaxLineLength) {
    return fail(at + ": a line of " + std::to_string(length) + " bytes");
  }
  if (uint64_t{offset} + linkSize + 2 + length > file_.size()) return fail(at + " ends outside the file");
  std::string line(length, '\0');
  if (!file_.readAt(offset + linkSize + 2, line.data(), length)) return false;
  if (line.back() != '\0') return fail(at + ": its line does not end in NUL");
  line.pop_back();
  if (line.find('\0') != std::string::npos) return fail(at + ": a NUL inside its line");
  out.offset = offset;
  out.size = static_cast<uint32_t>(linkSize + 2 + length);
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
  out.line = std::move(line);
  return true;
}

bool readV7PlusData(V7InputFile& data, uint32_t offset, V7PlusData& out, std::string& error) {
  uint8_t header[kV7FixedSize];
  const std::string at = data.path() + ": record at " + std::to_string(offset);
  if (uint64_t{offset} + kV7FixedSize > data.size()) {
    error = at + " is cut short";
    return false;
  }
  if (!data.readAt(offset, header, sizeof header)) {
    error = data.error();
    return false;
  }
  const std::size_t before = kV7FixedSize + header[15] + header[16];
  const std::size_t packed = header[20];
  if (uint64_t{offset} + before + packed > data.size()) {
    error = at + " is cut short";
    return false;
  }
  std::vector<uint8_t> words(packed);
  if (packed > 0 && !data.readAt(offset + before, words.data(), packed)) {
    error = data.error();
    return false;
  }
  out.offset = offset;
  out.length = static_cast<uint32_t>(before + packed);
  out.nodeFlags = getU16(header + 12);
  // Offset 6 holds a point's number, but the hub of every other entry.
  out.address = getAddress(header);
  if (!out.point()) out.address.point = 0;
  const std::string text = unpackText(words.data(), packed - packed % 2);
  const std::size_t systemLength = header[17];
  const std::size_t textLength = systemLength + header[18] + header[19];
  out.sysopName = text.size() >= systemLength ? text.substr(systemLength, header[18]) : std::string();
  out.linked = v7PlusLinkOf(text, textLength, out.dtpOffset);
  return true;
}

bool V7PlusLookup::open(const std::string& dataPath, const std::string& dtpPath) {
  if (!data_.open(dataPath)) {
    error_ = "Cannot read \"" + dataPath + "\": " + data_.error();
    return false;
  }
  if (!dtp_.open(dtpPath)) {
    error_ = dtp_.error();
    return false;
  }
  return true;
}

V7Answer V7PlusLookup::find(uint32_t dataOffset, DtpRecord& out) {
  V7PlusData data;
  if (!readV7PlusData(data_, dataOffset, data, error_)) return V7Answer::Fault;
  if (!data.linked) return V7Answer::Absent;
  if (!dtp_.read(data.dtpOffset, data.point(), out)) {
    error_ = dtp_.error();
    return V7Answer::Fault;
  }
  return V7Answer::Found;
}

V7CheckReport checkDtpFile(const std::string& dataPath, const std::string& dtpPath) {
  return DtpCheck(dataPath, dtpPath).run();
}

}  // namespace korvane
