// The walk of NODEX.DTP; what it checks is at the top of the header.
//
// The passes:
// - the records: the data file and the DTP side by side from their starts,
//   every DTP record with its line against its data record; the first
//   range of entries is kept (see below) and where every later one begins;
// - the links, once per range of at most 131,072 entries in file order:
//   the entries of the range are kept (data offset, address, the digests
//   of their sysop and phone keys, their numbers, which links named them),
//   then every entry of the file is walked again and each of its links
//   that falls into the range is checked against the entry it names;
// - the tree: from the top block along the same-level links and down into
//   every node link block, a stack of at most 64 levels, each entry read
//   where its data record's link (or, for the few without one, the first
//   pass) puts its DTP record. It is walked only when the passes before
//   found every entry named once by the tree's links and none of them
//   going back: then no entry can be reached twice and the walk ends.
#include "index/dtp_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "compile/v7_format.h"
#include "index/dtp_chains.h"
#include "index/dtp_reader.h"
#include "index/v7_reader.h"

namespace korvane {

namespace {

constexpr std::size_t kPieces = 4, kPieceSize = std::size_t{256} << 10;
constexpr std::size_t kTreePieces = 8, kTreePieceSize = std::size_t{16} << 10;
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxNamedUnreached = 10;
constexpr uint8_t kMaxNumber = 255;
constexpr uint32_t kMaxCount = 0xFFFF;

using ull = unsigned long long;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

std::string hex(uint32_t value) { return format("%08X", value); }

std::string addressText(const FidoAddress& a) {
  std::string text = format("%u:%u/%u", static_cast<uint16_t>(a.zone), static_cast<uint16_t>(a.net),
                            static_cast<uint16_t>(a.node));
  if (a.point != 0) text += format(".%u", static_cast<uint16_t>(a.point));
  return text;
}

// A 64-bit digest of a chain key, "A" to "Z" folded as the chains compare
// them; 0 for no key.
uint64_t keyDigest(std::string_view key) {
  if (key.empty()) return 0;
  uint64_t h = 14695981039346656037ull;
  for (char c : key) {
    const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    h = (h ^ static_cast<unsigned char>(folded)) * 1099511628211ull;
  }
  return h == 0 ? 1 : h;
}

// The digests of a record's sysop and phone keys, from its line.
struct KeyDigests {
  uint64_t sysop = 0;
  uint64_t phone = 0;
};
KeyDigests digestsOf(const DtpRecord& r) {
  const DtpLineFields f = splitDtpLine(r.line);
  return {keyDigest(chainSysopKey(f.sysopName)), keyDigest(chainPhoneKey(f.phone))};
}

// Address order, then the data offset: the order of every chain.
int compareInChain(const FidoAddress& a, uint32_t aData, const FidoAddress& b, uint32_t bData) {
  const int byAddress = compareAddresses(a, b);
  if (byAddress != 0) return byAddress;
  return aData == bData ? 0 : (aData < bData ? -1 : 1);
}

// Where a walk in file order stands: the next entry's data record, its DTP
// record and its number.
struct Place {
  uint64_t data = 0;
  uint64_t dtp = kDtpHeaderSize;
  uint64_t index = 0;
};

// One entry as a walk in file order meets it.
struct Entry {
  uint32_t data = 0;
  FidoAddress address;
  uint16_t nodeFlags = 0;
  DtpRecord record;  // its DTP record, at the walk's place
  bool point() const { return (nodeFlags & kV7FlagPoint) != 0; }
};

enum class WalkEnd { None, DataEnd, DataUnreadable, DtpEnd, DtpUnreadable, TooFar };

// The data file and the DTP side by side, record after record.
class EntryWalk {
 public:
  EntryWalk(V7InputFile& data, DtpReader& dtp, const Place& from) : data_(data), dtp_(dtp), place_(from) {}

