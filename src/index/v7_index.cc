// The Version 7 index: a B-tree of 512-byte blocks, built bottom-up from
// items (key, data offset) in key order.
//
// Block 0, control block (26 bytes used, rest zero):
//    0  2  block size (512)       14  4  last leaf
//    2  4  root block             18  4  free list (0)
//    6  4  highest block (=root)  22  2  levels, leaves included
//   10  4  first leaf (1)         24  2  parity: xor of the 12 words before
// Node blocks 1 and up (leaves first, then each level above, root last):
//    0  4  first child (-1 in a leaf)
//    4  4  previous node on the level (0 for the first)
//    8  4  next node on the level (0 for the last)
//   12  2  key count n
//   14  2  key area start (512 - key bytes)
//   16     n entries: leaf 8 bytes (key offset, key length, data offset),
//          index 12 bytes (the same, then the child after the key)
//   ...    zeros, then the keys packed up to the end of the block
// Address keys: zone, net, node (6 bytes) and the point only when it is not
// 0 (8 bytes). Name keys: the name's characters without terminator.
//
// A node is closed when the next item does not fit; that item is pushed up
// to the level above and, on the leaf level, also becomes the first key of
// the next leaf. Children are numbered by the counter c: leaves are blocks
// 1, 2, ..., and each level's children continue the count.
#include "index/v7_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/encoding.h"
#include "common/platform.h"
#include "common/stream.h"
#include "compile/compile_context.h"
#include "index/entry_order.h"
#include "index/index_files.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {

namespace {

constexpr std::size_t kMemoryIndexBuffer = 32768;
constexpr std::size_t kFileBuffer = 32256;
constexpr std::size_t kNodeHeader = 16;

struct Item {
  uint8_t field[kNameKeyField];  // key field: packed address or NUL-terminated name
  uint16_t keyLength = 0;
  uint32_t dataOffset = 0;
  const uint8_t* entry = nullptr;  // memory mode: the StoreEntry
};

uint16_t keyLengthOf(KeyKind kind, const uint8_t* field, std::size_t fieldSize) {
  if (kind == KeyKind::Address) return (field[6] | field[7]) ? 8 : 6;
  return static_cast<uint16_t>(strnlen(reinterpret_cast<const char*>(field), fieldSize));
}

void itemFromStoreEntry(KeyKind kind, const uint8_t* entry, Item& item) {
  item.entry = entry;
  item.dataOffset = getU32(entry + 9);  // StoreEntry data offset
  if (kind == KeyKind::Address) {
    std::memcpy(item.field, entry + 1, kAddressKeyField);
    item.keyLength = keyLengthOf(kind, item.field, kAddressKeyField);
  } else {
    const char* name = EntryStore::name(entry);
    std::size_t length = strnlen(name, kNameKeyField - 1);
    std::memcpy(item.field, name, length);
    item.field[length] = 0;
    item.keyLength = static_cast<uint16_t>(length);
  }
}

// The items of one level and the items it pushes up.
class LevelSource {
 public:
  virtual ~LevelSource() = default;
  virtual bool next(Item& item) = 0;
};
class LevelSink {
 public:
  virtual ~LevelSink() = default;
  virtual void push(const Item& item) = 0;
};

class ArraySource : public LevelSource {
 public:
  ArraySource(const std::vector<const uint8_t*>& items, KeyKind kind) : items_(items), kind_(kind) {}
  bool next(Item& item) override {
    if (at_ == items_.size()) return false;
    // The entries lie all over the store: fetch ahead.
    if (at_ + 16 < items_.size()) __builtin_prefetch(items_[at_ + 16]);
    itemFromStoreEntry(kind_, items_[at_++], item);
    return true;
  }

 private:
  const std::vector<const uint8_t*>& items_;
  KeyKind kind_;
  std::size_t at_ = 0;
};

class ArraySink : public LevelSink {
 public:
  explicit ArraySink(std::vector<const uint8_t*>& out) : out_(out) {}
  void push(const Item& item) override { out_.push_back(item.entry); }

