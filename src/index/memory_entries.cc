// Memory mode's entry collection: one StoreEntry per data record in an
// EntryStore (the sysop name empty when the reader made no sysop entry).
// The sorts take keys made from the entries, so that the comparison seldom
// has to reach into the store; the address keys and the sysop keys are
// made one after the other in the same memory.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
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

// Everything sysop order looks at, and everything the user list and the
// sysop index take from an entry: the name as stored (zeros after its end,
// the field's last byte always 0), the SysDup flag, the data offset and the
// address order key, so that the sort, the listing and the index read the
// keys one after the other rather than the store in scattered order.
//
// Two widths: a list with few names of more than 24 bytes gets keys of 40
// bytes, whose name field holds the first 24; a longer name is read from
// its store entry, whose address then stands where the address order key
// does (a name that long is seldom compared beyond its first 24 bytes, and
// the store holds its address too). A list with many long names gets keys
// of 56 bytes that hold every name whole (a name has at most 41 bytes).
template <std::size_t kNameBytes, bool kLongNamesInStore>
struct SysopKey {
  static_assert(kNameBytes % 8 != 0 && kNameBytes > 24);
  static constexpr bool kInStore = kLongNamesInStore;
  // The name bytes the key holds, which the radix sort looks at.
  static constexpr std::size_t kKeptBytes = kInStore ? 24 : kNameBytes - 1;
  // The last word that holds name bytes, and those of its bytes that do.
  static constexpr std::size_t kLastWord = kNameBytes / 8;
  static constexpr uint64_t kLastWordMask = (uint64_t{1} << (8 * (kNameBytes % 8))) - 1;
  char name[kNameBytes];
  uint8_t sysDup;
  uint8_t length;  // of the whole name
  uint32_t dataOffset;
  uint64_t address;  // the address order key, or the store entry of a long name
};
using ShortSysopKey = SysopKey<26, true>;
using LongSysopKey = SysopKey<kNameKeyField, false>;
static_assert(sizeof(ShortSysopKey) == 40 && sizeof(LongSysopKey) == 56);

// True when the key's name goes on in its store entry.
template <class Key>
inline bool inStore(const Key& k) {
  if constexpr (Key::kInStore) return k.length > Key::kKeptBytes;
  return false;
}

template <class Key>
inline const uint8_t* storeEntryOf(const Key& k) {
  const uint8_t* entry;
  std::memcpy(&entry, &k.address, sizeof entry);
  return entry;
}

template <class Key>
inline uint64_t addressKeyOf(const Key& k) {
  if (inStore(k)) [[unlikely]] return addressOrderKey(EntryStore::packedAddress(storeEntryOf(k)));
  return k.address;
}

template <class Key>
inline const char* nameOf(const Key& k) {
  return inStore(k) ? EntryStore::name(storeEntryOf(k)) : k.name;
}

// The name is read a word at a time up to the word that holds its
// terminator: the store keeps room after every block's entries for the
// bytes past it, which are masked off.
template <class Key>
Key sortKeyOf(const uint8_t* entry) {
  constexpr std::size_t kWords = (Key::kKeptBytes + 7) / 8;
  Key key;
  const char* name = EntryStore::name(entry);
  // The words read, and zeros up to the end of the key's name field.
  uint8_t bytes[std::max(8 * kWords, sizeof key.name)] = {};
  std::size_t length = 0;
  bool ended = false;
  for (std::size_t w = 0; w < kWords; ++w) {
    const uint64_t x = loadWord(reinterpret_cast<const uint8_t*>(name + 8 * w));
    const uint64_t zeros = zeroBytes(x);
    storeWord(bytes + 8 * w, bytesBeforeZero(x, zeros));
    if (zeros) {
      length = 8 * w + __builtin_ctzll(zeros) / 8;
      ended = true;
      break;
    }
  }
  if constexpr (Key::kInStore) {
    if (!ended) length = 8 * kWords + strnlen(name + 8 * kWords, kNameKeyField - 1 - 8 * kWords);
  }
  // Only the bytes the key keeps: the name field's last byte, and those of
  // a long name past its first 24, stay 0.
  if constexpr (8 * kWords > Key::kKeptBytes) {
    std::memset(bytes + Key::kKeptBytes, 0, 8 * kWords - Key::kKeptBytes);
  }
  std::memcpy(key.name, bytes, sizeof key.name);
  key.sysDup = EntryStore::sysDup(entry);
  key.length = static_cast<uint8_t>(std::min<std::size_t>(length, kNameKeyField - 1));
  key.dataOffset = EntryStore::dataOffset(entry);
  if (inStore(key)) {
    std::memcpy(&key.address, &entry, sizeof entry);
  } else {
    key.address = addressOrderKey(EntryStore::packedAddress(entry));
  }
  return key;
}