  // The next entry, with its texts and link when texts is given; false at
  // the end or where a record cannot be read (end() tells which).
  bool next(Entry& e, V7PlusData* texts) {
    if (place_.data >= data_.size()) return stop(WalkEnd::DataEnd);
    if (place_.data > UINT32_MAX || place_.dtp > UINT32_MAX) return stop(WalkEnd::TooFar);
    e.data = static_cast<uint32_t>(place_.data);
    uint32_t length = 0;
    if (!readDataRecord(e, texts, length)) return stop(WalkEnd::DataUnreadable);
    if (place_.dtp >= dtp_.size()) return stop(WalkEnd::DtpEnd);
    if (!dtp_.read(static_cast<uint32_t>(place_.dtp), e.point(), e.record)) return stop(WalkEnd::DtpUnreadable);
    place_.data += length;
    place_.dtp += e.record.size;
    ++place_.index;
    return true;
  }
  const Place& place() const { return place_; }
  WalkEnd end() const { return end_; }

 private:
  bool stop(WalkEnd end) {
    end_ = end;
    return false;
  }

  // The header, and the texts when asked; the record must fit the file
  // and its texts its packed words, as the walk of the data file demands.
  bool readDataRecord(Entry& e, V7PlusData* texts, uint32_t& length) {
    using Field = V7RecordLayout;
    const uint8_t* header = data_.view(e.data, Field::kHeaderSize);
    if (header == nullptr) return false;
    length = static_cast<uint32_t>(v7RecordLength(header));
    const std::size_t textLength = std::size_t{header[Field::kSystemNameLengthAt]} +
                                   header[Field::kSysopNameLengthAt] + header[Field::kLocationLengthAt];
    if (uint64_t{e.data} + length > data_.size() || textLength > std::size_t{header[Field::kPackedLengthAt]} / 2 * 3) {
      return false;
    }
    e.nodeFlags = getU16(header + Field::kNodeFlagsAt);
    e.address = getAddress(header + Field::kZoneAt);
    if (!e.point()) e.address.point = 0;
    std::string error;
    return texts == nullptr || readV7PlusData(data_, e.data, *texts, error);
  }

  V7InputFile& data_;
  DtpReader& dtp_;
  Place place_;
  WalkEnd end_ = WalkEnd::None;
};

// An entry of the range whose links are checked: what a link to it must
// agree with.
struct Target {
  uint64_t sysop = 0;  // keyDigest of the sysop key
  uint64_t phone = 0;
  uint32_t data = 0;
  FidoAddress address;
  uint8_t sysopNumber = 0;
  uint8_t phoneNumber = 0;
  uint8_t named = 0;  // kNamed* bits: the links that named it
};
constexpr uint8_t kNamedBySysop = 1, kNamedByPhone = 2, kNamedByTree = 4;

enum class LinkKind { Sysop, Phone, SameLevel, Downlink, Top };

const char* linkName(LinkKind kind) {
  switch (kind) {
    case LinkKind::Sysop: return "sysop link";
    case LinkKind::Phone: return "phone link";
    case LinkKind::SameLevel: return "same-level link";
    case LinkKind::Downlink: return "first downlink";
    default: return "link";
  }
}

// The entry a link comes from; the digests made when first needed.
struct Source {
  const Entry* entry = nullptr;  // none: the top block
  std::optional<KeyDigests> digests;
  std::string name() const { return entry ? addressText(entry->address) : "the top block"; }
};

class DtpChecker {
 public:
  DtpChecker(const std::string& dataPath, const std::string& dtpPath, V7CheckSink& sink,
             const DtpCheckLimits& limits)
      : dataPath_(dataPath), dtpPath_(dtpPath), sink_(sink),
        rangeEntries_(std::max<std::size_t>(limits.rangeEntries, 1)), maxUnlinked_(limits.unlinkedEntries) {}

  uint64_t run() {
    if (!open()) return faults_;
    if (!anyLink()) {
      sink_.summary(dtpPath_ + ": not read: no record of " + dataPath_ + " links to it");
      return faults_;
    }
    checkRecords();
    for (std::size_t range = 0; range < rangeStarts_.size() && !stopped_; ++range) checkRange(range);
    table_ = {};
    if (treeWalkable()) walkTree();
    summarize();
    return faults_;
  }

