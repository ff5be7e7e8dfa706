// Memory mode's entry collection: one StoreEntry per data record in an
// EntryStore (the sysop name empty when the reader made no sysop entry),
// sorted as an array of pointers. Sorting works on numbers made from the
// entries, so that the comparison seldom has to reach into the store.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "common/large_array.h"
#include "common/radix_sort.h"
#include "compile/entry_store.h"
#include "index/entry_collection.h"
#include "index/entry_order.h"

namespace korvane {

namespace {

constexpr std::size_t kMemoryOutputBuffer = 32768;

using KeyedEntries = LargeVector<std::pair<uint64_t, const uint8_t*>>;

// Sorting by the address as one number keeps the comparison cheap, and
// the duplicate removal then reads the entries only for equal addresses.
// The store's own order stays: the sysop sort is a total order of its own.
KeyedEntries sortByAddress(const std::vector<const uint8_t*>& entries) {
  KeyedEntries keyed(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keyed[i] = {addressOrderKey(EntryStore::packedAddress(entries[i])), entries[i]};
  }
  radixSortByKey(keyed, [](const auto& k) { return k.first; });
  return keyed;
}

// Everything sysop order looks at, packed into numbers: the first 24
// folded name bytes (big-endian), the SysDup flag and the data offset
// inverted (both sort descending) and the address order key. Only names of
// 24 characters or more need the entries themselves when these tie.
struct SysopSortKey {
  uint64_t name[3];
  uint64_t address;
  uint32_t offsetInverted;
  uint8_t dupInverted;
  bool longName;
  const uint8_t* entry;
};

// The store keeps room after every block's entries, so the 24 bytes from
// the start of a name can be read as words; the bytes after its
// terminator are masked off.
SysopSortKey sortKeyOf(const uint8_t* entry) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  SysopSortKey key{};
  const char* name = EntryStore::name(entry);
  bool ended = false;
  for (std::size_t w = 0; w < 3; ++w) {
    uint64_t x = 0;
    if (!ended) {
      std::memcpy(&x, name + 8 * w, sizeof x);
      if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
      uint64_t zeros = (x - kOnes) & ~x & kHigh;
      if (zeros) {
        x &= (uint64_t{1} << (__builtin_ctzll(zeros) & ~7)) - 1;
        ended = true;
      }
      x = __builtin_bswap64(foldWord(x));
    }
    key.name[w] = x;
  }
  key.longName = !ended && name[24] != 0;
  key.address = addressOrderKey(EntryStore::packedAddress(entry));
  key.offsetInverted = ~EntryStore::dataOffset(entry);
  key.dupInverted = static_cast<uint8_t>(~EntryStore::sysDup(entry));
  key.entry = entry;
  return key;
}

bool sortsBefore(const SysopSortKey& a, const SysopSortKey& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.name[i] != b.name[i]) return a.name[i] < b.name[i];
  }
  if (a.longName && b.longName) return compareStoreBySysop(a.entry, b.entry) < 0;
  if (a.longName != b.longName) return b.longName;  // the shorter name is a prefix
  if (a.dupInverted != b.dupInverted) return a.dupInverted < b.dupInverted;
  if (a.address != b.address) return a.address < b.address;
  return a.offsetInverted < b.offsetInverted;
}

void sortBySysop(std::vector<const uint8_t*>& entries) {
  LargeVector<SysopSortKey> keyed(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keyed[i] = sortKeyOf(entries[i]);
  // The name words order first: the groups that share their leading bytes
  // are split by the next byte, the comparison deciding within small ones.
  radixSortByBytes(
      keyed, sizeof SysopSortKey::name,
      [](const SysopSortKey& k, std::size_t depth) {
        return static_cast<unsigned>(k.name[depth / 8] >> (56 - 8 * (depth % 8))) & 0xFF;
      },
      sortsBefore);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = keyed[i].entry;
}

class SortedAddresses : public SortedEntries<AddressView> {
 public:
  explicit SortedAddresses(KeyedEntries keyed) : keyed_(std::move(keyed)) {}
  bool next(AddressView& view) override {
    if (at_ == keyed_.size()) return false;
    view.key = keyed_[at_].first;
    view.entry = keyed_[at_++].second;
    return true;
  }
  void keep() override {}
  uint32_t dataOffset(const uint8_t* entry) const override { return EntryStore::dataOffset(entry); }
  std::size_t sizeHint() const override { return keyed_.size() - at_; }
  IndexStatus status() const override { return {}; }
  void close() override { keyed_ = {}; }

 private:
  KeyedEntries keyed_;
  std::size_t at_ = 0;
};

class SortedSysops : public SortedEntries<SysopView> {
 public:
  SortedSysops(std::vector<const uint8_t*> entries, std::size_t from)
      : entries_(std::move(entries)), at_(from) {}
  bool next(SysopView& view) override {
    if (at_ == entries_.size()) return false;
    // The entries lie all over the store: fetch ahead.
    if (at_ + 64 < entries_.size()) __builtin_prefetch(entries_[at_ + 64]);
    const uint8_t* entry = entries_[at_++];
    view.name = EntryStore::name(entry);
    view.sysDup = EntryStore::sysDup(entry);
    view.address = EntryStore::address(entry);
    view.entry = entry;
    return true;
  }
  void keep() override {}
  uint32_t dataOffset(const uint8_t* entry) const override { return EntryStore::dataOffset(entry); }
  std::size_t sizeHint() const override { return entries_.size() - at_; }
  IndexStatus status() const override { return {}; }
  void close() override { entries_ = {}; }

 private:
  std::vector<const uint8_t*> entries_;
  std::size_t at_;
};

class MemoryEntries : public EntryCollection {
 public:
  bool addSysop(const FidoAddress& address, uint32_t dataOffset, uint8_t sysDup,
                std::string_view name) override {
    return sink_.addSysop(address, dataOffset, sysDup, name);
  }
  bool addAddress(const FidoAddress& address, uint32_t dataOffset) override {
    return sink_.addAddress(address, dataOffset);
  }
  void connect(CompileContext& context) override { context.entries = &sink_; }
  uint64_t size() const override { return store_.count(); }
  IndexStatus finishInput() override {
    store_.buildPointerArray();
    return {};
  }

  IndexStatus sortAddresses(std::unique_ptr<SortedEntries<AddressView>>& sorted) override {
    if (store_.pointers().empty()) return {};
    sorted = std::make_unique<SortedAddresses>(sortByAddress(store_.pointers()));
    return {};
  }

  // Entries without a sysop name sort first and are not listed.
  IndexStatus sortSysops(std::unique_ptr<SortedEntries<SysopView>>& sorted) override {
    std::vector<const uint8_t*> entries = std::move(store_.pointers());
    store_.pointers() = {};
    sortBySysop(entries);
    std::size_t at = 0;
    while (at < entries.size() && EntryStore::name(entries[at])[0] == '\0') ++at;
    if (at < entries.size()) sorted = std::make_unique<SortedSysops>(std::move(entries), at);
    return {};
  }

  std::unique_ptr<IndexLevels> indexLevels(KeyKind kind) override { return memoryIndexLevels(kind); }
  std::size_t outputBuffer() const override { return kMemoryOutputBuffer; }

 private:
  EntryStore store_;
  StoreSink sink_{store_};
};

}  // namespace

std::unique_ptr<EntryCollection> makeMemoryEntries() { return std::make_unique<MemoryEntries>(); }

}  // namespace korvane