// Folded name bytes 8w to 8w + 7, the first of them highest; of the last
// word only the bytes of the name field.
template <class Key>
inline uint64_t foldedNameWord(const Key& k, std::size_t w) {
  uint64_t x = loadWord(reinterpret_cast<const uint8_t*>(k.name + 8 * w));
  if (w == Key::kLastWord) x &= Key::kLastWordMask;
  return foldWord(__builtin_bswap64(x));
}

// The order of entries whose names are equal.
template <class Key>
inline bool tieBefore(const Key& a, const Key& b) {
  if (a.sysDup != b.sysDup) return a.sysDup > b.sysDup;
  const uint64_t x = addressKeyOf(a), y = addressKeyOf(b);
  if (x != y) return x < y;
  return a.dataOffset > b.dataOffset;
}

// Sysop order for keys whose names share their first 8 * fromWord bytes
// (folded). The word that holds the shorter name's end decides, if no
// word before it does: a name that is a prefix of the other sorts first.
// Most names end within the first three words.
template <class Key>
inline bool sortsBefore(const Key& a, const Key& b, std::size_t fromWord = 0) {
  for (std::size_t w = fromWord; w < 3; ++w) {
    uint64_t x = foldedNameWord(a, w), y = foldedNameWord(b, w);
    if (x != y) return x < y;
  }
  if constexpr (Key::kInStore) {
    // The first 24 bytes are alike: a name that ends there comes before
    // one that goes on; two that go on are told apart by the rest.
    const bool longA = inStore(a), longB = inStore(b);
    if (longA != longB) return longB;
    if (longA) {
      if (int c = compareSysopNames(nameOf(a) + 24, nameOf(b) + 24)) return c < 0;
    }
  } else {
    const std::size_t last = std::min(a.length, b.length) / 8;
    for (std::size_t w = std::max<std::size_t>(fromWord, 3); w <= last; ++w) {
      uint64_t x = foldedNameWord(a, w), y = foldedNameWord(b, w);
      if (x != y) return x < y;
    }
  }
  return tieBefore(a, b);
}

inline unsigned foldByte(unsigned char c) {
  const unsigned u = c;
  return u - 'A' < 26u ? u + ('a' - 'A') : u;
}

// Lists of fewer entries than there are groups of two name bytes are
// grouped by the first byte alone: clearing, adding up and visiting 65,536
// groups costs more there than the split by the second byte it saves (a
// list of 4,000 entries spent a sixth of its run on them).
constexpr std::size_t kTwoByteGroupsFrom = std::size_t{1} << 16;