 private:
  void fault(const std::string& what) {
    ++faults_;
    if (!stopped_ && !sink_.fault(dtpPath_ + ": " + what)) stopped_ = true;
  }
  void recordFault(const Entry& e, const std::string& what) {
    fault("record " + hex(e.record.offset) + " of " + addressText(e.address) + ": " + what);
  }

  bool open() {
    if (!data_.open(dataPath_)) {
      fault("Cannot read \"" + dataPath_ + "\": " + data_.error());
      return false;
    }
    if (!dtp_.open(dtpPath_)) {
      fault(dtp_.isOpen() ? dtp_.error() : "cannot be read: " + dtp_.error());
      return false;
    }
    data_.readAhead(kPieces, kPieceSize);
    dtp_.readAhead(kPieces, kPieceSize);
    return true;
  }

  // Whether some data record links to the DTP (the first one does, where
  // the compiler wrote both), or may: past a record that cannot be read
  // the check goes on to say what it can.
  bool anyLink() {
    V7PlusData texts;
    std::string error;
    for (uint64_t offset = 0; offset < data_.size() && offset <= UINT32_MAX; offset += texts.length) {
      if (!readV7PlusData(data_, static_cast<uint32_t>(offset), texts, error) || texts.linked) return true;
    }
    return false;
  }

  // ---- The records ------------------------------------------------------

  void checkRecords() {
    checkTop();
    // Room for the first range at once (growing by doubling would leave the
    // smaller blocks behind), or for every record a small file can hold.
    table_.reserve(static_cast<std::size_t>(
        std::min<uint64_t>(rangeEntries_, data_.size() / V7RecordLayout::kHeaderSize + 1)));
    EntryWalk walk(data_, dtp_, Place{});
    Entry e;
    V7PlusData texts;
    while (!stopped_) {
      const Place at = walk.place();
      if (!walk.next(e, &texts)) break;
      if (at.index % rangeEntries_ == 0) rangeStarts_.push_back(at);
      checkRecord(e, texts);
      if (at.index < rangeEntries_) table_.push_back(targetOf(e));
    }
    entries_ = walk.place().index;
    walked_ = walk.place();
    whole_ = walk.end() == WalkEnd::DataEnd;
    checkWalkEnd(walk, e);
  }

  void checkTop() {
    const DtpTop& top = dtp_.top();
    if ((top.count == 0) != (top.first == kDtpNoLink)) {
      fault(format("the top block counts %u entries and links %s", top.count, hex(top.first).c_str()));
    }
  }

  void checkRecord(const Entry& e, const V7PlusData& texts) {
    if (texts.linked) {
      ++linked_;
      if (texts.dtpOffset != e.record.offset) {
        layoutFault_ = true;
        fault("the data record of " + addressText(e.address) + " links to record " + hex(texts.dtpOffset) +
              ", but its record is " + hex(e.record.offset) + ", the next after the one before");
      }
    } else if (unlinked_.size() < maxUnlinked_) {
      unlinked_.emplace_back(e.data, e.record.offset);
    } else {
      unlinkedLeft_ = true;
    }
    const std::string why = dtpLineMismatch(e.record.line, e.address, texts.systemName, texts.sysopName,
                                            texts.location, !texts.linked);
    if (!why.empty()) recordFault(e, why);
    const DtpLinks& l = e.record.links;
    if (l.nodeLinks && (l.downlinks == 0) != (l.firstDownlink == kDtpNoLink)) {
      recordFault(e, format("counts %u downlinks and links %s first", l.downlinks, hex(l.firstDownlink).c_str()));
    }
    const KeyDigests keys = digestsOf(e.record);
    if ((l.nextSysop != kDtpNoLink || l.sysopNumber != 0) && keys.sysop == 0) {
      recordFault(e, "a sysop link or number, but no sysop name");
    }
    if ((l.nextPhone != kDtpNoLink || l.phoneNumber != 0) && keys.phone == 0) {
      recordFault(e, "a phone link or number, but no phone that takes part in phone chains");
    }
  }