 private:
  std::vector<const uint8_t*>& out_;
};

class RecordSource : public LevelSource {
 public:
  RecordSource(InputStream& in, std::size_t keyField, KeyKind kind)
      : in_(in), keyField_(keyField), kind_(kind) {}
  bool next(Item& item) override {
    uint8_t record[kNameKeyField + 4];
    if (in_.read(record, keyField_ + 4) != static_cast<long>(keyField_ + 4)) return false;
    std::memcpy(item.field, record, keyField_);
    item.keyLength = keyLengthOf(kind_, item.field, keyField_);
    item.dataOffset = getU32(record + keyField_);
    return true;
  }

 private:
  InputStream& in_;
  std::size_t keyField_;
  KeyKind kind_;
};

class RecordSink : public LevelSink {
 public:
  RecordSink(OutputStream& out, std::size_t keyField) : out_(out), keyField_(keyField) {}
  void push(const Item& item) override {
    uint8_t record[kNameKeyField + 4];
    std::memcpy(record, item.field, keyField_);
    putU32(record + keyField_, item.dataOffset);
    if (!out_.write(record, keyField_ + 4)) failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  OutputStream& out_;
  std::size_t keyField_;
  bool failed_ = false;
};

// Writes the nodes of each level and finally the control block.
class TreeWriter {
 public:
  TreeWriter(OutputStream& out, bool memoryMode, bool bugFix)
      : out_(out), memoryMode_(memoryMode), bugFix_(bugFix) {}

  // Builds one level; returns the number of nodes written, 0 after a failed
  // node write (the caller reports it).
  uint32_t buildLevel(LevelSource& in, LevelSink& pushed) {
    const bool leafLevel = c_ == 0;
    uint32_t nodes = 0;
    uint32_t previous = 0;
    Item item, held, last;
    bool haveHeld = false, haveLast = false;
    bool lastNode = false;
    while (!lastNode) {
      std::memset(block_, 0, sizeof block_);
      std::memset(keys_, 0, sizeof keys_);
      int32_t firstChild = -1;
      if (c_ != 0) firstChild = static_cast<int32_t>(c_++);
      const std::size_t entrySize = c_ != 0 ? 12 : 8;
      std::size_t h = kNodeHeader, k = 0, n = 0;
      for (;;) {
        if (leafLevel && haveHeld) {
          item = held;
          haveHeld = false;
        } else if (!in.next(item)) {
          if (n == 0 && bugFix_ && !leafLevel && haveLast) {
            --c_;
            item = last;
          } else {
            lastNode = true;
            break;
          }
        }
        last = item;
        haveLast = true;
        if (h + entrySize + k + item.keyLength > kV7BlockSize) {
          pushed.push(item);
          if (leafLevel) {
            held = item;
            haveHeld = true;
          }
          break;
        }
        putU16(block_ + h, static_cast<uint16_t>(k));
        putU16(block_ + h + 2, item.keyLength);
        putU32(block_ + h + 4, item.dataOffset);
        if (!leafLevel) putU32(block_ + h + 8, c_++);
        std::memcpy(keys_ + k, item.field, item.keyLength);
        h += entrySize;
        k += item.keyLength;
        ++n;
      }

      putS32(block_, firstChild);
      putU32(block_ + 4, previous);
      putU32(block_ + 8, lastNode ? 0 : written_ + 2);
      putU16(block_ + 12, static_cast<uint16_t>(n));
      const std::size_t keyStart = kV7BlockSize - k;
      for (std::size_t e = 0; e < n; ++e) {
        uint8_t* offset = block_ + kNodeHeader + e * entrySize;
        putU16(offset, static_cast<uint16_t>(getU16(offset) + keyStart));
      }
      putU16(block_ + 14, static_cast<uint16_t>(n == 0 && memoryMode_ ? 0 : keyStart));
      if (!out_.write(block_, keyStart) || !out_.write(keys_, k)) return 0;
      ++written_;
      if (leafLevel) lastLeaf_ = written_;
      previous = written_;
      ++nodes;
    }
    if (c_ == 0) c_ = 1;
    ++levels_;
    return nodes;
  }

