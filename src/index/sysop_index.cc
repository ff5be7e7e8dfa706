// Sysop entries in sysop order; an entry R is redundant after the kept
// entry K when their names are equal ("A" to "Z" folded) and K is at a
// SysDup address or R stands at K's address. So a system compiled twice is
// listed once (the later record sorts first), and a sysop listed at a
// SysDup address keeps only that entry.
//
// User list line: "%-*.*s %s\n" with width and precision 59 - L, where the
// address text "%hd:%hd/%hd[.%hd]" has L characters; 60 characters and
// CR LF. "SYSOPNDX.$$$" record: the 42-byte name field, then the data
// offset (4 bytes).
#include "index/sysop_index.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/encoding.h"
#include "common/platform.h"
#include "common/stream.h"
#include "compile/compile_context.h"
#include "index/entry_order.h"
#include "index/index_files.h"
#include "index/merge_sort.h"
#include "index/v7_index.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {

namespace {

constexpr std::size_t kMemoryListBuffer = 32768;
constexpr std::size_t kFileBuffer = 32256;

// "%hd" of a signed 16-bit number; returns the length.
std::size_t formatShort(int16_t value, char* out) {
  char digits[8];
  std::size_t n = 0, at = 0;
  int v = value;
  if (v < 0) {
    out[at++] = '-';
    v = -v;
  }
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out[at++] = digits[--n];
  return at;
}

// "%hd:%hd/%hd", then ".%hd" when the point is not 0.
std::size_t formatUserAddress(const FidoAddress& a, char* out) {
  std::size_t at = formatShort(a.zone, out);
  out[at++] = ':';
  at += formatShort(a.net, out + at);
  out[at++] = '/';
  at += formatShort(a.node, out + at);
  if (a.point != 0) {
    out[at++] = '.';
    at += formatShort(a.point, out + at);
  }
  return at;
}

// One entry as the step sees it, from either source.
struct SysopView {
  const char* name = "";
  uint8_t sysDup = 0;
  FidoAddress address;
  uint32_t dataOffset = 0;
  const uint8_t* storeEntry = nullptr;  // memory mode
  const uint8_t* nameField = nullptr;   // file mode: the 42-byte field
};

SysopView viewStoreEntry(const uint8_t* entry) {
  SysopView v;
  v.name = EntryStore::name(entry);
  v.sysDup = EntryStore::sysDup(entry);
  v.address = EntryStore::address(entry);
  v.dataOffset = getU32(entry + 9);
  v.storeEntry = entry;
  return v;
}

SysopView viewSysopEntry(const uint8_t* record) {
  SysopView v;
  v.dataOffset = getU32(record);
  v.address = getAddress(record + 4);
  v.name = reinterpret_cast<const char*>(record + 12);
  v.nameField = record + 12;
  v.sysDup = record[12 + kSysopNameField];
  return v;
}

bool isRedundant(const SysopView& r, const SysopView& k) {
  return sysopNamesEqual(r.name, k.name) && (k.sysDup == 1 || r.address == k.address);
}

[[noreturn]] void diskFull() {
  say("\nDisk Full writing sysop name index !\n\n");
  endRun(kDiskFull);
}

// fresh: a work file made afresh without following a link at its name;
// temporary: one that only this program reads (mode 0600).
std::unique_ptr<OutputStream> createOrEnd(const std::string& path, std::size_t buffer, bool text,
                                          bool fresh, bool temporary) {
  OpenOptions options;
  options.fresh = fresh;
  options.temporary = temporary;
  auto file = platform().open(path, Access::Write, Share::DenyAll, options);
  if (!file) {
    say("Cannot open \"%s\"\n", path.c_str());
    endRun(kCannotOpen);
  }
  return std::make_unique<OutputStream>(std::move(file), buffer, text);
}

// The outputs of the step: the user list and the sysop index items.
class SysopWriter {
 public:
  SysopWriter(const CompileDef& def, const GlobalConfig& global, bool memoryMode,
              std::vector<const uint8_t*>* unique)
      : unique_(unique) {
    if (!def.userListPath.empty()) {
      // Under killafter the new list is written beside the old one and
      // moved into place with the database; mailers of other users read it.
      // Written as bytes: every line ends in the CR LF it is built with.
      userList_ = createOrEnd(userListFileName(def.userListPath, global.killAfter),
                              memoryMode ? kMemoryListBuffer : kFileBuffer, false,
                              global.killAfter, false);
    }
    if (!def.sysopIndexPath.empty() && !memoryMode) {
      levelFile_ = createOrEnd(tempFile(global.tmpPath, kSysopLevelFile), kFileBuffer, false, true,
                               true);
    }
  }

  void write(const SysopView& entry) {
    if (userList_) {
      // "%-*.*s %s\n" with width and precision 59 - L, built by hand: this
      // runs once per listed sysop.
      char text[96];
      char address[32];
      std::size_t length = formatUserAddress(entry.address, address);
      std::size_t width = 59 - length;
      std::size_t name = strnlen(entry.name, width);
      std::memcpy(text, entry.name, name);
      std::memset(text + name, ' ', width - name);
      text[width] = ' ';
      std::memcpy(text + width + 1, address, length);
      text[width + 1 + length] = '\r';
      text[width + 2 + length] = '\n';
      if (!userList_->write(text, width + length + 3)) fail();
    }
    if (unique_) unique_->push_back(entry.storeEntry);
    if (levelFile_) {
      uint8_t record[kNameKeyField + 4];
      std::memcpy(record, entry.nameField, kNameKeyField);
      putU32(record + kNameKeyField, entry.dataOffset);
      if (!levelFile_->write(record, sizeof record)) fail();
    }
  }