// The keys are made straight into the groups of their first folded name
// bytes (two, or one for a small list), counted beforehand: the passes
// over the whole array that would split them in place are not needed.
// Each group is then sorted by itself: the bytes that follow first, the
// comparison deciding within small groups; a name that ends within the
// grouped bytes is equal to every other name of its group.
template <class Key>
void sortBySysop(const EntryStore& store, Key* keyed) {
  const std::size_t grouped = store.count() >= kTwoByteGroupsFrom ? 2 : 1;
  auto groupOf = [grouped](const uint8_t* entry) {
    const char* name = EntryStore::name(entry);
    unsigned first = foldByte(static_cast<unsigned char>(name[0]));
    if (first == 0 || grouped == 1) return first;
    return first << 8 | foldByte(static_cast<unsigned char>(name[1]));
  };
  const std::size_t groups = std::size_t{1} << (8 * grouped);
  std::vector<uint32_t> start(groups + 1, 0);
  store.forEach([&](const uint8_t* entry) { ++start[groupOf(entry) + 1]; });
  for (std::size_t g = 0; g < groups; ++g) start[g + 1] += start[g];
  std::vector<uint32_t> next(start.begin(), start.end() - 1);
  store.forEach([&](const uint8_t* entry) { keyed[next[groupOf(entry)]++] = sortKeyOf<Key>(entry); });

  auto byteAt = [](const Key& k, std::size_t depth) {
    return foldByte(static_cast<unsigned char>(k.name[depth]));
  };
  // One pass over eight bytes of every key finds how many of them all
  // keys share, where counting would take a pass for each. Bytes equal
  // as stored are equal folded; a byte 0 of the first key stops it, so
  // that keys that have ended are counted as such.
  auto shared = [](const Key* keys, std::size_t n, std::size_t depth) {
    if (depth + 8 > Key::kKeptBytes) return depth;
    auto wordAt = [depth](const Key& k) {
      return loadWord(reinterpret_cast<const uint8_t*>(k.name + depth));
    };
    const uint64_t first = wordAt(keys[0]);
    uint64_t differ = zeroBytes(first);  // the first key's zeros
    for (std::size_t i = 1; i < n && (differ & 0xFF) == 0; ++i) differ |= wordAt(keys[i]) ^ first;
    return differ == 0 ? depth + 8 : depth + __builtin_ctzll(differ) / 8;
  };
  // Told the name bytes a group shares, the comparison starts at the
  // first word they do not cover.
  struct Before {
    bool operator()(const Key& a, const Key& b) const { return sortsBefore(a, b); }
    bool operator()(const Key& a, const Key& b, std::size_t depth) const {
      return sortsBefore(a, b, depth / 8);
    }
  } before;
  auto tie = [](const Key& a, const Key& b) { return tieBefore(a, b); };
  // Room for the largest group, for the splits made out of place; reused
  // for every group.
  std::size_t largest = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    largest = std::max<std::size_t>(largest, start[g + 1] - start[g]);
  }
  auto scratch = std::make_unique_for_overwrite<Key[]>(largest);
  for (std::size_t g = 0; g < groups; ++g) {
    Key* group = keyed + start[g];
    const std::size_t size = start[g + 1] - start[g];
    if (size < 2) continue;
    const bool ended = g == 0 || (grouped == 2 && (g & 0xFF) == 0);
    if (ended) {
      std::sort(group, group + size, tie);
    } else {
      radixSortByBytesFrom(group, size, grouped, Key::kKeptBytes, byteAt, before, tie,
                           scratch.get(), shared);
    }
  }
}

// Room for either step: the address keys twice over (the sort's second
// copy holds the index's leaves afterwards), or the sysop keys (the keys
// listed are copied to the front as the leaves of the sysop index).
template <class Key>
constexpr std::size_t kKeyBytesPerEntry = std::max(2 * sizeof(AddressSortKey), sizeof(Key));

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
  Result status() const override { return {}; }
  void close() override { at_ = size_; }

 private:
  const AddressSortKey* keyed_;
  std::size_t size_;
  std::size_t at_ = 0;
};

FidoAddress addressOf(uint64_t orderKey) {
  auto part = [orderKey](int shift) { return static_cast<int16_t>(orderKey >> shift); };
  return {part(48), part(32), part(16), part(0)};
}

// The sorted keys; the entries given are the keys themselves, read by the
// sysop index's levels with itemFromSysopKey. The levels copy each listed
// key to the front, over keys given before it, never over a later one:
// the entry kept and those after it stay as they are until listed.
template <class Key>
class SortedSysops : public SortedEntries<SysopView> {
 public:
  SortedSysops(const Key* keyed, std::size_t size, std::size_t from)
      : keyed_(keyed), size_(size), at_(from) {}
  bool next(SysopView& view) override {
    if (at_ == size_) return false;
    const Key& key = keyed_[at_++];
    view.name = nameOf(key);
    view.sysDup = key.sysDup;
    view.address = addressOf(addressKeyOf(key));
    view.entry = reinterpret_cast<const uint8_t*>(&key);
    return true;
  }
  void keep() override {}
  uint32_t dataOffset(const uint8_t* entry) const override {
    return reinterpret_cast<const Key*>(entry)->dataOffset;
  }
  std::size_t sizeHint() const override { return size_ - at_; }
  Result status() const override { return {}; }
  void close() override { at_ = size_; }