  void controlBlock(uint8_t* out) const {
    std::memset(out, 0, 26);
    putU16(out, static_cast<uint16_t>(kV7BlockSize));
    putU32(out + 2, written_);
    putU32(out + 6, written_);
    putU32(out + 10, 1);
    putU32(out + 14, lastLeaf_);
    putU32(out + 18, 0);
    putU16(out + 22, levels_);
    uint16_t parity = 0;
    for (int i = 0; i < 24; i += 2) parity ^= getU16(out + i);
    putU16(out + 24, parity);
  }

 private:
  OutputStream& out_;
  bool memoryMode_;
  bool bugFix_;
  uint32_t c_ = 0;
  uint32_t written_ = 0;
  uint32_t lastLeaf_ = 0;
  uint16_t levels_ = 0;
  uint8_t block_[kV7BlockSize]{};
  uint8_t keys_[kV7BlockSize]{};
};

// The index file being written. Every failure that is reported leaves it
// with zero length, so that no reader trusts a half-built tree. It is made
// afresh, never written through a link planted under its name, with the
// mode of a database file: mailers of other users read it.
class IndexFile {
 public:
  explicit IndexFile(const std::string& path) : path_(path) {}

  bool create(bool memoryMode) {
    OpenOptions options;
    options.fresh = true;
    auto file = platform().open(path_, Access::Write, Share::DenyAll, options);
    if (!file) return false;
    stream_ = std::make_unique<OutputStream>(std::move(file),
                                             memoryMode ? kMemoryIndexBuffer : kFileBuffer, false);
    return true;
  }
  OutputStream& stream() { return *stream_; }
  const std::string& path() const { return path_; }

  // Empties the file and closes it.
  void cutToZero() {
    if (stream_) {
      stream_->flush();
      stream_->file().truncate(0);
      stream_->close();
      stream_.reset();
      return;
    }
    OpenOptions options;
    options.fresh = true;
    if (auto again = platform().open(path_, Access::Write, Share::DenyAll, options)) again->close();
  }

  // Flushes, writes the control block at offset 0 and closes; on failure
  // the file is emptied.
  bool finish(const uint8_t* control) {
    bool ok = stream_->flush();
    ok = ok && stream_->file().seek(0) && stream_->file().write(control, 26);
    if (!ok) {
      cutToZero();
      return false;
    }
    ok = stream_->close();
    stream_.reset();
    if (!ok) cutToZero();
    return ok;
  }

