// The links of the DTP records; what each link is, is at the top of the
// header.
#include "index/dtp_chains.h"

#include <algorithm>
#include <cstring>

#include "common/encoding.h"
#include "compile/compile_context.h"
#include "compile/nodelist_reader.h"
#include "index/entry_order.h"

namespace korvane {

namespace {

// Does two jobs: as a link it means that no next record follows, as an index in `uplinks` that
// there is no uplink. As the largest 32-bit value it also sorts after every real index.
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kMaxNumber = 255;
constexpr uint32_t kMaxCount = 0xFFFF;

// Byte offsets inside a packed record, whose address starts at byte 0. The fields follow one
// another without gaps, so moving one moves all behind it.
constexpr std::size_t kDataAt = 8;
constexpr std::size_t kDtpAt = 12;
constexpr std::size_t kLevelAt = 16;
constexpr std::size_t kRegionAt = 17;
constexpr std::size_t kHubAt = 19;
constexpr std::size_t kUplinkAt = 21;
constexpr std::size_t kUplinkDataAt = 29;
constexpr std::size_t kSysopAt = 33;
constexpr std::size_t kPhoneAt = 75;
// These two checks tie only the text fields to the sizes in the header. The offsets before
// kSysopAt have no such check and must be kept right by hand.
static_assert(kPhoneAt + kChainPhoneField == kChainRecordSize);
static_assert(kSysopAt + kChainSysopField == kPhoneAt);

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "A" to "Z" folded, bytes unsigned, a prefix first: the sysop order.
int compareFolded(std::string_view a, std::string_view b) {
  // Only the common length is compared here, so "Smith" against "smithson" finds no difference in
  // five characters and the shorter one then goes first.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(folded(a[i]));
    const auto y = static_cast<unsigned char>(folded(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compareU32(uint32_t a, uint32_t b) { return a == b ? 0 : (a < b ? -1 : 1); }

// Address order, then the data offset: the order inside every chain.
int compareInChain(const ChainEntry& a, const ChainEntry& b) {
  // Entries with the same address are thus ordered by data offset, and resolveUplinks relies on
  // that when it takes the last of them.
  const int byAddress = compareAddresses(a.address, b.address);
  return byAddress != 0 ? byAddress : compareU32(a.dataOffset, b.dataOffset);
}

int compareRecordsInChain(const uint8_t* a, const uint8_t* b) {
  // Has to give the same order as compareInChain, here read straight from the packed bytes.
  const int byAddress = comparePackedAddresses(a, b);
  return byAddress != 0 ? byAddress : compareU32(getU32(a + kDataAt), getU32(b + kDataAt));
}

// The view points into the record and is good only as long as that buffer is. The last byte is
// never read as text, so a field without a terminator still ends inside its bounds.
std::string_view fieldText(const uint8_t* field, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(field);
  return {text, strnlen(text, size - 1)};
}

void putText(uint8_t* field, std::size_t size, std::string_view text) {
  // Clearing the whole field first gives the terminator and leaves no stale bytes behind a short
  // text. A text that would leave no room for the terminator is not cut: the field stays empty.
  std::memset(field, 0, size);
  if (!text.empty() && text.size() < size) std::memcpy(field, text.data(), text.size());
}

// The entries (indexes) of runs: sorted by the run's key, address order
// inside, walked once.
template <typename SameRun>
void walkRuns(const std::vector<uint32_t>& sorted, std::span<const ChainEntry> entries,
              SameRun sameRun, ChainRunWalker& walker) {
  // Equal keys must already be adjacent, because an entry is compared only with the one just
  // before it.
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    const uint32_t i = sorted[k];
    walker.add(i, entries[i].dataOffset, k > 0 && sameRun(sorted[k - 1], i));
  }
  walker.finish();
}

// For every entry, the index of its uplink, or kNone for a top entry.
std::vector<uint32_t> resolveUplinks(std::span<const ChainEntry> entries,
                                     const std::vector<uint32_t>& byAddress) {
  std::vector<uint32_t> uplinks(entries.size(), kNone);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // An entry without an uplink address, or whose uplink is not among the entries, keeps kNone
    // and so ends up in the top chain.
    const std::optional<FidoAddress> up = uplinkAddress(entries[i]);
    if (!up) continue;
    // The last entry of that address: the one compiled last.
    auto after = std::upper_bound(byAddress.begin(), byAddress.end(), *up,
                                  [&](const FidoAddress& a, uint32_t k) {
                                    return compareAddresses(a, entries[k].address) < 0;
                                  });
    // Here every entry's address is greater than the wanted one, so there is no element before
    // `after` to look at.
    if (after == byAddress.begin()) continue;
    const uint32_t candidate = *(after - 1);
    // The element before `after` may merely be the nearest smaller address, so equality still has
    // to be checked.
    if (compareAddresses(entries[candidate].address, *up) == 0) uplinks[i] = candidate;
  }
  return uplinks;
}

}  // namespace

std::string chainSysopKey(std::string_view sysopField) {
  char name[kSysopNameField] = {};
  const std::size_t length = makeSysopName(sysopField, name);
  return std::string(name, length);
}

std::string_view chainPhoneKey(std::string_view phoneField) {
  // A number that would not fit its field with a terminator gets no key, and linkSameKey leaves
  // entries with an empty key out of the chain.
  if (phoneField.empty() || phoneField.size() >= kChainPhoneField) return {};
  if (phoneField.front() < '0' || phoneField.front() > '9') return {};
  // At least one digit other than zero is required: "000-000" passes the test of the first
  // character but yields no key, while "0-12" is returned whole.
  for (char c : phoneField) {
    if (c >= '1' && c <= '9') return phoneField;
  }
  return {};
}

std::optional<FidoAddress> uplinkAddress(const ChainEntry& entry) {
  const FidoAddress& a = entry.address;
  // Starts as node 0 of the entry's own net, which is already the answer for a hub and for a node
  // without a hub. The cases below change only what differs.
  FidoAddress up{a.zone, a.net, 0, 0};
  // A point hangs under its own node whatever its level says: 2:280/5.3 gives 2:280/5.
  if (a.point != 0) {
    up.node = a.node;
  } else {
    switch (entry.level) {
      case kLevelZone: return std::nullopt;
      case kLevelRegion: up.net = a.zone; break;
      // With region 28, host 2:280/0 gives 2:28/0. A host whose region equals its own net goes
      // directly under the zone, 2:2/0.
      case kLevelHost: up.net = entry.region != a.net ? entry.region : a.zone; break;
      case kLevelHub: break;
      default:
        // With hub 100, node 2:280/105 gives 2:280/100. Hub 0, or a hub number equal to the node
        // itself, leaves 2:280/0.
        if (entry.hub != 0 && entry.hub != a.node) up.node = entry.hub;
        break;
    }
  }
  // Keeps an entry from becoming its own uplink, as region 2:2/0 otherwise would, since its zone
  // address is the same.
  if (up == a) return std::nullopt;
  return up;
}

namespace {

// The first eight bytes of a key folded, big-endian, zeros after a short
// key: most comparisons of a sort then touch neither the entries nor their
// keys.
uint64_t foldedHead(std::string_view key) {
  uint64_t head = 0;
  for (std::size_t b = 0; b < 8; ++b) {
    const auto c = b < key.size() ? static_cast<unsigned char>(folded(key[b])) : 0;
    // The first character lands in the highest byte, so comparing two heads as integers orders
    // them like their first eight folded bytes: "Al" gives 0x616C000000000000.
    head = head << 8 | c;
  }
  return head;
}

// Same level and downlinks: runs of one uplink (the top entries one run).
void linkLevels(std::span<const ChainEntry> entries, const std::vector<uint32_t>& byAddress,
                DtpChains& chains) {
  const std::vector<uint32_t> uplinks = resolveUplinks(entries, byAddress);
  // Starting from address order and sorting stably by uplink keeps address order inside each run.
  // An unstable sort here would need the address as a second key.
  std::vector<uint32_t> byUplink = byAddress;
  std::stable_sort(byUplink.begin(), byUplink.end(),
                   [&](uint32_t x, uint32_t y) { return uplinks[x] < uplinks[y]; });
  ChainRunWalker levels(
      [&](const ChainRunWalker::Step& s) { chains.links[s.entry].nextSameLevel = s.next; },
      [&](const ChainRunWalker::Run& r) {
        // Any entry of the run would do, because all of them share one uplink.
        const uint32_t up = uplinks[r.firstEntry];
        // Clamped before narrowing, or a run of 65536 would be stored as 0. An entry without
        // downlinks gets no run at all and keeps its initial values.
        const auto count = static_cast<uint16_t>(std::min(r.count, kMaxCount));
        if (up == kNone) {
          chains.top = {count, r.firstData};
        } else {
          chains.links[up].downlinks = count;
          chains.links[up].firstDownlink = r.firstData;
        }
      });
  walkRuns(byUplink, entries, [&](uint32_t x, uint32_t y) { return uplinks[x] == uplinks[y]; },
           levels);
}

// Same sysop or same phone: the entries of one key, in address order. The
// keys are sorted with their folded head and the entry's place in address
// order held beside them, and compared whole only where the heads agree.
template <typename Key>
void linkSameKey(std::span<const ChainEntry> entries, const std::vector<uint32_t>& byAddress,
                 Key key, const ChainRunWalker::StepSink& setLinks) {
  // `key` is a view into the text behind `entries`, which must stay unchanged until the walk is
  // done.
  struct Sorting {
    uint64_t head;
    std::string_view key;
    uint32_t rank;  // the place in address order
    uint32_t index;
  };
  // Used for sorting and again for finding the runs, so both agree on which keys are equal. It
  // ignores the rank, which would otherwise make every entry a run of its own.
  auto compare = [](const Sorting& x, const Sorting& y) {
    if (x.head != y.head) return x.head < y.head ? -1 : 1;
    return compareFolded(x.key, y.key);
  };
  std::vector<Sorting> sorted;
  sorted.reserve(byAddress.size());
  for (std::size_t rank = 0; rank < byAddress.size(); ++rank) {
    const uint32_t i = byAddress[rank];
    const std::string_view k = key(entries[i]);
    if (!k.empty()) sorted.push_back({foldedHead(k), k, static_cast<uint32_t>(rank), i});
  }
  std::sort(sorted.begin(), sorted.end(), [&](const Sorting& x, const Sorting& y) {
    const int order = compare(x, y);
    // The rank breaks ties, so address order holds inside a run although std::sort is not stable.
    return order != 0 ? order < 0 : x.rank < y.rank;
  });
  ChainRunWalker walker(setLinks, [](const ChainRunWalker::Run&) {});
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    const uint32_t i = sorted[k].index;
    walker.add(i, entries[i].dataOffset, k > 0 && compare(sorted[k - 1], sorted[k]) == 0);
  }
  walker.finish();
}

}  // namespace

DtpChains computeDtpChains(std::span<const ChainEntry> entries) {
  DtpChains chains;
  chains.links.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    DtpLinks& l = chains.links[i];
    l.region = static_cast<uint16_t>(entries[i].region);
    l.hub = static_cast<uint16_t>(entries[i].hub);
    // True for nodes and false for points.
    l.nodeLinks = !entries[i].point();
  }
  std::vector<uint32_t> byAddress(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) byAddress[i] = static_cast<uint32_t>(i);
  // This one order is shared by all the chains below, and the binary search in resolveUplinks
  // depends on it too.
  std::sort(byAddress.begin(), byAddress.end(), [&](uint32_t x, uint32_t y) {
    return compareInChain(entries[x], entries[y]) < 0;
  });