  void checkWalkEnd(const EntryWalk& walk, const Entry& last) {
    const Place& at = walk.place();
    switch (walk.end()) {
      case WalkEnd::DataEnd:
        if (at.dtp < dtp_.size()) {
          fault(format("%llu bytes after the record of the last entry (%s)", static_cast<ull>(dtp_.size() - at.dtp),
                       entries_ ? addressText(last.address).c_str() : "none"));
        }
        break;
      case WalkEnd::DtpEnd:
        fault(format("ends after the records of %llu entries, but %s holds more (the next at offset %llu)",
                     static_cast<ull>(entries_), dataPath_.c_str(), static_cast<ull>(at.data)));
        break;
      case WalkEnd::DtpUnreadable:
        fault(dtp_.error() + ", where the record of " + addressText(last.address) + " belongs");
        break;
      case WalkEnd::TooFar:
        fault(format("the records of the entries from offset %llu of %s on lie past what 32-bit links reach",
                     static_cast<ull>(at.data), dataPath_.c_str()));
        break;
      default:
        break;  // a data record the walk of the data file finds faulty
    }
  }

  Target targetOf(const Entry& e) const {
    Target t;
    const KeyDigests keys = digestsOf(e.record);
    t.sysop = keys.sysop;
    t.phone = keys.phone;
    t.data = e.data;
    t.address = e.address;
    t.sysopNumber = e.record.links.sysopNumber;
    t.phoneNumber = e.record.links.phoneNumber;
    return t;
  }

  // ---- The links, one range of entries at a time ---------------------------

  void checkRange(std::size_t range) {
    if (range > 0) fillRange(range);
    const uint64_t low = range == 0 ? 0 : rangeStarts_[range].data;
    const uint64_t high = range + 1 < rangeStarts_.size() ? rangeStarts_[range + 1].data : UINT64_MAX;
    auto inRange = [&](uint32_t link) { return link != kDtpNoLink && link >= low && link < high; };
    Source top;
    if (inRange(dtp_.top().first)) checkLink(top, LinkKind::Top, dtp_.top().first);
    EntryWalk walk(data_, dtp_, Place{});
    Entry e;
    while (!stopped_ && walk.place().index < entries_ && walk.next(e, nullptr)) {
      const DtpLinks& l = e.record.links;
      Source source{&e, {}};
      if (inRange(l.nextSysop)) checkLink(source, LinkKind::Sysop, l.nextSysop);
      if (inRange(l.nextPhone)) checkLink(source, LinkKind::Phone, l.nextPhone);
      if (inRange(l.nextSameLevel)) checkLink(source, LinkKind::SameLevel, l.nextSameLevel);
      if (l.nodeLinks && inRange(l.firstDownlink)) checkLink(source, LinkKind::Downlink, l.firstDownlink);
    }
    checkNamed();
  }

  void fillRange(std::size_t range) {
    table_.clear();
    EntryWalk walk(data_, dtp_, rangeStarts_[range]);
    const uint64_t end = std::min<uint64_t>(entries_, rangeStarts_[range].index + rangeEntries_);
    Entry e;
    while (walk.place().index < end && walk.next(e, nullptr)) table_.push_back(targetOf(e));
  }

  Target* find(uint32_t data) {
    auto at = std::lower_bound(table_.begin(), table_.end(), data,
                               [](const Target& t, uint32_t d) { return t.data < d; });
    return at != table_.end() && at->data == data ? &*at : nullptr;
  }

  // Every link of every entry comes here: the messages are made only for
  // a fault.
  void checkLink(Source& source, LinkKind kind, uint32_t link) {
    Target* target = find(link);
    auto from = [&] { return source.name() + ": its " + linkName(kind); };
    const bool tree = kind != LinkKind::Sysop && kind != LinkKind::Phone;
    if (target == nullptr) {
      // Past a record that could not be read the starts are not known.
      if (!whole_ && link >= walked_.data) return;
      treeFault_ = treeFault_ || tree;
      fault(from() + " " + hex(link) + " names no data record");
      return;
    }
    const bool forward = source.entry == nullptr ||
                         compareInChain(source.entry->address, source.entry->data, target->address, target->data) < 0;
    if (!forward && kind != LinkKind::Downlink) {
      treeFault_ = treeFault_ || tree;
      fault(from() + " goes back to " + addressText(target->address));
    }
    if (!tree) {
      checkChainLink(source, kind, *target);
    } else if (noteNamed(*target, kNamedByTree)) {
      treeFault_ = true;
      fault(addressText(target->address) + " is reached twice (a second time by the " + linkName(kind) +
            " of " + source.name() + ")");
    }
  }

