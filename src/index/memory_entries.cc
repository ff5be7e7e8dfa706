// Memory mode's entry collection: one StoreEntry per data record in an
// EntryStore (the sysop name empty when the reader made no sysop entry).
// The sorts take keys made from the entries, so that the comparison seldom
// has to reach into the store; the address keys and the sysop keys are
// made one after the other in the same memory.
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

struct AddressSortKey {
  uint64_t address;  // addressOrderKey
  const uint8_t* entry;
};

// Sorting by the address as one number keeps the comparison cheap, and
// the duplicate removal then reads the entries only for equal addresses.
// The store's own order stays: the sysop sort is a total order of its own.
// `keyed` has room for twice the entries: the sort's second copy.
void sortByAddress(const EntryStore& store, AddressSortKey* keyed) {
  std::size_t i = 0;
  store.forEach([&](const uint8_t* entry) {
    keyed[i++] = {addressOrderKey(EntryStore::packedAddress(entry)), entry};
  });
  radixSortByKey(keyed, i, keyed + i, [](const AddressSortKey& k) { return k.address; });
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

void sortBySysop(const EntryStore& store, SysopSortKey* keyed) {
  std::size_t n = 0;
  store.forEach([&](const uint8_t* entry) { keyed[n++] = sortKeyOf(entry); });
  // The name words order first: the groups that share their leading bytes
  // are split by the next byte, the comparison deciding within small ones.
  radixSortByBytes(
      keyed, n, sizeof SysopSortKey::name,
      [](const SysopSortKey& k, std::size_t depth) {
        return static_cast<unsigned>(k.name[depth / 8] >> (56 - 8 * (depth % 8))) & 0xFF;
      },
      sortsBefore);
}

// Room for either sort's keys: the address keys twice over, or the sysop
// keys.
constexpr std::size_t kKeyBytesPerEntry =
    std::max(2 * sizeof(AddressSortKey), sizeof(SysopSortKey));

class SortedAddresses : public SortedEntries<AddressView> {
 public:
  SortedAddresses(const AddressSortKey* keyed, std::size_t size) : keyed_(keyed), size_(size) {}
  bool next(AddressView& view) override {
    if (at_ == size_) return false;
    view.key = keyed_[at_].address;
    view.entry = keyed_[at_++].entry;
    return true;
  }
  void keep() override {}
  uint32_t dataOffset(const uint8_t* entry) const override { return EntryStore::dataOffset(entry); }
  std::size_t sizeHint() const override { return size_ - at_; }
  IndexStatus status() const override { return {}; }
  void close() override { at_ = size_; }

 private:
  const AddressSortKey* keyed_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class SortedSysops : public SortedEntries<SysopView> {
 public:
  SortedSysops(const SysopSortKey* keyed, std::size_t size, std::size_t from)
      : keyed_(keyed), size_(size), at_(from) {}
  bool next(SysopView& view) override {
    if (at_ == size_) return false;
    // The entries lie all over the store: fetch ahead.
    if (at_ + 64 < size_) __builtin_prefetch(keyed_[at_ + 64].entry);
    const uint8_t* entry = keyed_[at_++].entry;
    view.name = EntryStore::name(entry);
    view.sysDup = EntryStore::sysDup(entry);
    view.address = EntryStore::address(entry);
    view.entry = entry;
    return true;
  }
  void keep() override {}
  uint32_t dataOffset(const uint8_t* entry) const override { return EntryStore::dataOffset(entry); }
  std::size_t sizeHint() const override { return size_ - at_; }
  IndexStatus status() const override { return {}; }
  void close() override { at_ = size_; }

 private:
  const SysopSortKey* keyed_;
  std::size_t size_;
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
    store_.finish();
    return {};
  }

  // The sorted entries given back by either sort are valid until the other
  // sort is made: both use keys_.
  IndexStatus sortAddresses(std::unique_ptr<SortedEntries<AddressView>>& sorted) override {
    const std::size_t n = store_.count();
    if (n == 0) return {};
    auto* keyed = static_cast<AddressSortKey*>(keys_.reserve(n * kKeyBytesPerEntry));
    sortByAddress(store_, keyed);
    sorted = std::make_unique<SortedAddresses>(keyed, n);
    return {};
  }

  // Entries without a sysop name sort first and are not listed.
  IndexStatus sortSysops(std::unique_ptr<SortedEntries<SysopView>>& sorted) override {
    const std::size_t n = store_.count();
    if (n == 0) return {};
    auto* keyed = static_cast<SysopSortKey*>(keys_.reserve(n * kKeyBytesPerEntry));
    sortBySysop(store_, keyed);
    std::size_t at = 0;
    while (at < n && EntryStore::name(keyed[at].entry)[0] == '\0') ++at;
    if (at < n) sorted = std::make_unique<SortedSysops>(keyed, n, at);
    return {};
  }

  std::unique_ptr<IndexLevels> indexLevels(KeyKind kind) override { return memoryIndexLevels(kind); }
  std::size_t outputBuffer() const override { return kMemoryOutputBuffer; }

 private:
  EntryStore store_;
  StoreSink sink_{store_};
  ReusedMemory keys_;
};

}  // namespace

std::unique_ptr<EntryCollection> makeMemoryEntries() { return std::make_unique<MemoryEntries>(); }

}  // namespace korvane