 private:
  const Key* keyed_;
  std::size_t size_;
  std::size_t at_;
};

// The name, its terminator and the zeros after it: the key's name field,
// or the name in the store.
template <class Key>
void itemFromSysopKey(const uint8_t* entry, Item& item) {
  const auto* key = reinterpret_cast<const Key*>(entry);
  static_assert(offsetof(Key, name) == 0 && sizeof Key::name <= sizeof item.field);
  if (inStore(*key)) {
    std::memcpy(item.field, nameOf(*key), key->length);
    item.field[key->length] = 0;
  } else {
    std::memcpy(item.field, entry, sizeof key->name);
  }
  item.keyLength = key->length;
  item.dataOffset = key->dataOffset;
  item.entry = entry;
}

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
  Result finishInput() override {
    store_.finish();
    return {};
  }

  // The sorted entries given back by either sort, and the index levels
  // made after it, are valid until the other sort is made: both use keys_.
  Result sortAddresses(std::unique_ptr<SortedEntries<AddressView>>& sorted) override {
    const std::size_t n = store_.count();
    if (n == 0) return {};
    auto* keyed = static_cast<AddressSortKey*>(keys_.reserve(n * keyBytesPerEntry()));
    sortByAddress(store_, keyed);
    sorted = std::make_unique<SortedAddresses>(keyed, n);
    addressLeaves_ = {reinterpret_cast<uint8_t*>(keyed + n), n};
    sysopLeaves_ = {};
    return {};
  }

  // Entries without a sysop name sort first and are not listed.
  Result sortSysops(std::unique_ptr<SortedEntries<SysopView>>& sorted) override {
    if (store_.count() == 0) return {};
    if (shortNames()) return sortSysopsBy<ShortSysopKey>(sorted);
    return sortSysopsBy<LongSysopKey>(sorted);
  }

  // The sysop index is built from the sorted keys, which stay in keys_
  // until the next sort: the keys listed are copied over those before
  // them, in order, as its leaves.
  std::unique_ptr<IndexLevels> indexLevels(KeyKind kind) override {
    if (kind == KeyKind::Name) return memoryIndexLevels(kind, sysopItem_, sysopLeaves_);
    return memoryIndexLevels(kind, nullptr, addressLeaves_);
  }
  std::size_t outputBuffer() const override { return kMemoryOutputBuffer; }

 private:
  // Names of more than 24 bytes in at most one entry of 32 (real lists
  // have about one in a thousand).
  bool shortNames() const { return store_.longNames() <= store_.count() / 32; }
  // Both steps take their keys from one piece of memory, made once.
  std::size_t keyBytesPerEntry() const {
    return shortNames() ? kKeyBytesPerEntry<ShortSysopKey> : kKeyBytesPerEntry<LongSysopKey>;
  }

  template <class Key>
  Result sortSysopsBy(std::unique_ptr<SortedEntries<SysopView>>& sorted) {
    const std::size_t n = store_.count();
    auto* keyed = static_cast<Key*>(keys_.reserve(n * keyBytesPerEntry()));
    sortBySysop(store_, keyed);
    sysopLeaves_ = {reinterpret_cast<uint8_t*>(keyed), n, sizeof(Key)};
    sysopItem_ = itemFromSysopKey<Key>;
    addressLeaves_ = {};
    std::size_t at = 0;
    while (at < n && keyed[at].name[0] == '\0') ++at;
    if (at < n) sorted = std::make_unique<SortedSysops<Key>>(keyed, n, at);
    return {};
  }

  EntryStore store_;
  StoreSink sink_{store_};
  ReusedMemory keys_;
  LeafRoom addressLeaves_, sysopLeaves_;
  ItemReader sysopItem_ = nullptr;
};

}  // namespace

std::unique_ptr<EntryCollection> makeMemoryEntries() { return std::make_unique<MemoryEntries>(); }

}  // namespace korvane