 private:
  std::string path_;
  std::unique_ptr<OutputStream> stream_;
};

// An index that could not be completed: the compilation goes on, but the
// run's exit state tells the batch file.
void recordIncompleteIndex() {
  recordFailure(kCannotOpen);
}

std::unique_ptr<InputStream> openInput(const std::string& path) {
  auto file = platform().open(path, Access::Read, Share::DenyAll);
  if (!file) return nullptr;
  return std::make_unique<InputStream>(std::move(file), kFileBuffer);
}

std::unique_ptr<OutputStream> createTemporary(const std::string& path, std::size_t buffer,
                                              bool text = false) {
  OpenOptions options;
  options.temporary = true;
  auto file = platform().open(path, Access::Write, Share::DenyAll, options);
  if (!file) return nullptr;
  return std::make_unique<OutputStream>(std::move(file), buffer, text);
}

void announceUnique(uint32_t count, bool final) {
  if (final) {
    say("%lu Unique Addresses\n", static_cast<unsigned long>(count));
  } else if (count % 100 == 0) {
    consolePrint("%lu\r", static_cast<unsigned long>(count));
  }
}

}  // namespace

std::string indexLevelFileName(const std::string& tmpPath, unsigned level) {
  char name[32];
  std::snprintf(name, sizeof name, "NDXTMP%02hX.$$$", static_cast<unsigned short>(level));
  return tmpPath + name;
}

void writeV7Index(std::vector<const uint8_t*>& items, KeyKind kind, const std::string& base,
                  const GlobalConfig& global) {
  IndexFile index(indexFileName(base, global.killAfter));
  if (!index.create(true)) {
    say("Cannot open \"%s\"\n", index.path().c_str());
    recordIncompleteIndex();
    return;
  }
  static const uint8_t zeros[kV7BlockSize] = {};
  if (!index.stream().write(zeros, sizeof zeros)) {
    index.cutToZero();
    say("\nDisk Full writing \"%s\"\n\n", index.path().c_str());
    endRun(kDiskFull);
  }
  TreeWriter tree(index.stream(), true, global.v7BugFix);
  std::vector<const uint8_t*> level = std::move(items);
  items.clear();
  for (;;) {
    std::vector<const uint8_t*> pushed;
    pushed.reserve(level.size() / 2 + 1);
    ArraySource source(level, kind);
    ArraySink sink(pushed);
    uint32_t nodes = tree.buildLevel(source, sink);
    if (nodes == 0) {
      index.cutToZero();
      say("\nDisk Full building \"%s\"\n\n", index.path().c_str());
      endRun(kDiskFull);
    }
    level = std::move(pushed);
    if (nodes == 1) break;
  }
  uint8_t control[26];
  tree.controlBlock(control);
  if (!index.finish(control)) {
    say("\nDisk Full building \"%s\"\n\n", index.path().c_str());
    endRun(kDiskFull);
  }
}

void writeV7Index(const std::string& levelZero, std::size_t keyField, KeyKind kind,
                  const std::string& base, const GlobalConfig& global) {
  const std::string& tmp = global.tmpPath;
  IndexFile index(indexFileName(base, global.killAfter));
  if (!index.create(false)) {
    say("Cannot open \"%s\"\n", index.path().c_str());
    recordIncompleteIndex();
    platform().erase(levelZero);
    return;
  }
  static const uint8_t zeros[kV7BlockSize] = {};
  if (!index.stream().write(zeros, sizeof zeros)) {
    index.cutToZero();
    platform().erase(levelZero);
    say("\nDisk Full writing \"%s\"\n\n", index.path().c_str());
    endRun(kDiskFull);
  }

  TreeWriter tree(index.stream(), false, global.v7BugFix);
  std::string input = levelZero;
  for (unsigned level = 0;; ++level) {
    std::string output = indexLevelFileName(tmp, level);
    std::unique_ptr<InputStream> in = openInput(input);
    std::unique_ptr<OutputStream> out = in ? createTemporary(output, kFileBuffer) : nullptr;
    if (!in || !out) {
      const bool opened = in != nullptr;
      say("Cannot open \"%s\"\n", (opened ? output : input).c_str());
      in.reset();
      out.reset();
      platform().erase(input);
      if (opened) platform().erase(output);
      index.cutToZero();
      recordIncompleteIndex();
      return;
    }
    RecordSource source(*in, keyField, kind);
    RecordSink sink(*out, keyField);
    uint32_t nodes = tree.buildLevel(source, sink);
    bool pushedOk = !sink.failed();
    // A read error ends the level's input early: the tree would silently
    // lack the rest of the items.
    const bool readOk = !in->failed();
    in->close();
    in.reset();
    pushedOk = out->close() && pushedOk;
    out.reset();
    platform().erase(input);
    if (!readOk) {
      say("Cannot read \"%s\"\n", input.c_str());
      platform().erase(output);
      index.cutToZero();
      recordIncompleteIndex();
      return;
    }
    if (nodes == 0 || !pushedOk) {
      platform().erase(output);
      index.cutToZero();
      if (nodes == 0) {
        say("\nDisk Full building \"%s\"\n\n", index.path().c_str());
      } else {
        say("\nDisk Full building V7 Index\n\n");
      }
      endRun(kDiskFull);
    }
    if (nodes == 1) {
      platform().erase(output);
      break;
    }
    input = output;
  }
  uint8_t control[26];
  tree.controlBlock(control);
  if (!index.finish(control)) {
    say("\nDisk Full building \"%s\"\n\n", index.path().c_str());
    endRun(kDiskFull);
  }
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): a false path; unique_ptrs own the streams
}