  linkLevels(entries, byAddress, chains);
  linkSameKey(entries, byAddress, [](const ChainEntry& e) { return std::string_view(e.sysop); },
              [&](const ChainRunWalker::Step& s) {
                chains.links[s.entry].nextSysop = s.next;
                // Numbers count from 0 within a run and stay at 255 from there on. Without the
                // clamp the entry numbered 256 would wrap to 0 and look like the first.
                chains.links[s.entry].sysopNumber =
                    static_cast<uint8_t>(std::min(s.number, kMaxNumber));
              });
  // Phones hold no letters, so folding changes nothing for them.
  linkSameKey(entries, byAddress, [](const ChainEntry& e) { return std::string_view(e.phone); },
              [&](const ChainRunWalker::Step& s) {
                chains.links[s.entry].nextPhone = s.next;
                chains.links[s.entry].phoneNumber =
                    static_cast<uint8_t>(std::min(s.number, kMaxNumber));
              });
  return chains;
}

// An entry's step needs the offset of its successor, so each entry is held back until the next one
// arrives. For offsets 10 and 20 in one run and 30 in the next, the steps carry next 20, kNone and
// kNone with numbers 0, 1 and 0, and the runs have counts 2 and 1.
void ChainRunWalker::add(uint32_t entry, uint32_t dataOffset, bool sameRun) {
  if (held_ && sameRun) {
    steps_({heldEntry_, dataOffset, number_});
    ++number_;
    ++run_.count;
  } else {
    // Must come before the two resets, since it still reports the old number and the old run.
    closeHeldRun();
    number_ = 0;
    run_ = {entry, dataOffset, 1};
  }
  held_ = true;
  heldEntry_ = entry;
}