  void close() {
    if (userList_ && !userList_->close()) fail();
    if (levelFile_ && !levelFile_->close()) fail();
  }

  // A user list cut short must not pass for a whole one: a failure of the
  // step leaves it empty.
  void emptyUserList() {
    if (!userList_) return;
    userList_->flush();
    userList_->file().truncate(0);
    userList_->close();
    userList_.reset();
  }

 private:
  [[noreturn]] void fail() {
    emptyUserList();
    diskFull();
  }

  std::vector<const uint8_t*>* unique_;
  std::unique_ptr<OutputStream> userList_;
  std::unique_ptr<OutputStream> levelFile_;
};

// Keeps the first entry and every entry that is not redundant after the
// one kept before it; returns the count. The source's keep() is told when
// the entry it gave last becomes the kept one.
template <typename Source>
uint32_t keepUnique(SysopWriter& writer, Source& source) {
  SysopView kept, entry;
  if (!source.next(kept)) return 0;
  source.keep();
  writer.write(kept);
  uint32_t count = 1;
  while (source.next(entry)) {
    if (isRedundant(entry, kept)) continue;
    writer.write(entry);
    if (++count % 100 == 0) consolePrint("%lu\r", static_cast<unsigned long>(count));
    kept = entry;
    source.keep();
  }
  return count;
}

class ArraySource {
 public:
  ArraySource(const std::vector<const uint8_t*>& entries, std::size_t from)
      : entries_(entries), at_(from) {}
  bool next(SysopView& v) {
    if (at_ == entries_.size()) return false;
    // The entries lie all over the store: fetch ahead.
    if (at_ + 64 < entries_.size()) __builtin_prefetch(entries_[at_ + 64]);
    v = viewStoreEntry(entries_[at_++]);
    return true;
  }
  void keep() {}

 private:
  const std::vector<const uint8_t*>& entries_;
  std::size_t at_;
};

// Reads into the record buffer that does not hold the kept entry.
class RecordSource {
 public:
  explicit RecordSource(InputStream& in) : in_(in) {}
  bool next(SysopView& v) {
    last_ = 1 - kept_;
    if (in_.read(records_[last_], kSysopEntrySize) != static_cast<long>(kSysopEntrySize)) {
      return false;
    }
    v = viewSysopEntry(records_[last_]);
    return true;
  }
  void keep() { kept_ = last_; }

 private:
  InputStream& in_;
  uint8_t records_[2][kSysopEntrySize]{};
  int kept_ = 0, last_ = 0;
};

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
  const uint8_t* name = entry + 14;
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
  key.address = addressOrderKey(entry + 1);
  key.offsetInverted = ~getU32(entry + 9);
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
  std::vector<SysopSortKey> keyed(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keyed[i] = sortKeyOf(entries[i]);
  std::sort(keyed.begin(), keyed.end(), sortsBefore);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = keyed[i].entry;
}

uint32_t buildInMemory(const CompileDef& def, EntryStore& store, const GlobalConfig& global) {
  std::vector<const uint8_t*>& entries = store.pointers();
  if (def.sysopIndexPath.empty() && def.userListPath.empty()) {
    entries = {};
    return 0;
  }
  consolePrint("Sorting SysOp Name Data\n");
  sortBySysop(entries);
  // Entries without a sysop name sort first and are not listed.
  std::size_t at = 0;
  while (at < entries.size() && EntryStore::name(entries[at])[0] == '\0') ++at;

  std::vector<const uint8_t*>& unique = store.unique();
  unique.clear();
  uint32_t count = 0;
  if (at < entries.size()) {
    consolePrint("Deleting Redundant Entries\n");
    const bool withIndex = !def.sysopIndexPath.empty();
    if (withIndex) unique.reserve(entries.size() - at);
    SysopWriter writer(def, global, true, withIndex ? &unique : nullptr);
    ArraySource source(entries, at);
    count = keepUnique(writer, source);
    say("%lu Unique SysOp Entries\n", static_cast<unsigned long>(count));
    writer.close();
  }
  entries = {};
  if (!def.sysopIndexPath.empty()) writeV7Index(unique, KeyKind::Name, def.sysopIndexPath, global);
  return count;
}

uint32_t buildFromFile(const CompileDef& def, const GlobalConfig& global) {
  const std::string path = tempFile(global.tmpPath, kSysopEntryFile);
  consolePrint("Sorting SysOp Name Data\n");
  sortRecordFile(path, kSysopEntrySize, compareSysopEntries, global.tmpPath);
  auto file = platform().open(path, Access::Read, Share::DenyAll);
  if (!file) {
    say("Cannot open \"%s\"\n", path.c_str());
    endRun(kCannotOpen);
  }
  InputStream in(std::move(file), kFileBuffer);

  consolePrint("Deleting Redundant Entries\n");
  SysopWriter writer(def, global, false, nullptr);
  RecordSource source(in);
  uint32_t count = keepUnique(writer, source);
  if (in.failed()) {
    writer.emptyUserList();
    say("Cannot read \"%s\"\n", path.c_str());
    endRun(kCannotOpen);
  }
  say("%lu Unique SysOp Entries\n", static_cast<unsigned long>(count));
  writer.close();
  in.close();
  platform().erase(path);
  return count;
}

}  // namespace

uint32_t buildSysopIndex(const CompileDef& def, EntryStore* store, const GlobalConfig& global) {
  if (store) return buildInMemory(def, *store, global);
  return buildFromFile(def, global);
}

}  // namespace korvane