uint32_t buildAddressIndex(EntryStore& store, const std::string& base,
                           const GlobalConfig& global) {
  std::vector<const uint8_t*>& entries = store.pointers();
  // Sorting by the address as one number keeps the comparison cheap, and
  // the duplicate removal then reads the entries only for equal addresses.
  std::vector<std::pair<uint64_t, const uint8_t*>> keyed(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keyed[i] = {addressOrderKey(entries[i] + 1), entries[i]};
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = keyed[i].second;

  std::vector<const uint8_t*>& unique = store.unique();
  unique.clear();
  unique.reserve(entries.size());
  uint32_t count = 0;
  if (!keyed.empty()) {
    std::size_t survivor = 0;
    for (std::size_t i = 1; i < keyed.size(); ++i) {
      if (keyed[i].first != keyed[survivor].first) {
        unique.push_back(keyed[survivor].second);
        announceUnique(++count, false);
        survivor = i;
      } else if (getU32(keyed[i].second + 9) > getU32(keyed[survivor].second + 9)) {
        survivor = i;  // StoreEntry data offsets: the later record wins
      }
    }
    unique.push_back(keyed[survivor].second);
    announceUnique(++count, false);
    announceUnique(count, true);
  }
  keyed = {};
  writeV7Index(unique, KeyKind::Address, base, global);
  return count;
}

uint32_t buildAddressIndex(const GlobalConfig& global) {
  const std::string sortedPath = tempFile(global.tmpPath, kAddressEntryFile);
  const std::string uniquePath = tempFile(global.tmpPath, kUniqueAddressFile);
  std::unique_ptr<InputStream> in = openInput(sortedPath);
  if (!in) {
    say("Cannot open \"%s\"\n", sortedPath.c_str());
    endRun(kCannotOpen);
  }
  std::unique_ptr<OutputStream> out = createTemporary(uniquePath, kFileBuffer);
  if (!out) {
    say("Cannot open \"%s\"\n", uniquePath.c_str());
    endRun(kCannotOpen);
  }
  auto diskFull = [&] {
    say("\nDisk Full writing \"%s\"\n\n", uniquePath.c_str());
    endRun(kDiskFull);
  };

  uint8_t survivor[kAddressEntrySize], entry[kAddressEntrySize];
  uint32_t count = 0;
  if (in->read(survivor, sizeof survivor) == static_cast<long>(sizeof survivor)) {
    while (in->read(entry, sizeof entry) == static_cast<long>(sizeof entry)) {
      if (comparePackedAddresses(entry, survivor) != 0) {
        if (!out->write(survivor, sizeof survivor)) diskFull();
        announceUnique(++count, false);
        std::memcpy(survivor, entry, sizeof entry);
      } else if (getU32(entry + 8) > getU32(survivor + 8)) {
        std::memcpy(survivor, entry, sizeof entry);
      }
    }
    if (!out->write(survivor, sizeof survivor)) diskFull();
    announceUnique(++count, false);
  }
  if (in->failed()) {
    say("Cannot read \"%s\"\n", sortedPath.c_str());
    endRun(kCannotOpen);
  }
  if (!out->close()) diskFull();
  in->close();
  in.reset();
  platform().erase(sortedPath);
  announceUnique(count, true);
  return count;
}

}  // namespace korvane