void ChainRunWalker::closeHeldRun() {
  // Nothing is held before the first entry or after a finish, so an empty input reports neither
  // steps nor runs.
  if (!held_) return;
  steps_({heldEntry_, kNone, number_});
  runs_(run_);
  held_ = false;
}

// Without this call the last entry would never get its step, nor the last run its report.
void ChainRunWalker::finish() { closeHeldRun(); }

void encodeChainRecord(const ChainEntry& entry, uint32_t dtpOffset, uint8_t* out) {
  putAddress(out, entry.address);
  putU32(out + kDataAt, entry.dataOffset);
  putU32(out + kDtpAt, dtpOffset);
  putU8(out + kLevelAt, static_cast<uint8_t>(entry.level));
  putS16(out + kRegionAt, entry.region);
  putS16(out + kHubAt, entry.hub);
  const std::optional<FidoAddress> up = uplinkAddress(entry);
  if (up) {
    putAddress(out + kUplinkAt, *up);
  } else {
    // All bytes 0xFF mark a record without an uplink, and decodeChainRecord tests for exactly this
    // pattern.
    std::memset(out + kUplinkAt, 0xFF, kPackedAddressSize);
  }
  // The uplink's data offset is not known from the entry alone. It stays kNone until
  // setChainUplinkData fills it in.
  putU32(out + kUplinkDataAt, kNone);
  putText(out + kSysopAt, kChainSysopField, entry.sysop);
  putText(out + kPhoneAt, kChainPhoneField, entry.phone);
}