  // Marks the target named by a link of one kind; false when one had
  // named it before.
  static bool noteNamed(Target& target, uint8_t bit) {
    const bool before = (target.named & bit) != 0;
    target.named |= bit;
    return before;
  }

  // A link of a sysop or a phone chain: to an entry of the same key, one
  // number more.
  void checkChainLink(Source& source, LinkKind kind, Target& target) {
    const bool sysop = kind == LinkKind::Sysop;
    if (!source.digests) source.digests = digestsOf(source.entry->record);
    const uint64_t digest = sysop ? source.digests->sysop : source.digests->phone;
    const uint64_t targetDigest = sysop ? target.sysop : target.phone;
    const char* what = sysop ? "sysop" : "phone";
    if (targetDigest == 0 || targetDigest != digest) {
      fault(source.name() + ": its " + linkName(kind) + " names " + addressText(target.address) + ", of another " +
            what);
    }
    const DtpLinks& l = source.entry->record.links;
    const uint8_t number = sysop ? l.sysopNumber : l.phoneNumber;
    const uint8_t expected = number == kMaxNumber ? kMaxNumber : static_cast<uint8_t>(number + 1);
    const uint8_t got = sysop ? target.sysopNumber : target.phoneNumber;
    if (got != expected) {
      fault(format("%s: %s number %u is followed by %u (%s)", source.name().c_str(), what, number, got,
                   addressText(target.address).c_str()));
    }
    if (noteNamed(target, sysop ? kNamedBySysop : kNamedByPhone)) {
      fault(addressText(target.address) + " is named by two " + linkName(kind) + "s (the second of " +
            source.name() + ")");
    }
  }

  // What the links of the whole file did not name.
  void checkNamed() {
    if (!whole_) return;
    for (const Target& t : table_) {
      if (stopped_) return;
      if (!(t.named & kNamedByTree)) {
        treeFault_ = true;
        if (unreached_++ < kMaxNamedUnreached) fault(addressText(t.address) + " is not reached from the top block");
      }
      if (!(t.named & kNamedBySysop) && t.sysopNumber != 0) {
        fault(format("%s: sysop number %u, but no sysop link names it", addressText(t.address).c_str(), t.sysopNumber));
      }
      if (!(t.named & kNamedByPhone) && t.phoneNumber != 0) {
        fault(format("%s: phone number %u, but no phone link names it", addressText(t.address).c_str(), t.phoneNumber));
      }
    }
  }

  // ---- The tree -----------------------------------------------------------

  bool treeWalkable() const {
    return !stopped_ && whole_ && !treeFault_ && !layoutFault_ && !unlinkedLeft_;
  }

  struct Level {
    std::string owner;  // "the top block", or the entry's address
    uint32_t count = 0;
    uint32_t seen = 0;
    uint32_t next = kDtpNoLink;
  };

  void walkTree() {
    if (!treeData_.open(dataPath_) || !treeDtp_.open(dtpPath_)) {
      fault("cannot be read a second time: " + (treeData_.isOpen() ? treeDtp_.error() : treeData_.error()));
      return;
    }
    treeData_.readAhead(kTreePieces, kTreePieceSize);
    treeDtp_.readAhead(kTreePieces, kTreePieceSize);
    std::vector<Level> levels;
    levels.reserve(kMaxDepth);
    levels.push_back({"the top block", treeDtp_.top().count, 0, treeDtp_.top().first});
    uint64_t reached = 0;
    Entry e;
    while (!levels.empty() && !stopped_) {
      Level& level = levels.back();
      if (level.next == kDtpNoLink) {
        checkCount(level);
        levels.pop_back();
        continue;
      }
      if (reached == entries_ || !readTreeEntry(level.next, e)) return;
      ++reached;
      ++level.seen;
      level.next = e.record.links.nextSameLevel;
      if (e.point() || e.record.links.firstDownlink == kDtpNoLink) continue;
      if (levels.size() == kMaxDepth) {
        fault(format("the downlinks below %s lie more than %zu levels below the top block",
                     addressText(e.address).c_str(), kMaxDepth));
        return;
      }
      levels.push_back({addressText(e.address), e.record.links.downlinks, 0, e.record.links.firstDownlink});
    }
    if (!stopped_ && reached < entries_) {
      fault(format("%llu entries are not reached from the top block (their downlinks lead round in a loop)",
                   static_cast<ull>(entries_ - reached)));
    }
  }

