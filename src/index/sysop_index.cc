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
  v.dataOffset = EntryStore::dataOffset(entry);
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

std::unique_ptr<OutputStream> createOrEnd(const std::string& path, std::size_t buffer, bool text,
                                          bool temporary) {
  OpenOptions options;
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
      userList_ = createOrEnd(def.userListPath, memoryMode ? kMemoryListBuffer : kFileBuffer, true,
                              false);
    }
    if (!def.sysopIndexPath.empty() && !memoryMode) {
      levelFile_ = createOrEnd(tempFile(global.tmpPath, kSysopLevelFile), kFileBuffer, false, true);
    }
  }

  void write(const SysopView& entry) {
    if (userList_) {
      char address[32];
      int length;
      if (entry.address.point != 0) {
        length = std::snprintf(address, sizeof address, "%hd:%hd/%hd.%hd", entry.address.zone,
                               entry.address.net, entry.address.node, entry.address.point);
      } else {
        length = std::snprintf(address, sizeof address, "%hd:%hd/%hd", entry.address.zone,
                               entry.address.net, entry.address.node);
      }
      int width = 59 - length;
      if (!userList_->printf("%-*.*s %s\n", width, width, entry.name, address)) diskFull();
    }
    if (unique_) unique_->push_back(entry.storeEntry);
    if (levelFile_) {
      uint8_t record[kNameKeyField + 4];
      std::memcpy(record, entry.nameField, kNameKeyField);
      putU32(record + kNameKeyField, entry.dataOffset);
      if (!levelFile_->write(record, sizeof record)) diskFull();
    }
  }

  void close() {
    if (userList_ && !userList_->close()) diskFull();
    if (levelFile_ && !levelFile_->close()) diskFull();
  }

 private:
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
  uint8_t records_[2][kSysopEntrySize];
  int kept_ = 0, last_ = 0;
};

void sortBySysop(std::vector<const uint8_t*>& entries) {
  // The first eight folded name bytes decide most comparisons.
  auto prefix = [](const uint8_t* entry) {
    const char* name = EntryStore::name(entry);
    uint64_t key = 0;
    int i = 0;
    for (; i < 8 && name[i]; ++i) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      key = (key << 8) | c;
    }
    return key << (8 * (8 - i));
  };
  std::vector<std::pair<uint64_t, const uint8_t*>> keyed(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keyed[i] = {prefix(entries[i]), entries[i]};
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return compareStoreBySysop(a.second, b.second) < 0;
  });
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = keyed[i].second;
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