void decodeChainRecord(const uint8_t* in, ChainRecord& out) {
  ChainEntry& e = out.entry;
  e.address = getAddress(in);
  e.dataOffset = getU32(in + kDataAt);
  out.dtpOffset = getU32(in + kDtpAt);
  e.level = in[kLevelAt];
  e.region = getS16(in + kRegionAt);
  e.hub = getS16(in + kHubAt);
  const bool noUplink = std::all_of(in + kUplinkAt, in + kUplinkAt + kPackedAddressSize,
                                    [](uint8_t b) { return b == 0xFF; });
  out.uplink = noUplink ? std::nullopt : std::optional<FidoAddress>(getAddress(in + kUplinkAt));
  out.uplinkData = getU32(in + kUplinkDataAt);
  // The strings in `out` are filled first, because the entry's own texts are set from them below.
  out.sysop.assign(fieldText(in + kSysopAt, kChainSysopField));
  out.phone.assign(fieldText(in + kPhoneAt, kChainPhoneField));
  e.sysop = out.sysop;
  e.phone = out.phone;
}

void setChainUplinkData(uint8_t* record, uint32_t uplinkData) {
  // Changes the key of compareChainByUplinkData, so it has to be done before records are sorted in
  // that order. The other orders do not read this field.
  putU32(record + kUplinkDataAt, uplinkData);
}

int compareChainByAddress(const uint8_t* a, const uint8_t* b) { return compareRecordsInChain(a, b); }

int compareChainByUplink(const uint8_t* a, const uint8_t* b) {
  const int byUplink = comparePackedAddresses(a + kUplinkAt, b + kUplinkAt);
  return byUplink != 0 ? byUplink : compareRecordsInChain(a, b);
}

int compareChainByUplinkData(const uint8_t* a, const uint8_t* b) {
  // Compared unsigned, so records still holding kNone come after all those with a known uplink.
  const int byUplink = compareU32(getU32(a + kUplinkDataAt), getU32(b + kUplinkDataAt));
  return byUplink != 0 ? byUplink : compareRecordsInChain(a, b);
}

int compareChainBySysop(const uint8_t* a, const uint8_t* b) {
  // Unlike linkSameKey, this does not drop empty names: they sort together at the front, as the
  // empty text is a prefix of every other.
  const int bySysop = compareFolded(fieldText(a + kSysopAt, kChainSysopField),
                                    fieldText(b + kSysopAt, kChainSysopField));
  return bySysop != 0 ? bySysop : compareRecordsInChain(a, b);
}

int compareChainByPhone(const uint8_t* a, const uint8_t* b) {
  const int byPhone = compareFolded(fieldText(a + kPhoneAt, kChainPhoneField),
                                    fieldText(b + kPhoneAt, kChainPhoneField));
  return byPhone != 0 ? byPhone : compareRecordsInChain(a, b);
}

}  // namespace korvane