  void checkCount(const Level& level) {
    if (level.count != std::min(level.seen, kMaxCount)) {
      fault(format("%s counts %u downlinks, %u are linked", level.owner.c_str(), level.count, level.seen));
    }
  }

  // The entry whose data record is at data: the links passes found it a
  // record start, and its DTP record where the first pass found it.
  bool readTreeEntry(uint32_t data, Entry& e) {
    V7PlusData texts;
    std::string error;
    if (!readV7PlusData(treeData_, data, texts, error)) {
      fault("\"" + dataPath_ + "\" changed while it was read: " + error);
      return false;
    }
    uint32_t dtp = texts.dtpOffset;
    if (!texts.linked) {
      auto at = std::lower_bound(unlinked_.begin(), unlinked_.end(), data,
                                 [](const std::pair<uint32_t, uint32_t>& u, uint32_t d) { return u.first < d; });
      if (at == unlinked_.end() || at->first != data) {
        fault("\"" + dataPath_ + "\" changed while it was read: the record at offset " + std::to_string(data) +
              " has no link now");
        return false;
      }
      dtp = at->second;
    }
    if (!treeDtp_.read(dtp, texts.point(), e.record)) {
      fault(treeDtp_.error() + " (it changed while it was read)");
      return false;
    }
    e.data = data;
    e.address = texts.address;
    e.nodeFlags = texts.nodeFlags;
    return true;
  }

  // ---- The summary ----------------------------------------------------------

  void summarize() {
    std::string line = format("%s: %llu lines of %s%llu entries", dtpPath_.c_str(), static_cast<ull>(linked_),
                              whole_ ? "" : "the first ", static_cast<ull>(entries_));
    if (entries_ > linked_) line += format(" (%llu without link)", static_cast<ull>(entries_ - linked_));
    if (unreached_ > kMaxNamedUnreached) {
      fault(format("%llu more entries are not reached from the top block",
                   static_cast<ull>(unreached_ - kMaxNamedUnreached)));
    }
    if (unlinkedLeft_) line += format("; not walked from the top block: more than %zu entries without link", maxUnlinked_);
    sink_.summary(line);
  }

  const std::string dataPath_;
  const std::string dtpPath_;
  V7CheckSink& sink_;
  const std::size_t rangeEntries_;
  const std::size_t maxUnlinked_;
  uint64_t faults_ = 0;
  bool stopped_ = false;

  V7InputFile data_;
  DtpReader dtp_;
  uint64_t entries_ = 0, linked_ = 0;
  Place walked_;
  bool whole_ = false;        // the walk of the records reached the end of the data file
  bool layoutFault_ = false;  // a data record links to another record than its own
  bool treeFault_ = false;    // a link of the tree names no record, goes back or names one twice
  uint64_t unreached_ = 0;
  std::vector<Place> rangeStarts_;
  std::vector<Target> table_;
  std::vector<std::pair<uint32_t, uint32_t>> unlinked_;  // data offset, DTP offset
  bool unlinkedLeft_ = false;

  V7InputFile treeData_;
  DtpReader treeDtp_;
};

}  // namespace

uint64_t checkDtpFile(const std::string& dataPath, const std::string& dtpPath, V7CheckSink& sink,
                      const DtpCheckLimits& limits) {
  return DtpChecker(dataPath, dtpPath, sink, limits).run();
}

V7CheckReport checkDtpFile(const std::string& dataPath, const std::string& dtpPath,
                           const DtpCheckLimits& limits) {
  V7CheckReport report;
  GatheringSink gathered(report);
  checkDtpFile(dataPath, dtpPath, gathered, limits);
  return report;
}

}  // namespace korvane
