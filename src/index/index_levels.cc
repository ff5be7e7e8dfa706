// The two homes of an index's levels.
//
// Memory mode: every level is an array of StoreEntry pointers (or of the
// entries whose items a given reader makes); an item's key is read from its
// entry (the packed address, or the name). The array
// of a level is released once the next level is built.
//
// File mode: the leaves are a file of LevelRecords made from the sorted
// entries ("NODEXNDX.$$1" from AddressEntry records, "SYSOPNDX.$$$" from
// SysopEntry records); the items a level pushes up go to the level file
// "%sNDXTMP%02hX.$$$" of its number, which is the input of the next level.
// A level's input is deleted once the level is built, the root level's
// output too, so only the index file remains.
//
// LevelRecord: key field (8 bytes: zone, net, node, point; or 42 bytes: the
// NUL-terminated name), then the data offset (u32).
#include "index/index_levels.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/encoding.h"
#include "common/platform.h"
#include "common/stream.h"
#include "compile/compile_context.h"
#include "compile/entry_store.h"
#include "compile/v7_format.h"

namespace korvane {

namespace {

constexpr std::size_t kMemoryIndexBuffer = 32768;
constexpr std::size_t kFileBuffer = 32256;

uint16_t keyLengthOf(KeyKind kind, const uint8_t* field, std::size_t fieldSize) {
  // The point follows zone, net and node; a key holds it when it is not 0.
  if (kind == KeyKind::Address) {
    return (field[kV7AddressKeyShort] | field[kV7AddressKeyShort + 1]) ? kV7AddressKeyLong
                                                                       : kV7AddressKeyShort;
  }
  return static_cast<uint16_t>(strnlen(reinterpret_cast<const char*>(field), fieldSize));
}

std::size_t keyFieldOf(KeyKind kind) {
  return kind == KeyKind::Address ? kAddressKeyField : kNameKeyField;
}

void itemFromStoreEntry(KeyKind kind, const uint8_t* entry, Item& item) {
  item.entry = entry;
  item.dataOffset = EntryStore::dataOffset(entry);
  if (kind == KeyKind::Address) {
    std::memcpy(item.field, EntryStore::packedAddress(entry), kAddressKeyField);
    item.keyLength = keyLengthOf(kind, item.field, kAddressKeyField);
  } else {
    const char* name = EntryStore::name(entry);
    std::size_t length = strnlen(name, kNameKeyField - 1);
    std::memcpy(item.field, name, length);
    item.field[length] = 0;
    item.keyLength = static_cast<uint16_t>(length);
  }
}

class ArraySource : public LevelSource {
 public:
  ArraySource(KeyKind kind, ItemReader itemOf) : kind_(kind), itemOf_(itemOf) {}
  void restart(const uint8_t* const* items, std::size_t size) {
    items_ = items;
    records_ = nullptr;
    size_ = size;
    at_ = 0;
  }
  // Entries of recordSize bytes one after the other, read with itemOf.
  void restartRecords(const uint8_t* records, std::size_t recordSize, std::size_t size) {
    items_ = nullptr;
    records_ = records;
    recordSize_ = recordSize;
    size_ = size;
    at_ = 0;
  }
  bool next(Item& item) override {
    if (at_ == size_) return false;
    if (records_) {
      itemOf_(records_ + at_++ * recordSize_, item);
      return true;
    }
    if (itemOf_) {
      itemOf_(items_[at_++], item);
      return true;
    }
    // The entries lie all over the store: fetch ahead.
    if (at_ + 16 < size_) __builtin_prefetch(items_[at_ + 16]);
    itemFromStoreEntry(kind_, items_[at_++], item);
    return true;
  }

 private:
  KeyKind kind_;
  ItemReader itemOf_;
  const uint8_t* const* items_ = nullptr;
  const uint8_t* records_ = nullptr;
  std::size_t recordSize_ = 0;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
};

class ArraySink : public LevelSink {
 public:
  explicit ArraySink(std::vector<const uint8_t*>& out) : out_(out) {}
  bool push(const Item& item) override {
    out_.push_back(item.entry);
    return true;
  }

 private:
  std::vector<const uint8_t*>& out_;
};

class MemoryLevels : public IndexLevels {
 public:
  MemoryLevels(KeyKind kind, ItemReader itemOf, const LeafRoom& room)
      : source_(kind, itemOf), sink_(pushed_), room_(room) {}

  std::size_t indexBuffer() const override { return kMemoryIndexBuffer; }
  uint16_t keylessKeyStart() const override { return 0; }

  Result createLeaves(std::size_t expected) override {
    if (expected > room_.size) room_ = {};
    if (!room_.memory) level_.reserve(expected);
    return {};
  }
  bool addLeaf(const uint8_t* entry) override {
    if (room_.memory && leaves_ == room_.size) {
      // More leaves than there was room for: the rest go after them.
      for (std::size_t i = 0; i < leaves_; ++i) level_.push_back(leafInRoom(i));
      room_ = {};
    }
    if (!room_.memory) {
      level_.push_back(entry);
    } else if (room_.recordSize) {
      std::memmove(room_.memory + leaves_++ * room_.recordSize, entry, room_.recordSize);
    } else {
      reinterpret_cast<const uint8_t**>(room_.memory)[leaves_++] = entry;
    }
    return true;
  }
  bool finishLeaves() override { return true; }
  const std::string& leafFile() const override { return noFile_; }

  Result beginLevel(unsigned level) override {
    const bool inRoom = level == 0 && room_.memory;
    const std::size_t size = inRoom ? leaves_ : level_.size();
    pushed_.clear();
    pushed_.reserve(size / 2 + 1);
    if (!inRoom) {
      source_.restart(level_.data(), size);
    } else if (room_.recordSize) {
      source_.restartRecords(room_.memory, room_.recordSize, size);
    } else {
      source_.restart(reinterpret_cast<const uint8_t* const*>(room_.memory), size);
    }
    return {};
  }
  LevelSource& items() override { return source_; }
  LevelSink& pushedUp() override { return sink_; }
  Result endLevel(bool) override {
    room_ = {};
    level_ = std::move(pushed_);
    pushed_ = {};
    return {};
  }
  void discard() override {
    room_ = {};
    level_ = {};
    pushed_ = {};
  }

 private:
  std::vector<const uint8_t*> level_;
  std::vector<const uint8_t*> pushed_;
  ArraySource source_;
  ArraySink sink_;
  const uint8_t* leafInRoom(std::size_t i) const {
    if (room_.recordSize) return room_.memory + i * room_.recordSize;
    return reinterpret_cast<const uint8_t* const*>(room_.memory)[i];
  }

  LeafRoom room_;
  std::size_t leaves_ = 0;
  const std::string noFile_;
};

class RecordSource : public LevelSource {
 public:
  RecordSource(InputStream& in, KeyKind kind) : in_(in), kind_(kind), keyField_(keyFieldOf(kind)) {}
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
  KeyKind kind_;
  std::size_t keyField_;
};

class RecordSink : public LevelSink {
 public:
  RecordSink(OutputStream& out, KeyKind kind) : out_(out), keyField_(keyFieldOf(kind)) {}
  bool push(const Item& item) override {
    uint8_t record[kNameKeyField + 4];
    std::memcpy(record, item.field, keyField_);
    putU32(record + keyField_, item.dataOffset);
    return out_.write(record, keyField_ + 4);
  }

 private:
  OutputStream& out_;
  std::size_t keyField_;
};

std::unique_ptr<InputStream> openInput(const std::string& path) {
  auto file = platform().open(path, Access::Read, Share::DenyAll);
  if (!file) return nullptr;
  return std::make_unique<InputStream>(std::move(file), kFileBuffer);
}

std::unique_ptr<OutputStream> createTemporary(const std::string& path) {
  OpenOptions options;
  options.temporary = true;
  auto file = platform().open(path, Access::Write, Share::DenyAll, options);
  if (!file) return nullptr;
  return std::make_unique<OutputStream>(std::move(file), kFileBuffer, LineEnds::AsWritten);
}

class FileLevels : public IndexLevels {
 public:
  FileLevels(KeyKind kind, std::string leafFile, std::string tmpPath)
      : kind_(kind), keyField_(keyFieldOf(kind)), leafFile_(std::move(leafFile)),
        tmpPath_(std::move(tmpPath)), input_(leafFile_), left_(leafFile_) {}

  std::size_t indexBuffer() const override { return kFileBuffer; }
  uint16_t keylessKeyStart() const override { return kV7BlockSize; }

  Result createLeaves(std::size_t) override {
    leaves_ = createTemporary(leafFile_);
    if (!leaves_) {
      return Result::failed(Failure::kCannotOpen, leafFile_, platform().lastError());
    }
    return {};
  }
  // The key field and the data offset of an AddressEntry or a SysopEntry.
  bool addLeaf(const uint8_t* entry) override {
    uint8_t record[kNameKeyField + 4];
    if (kind_ == KeyKind::Address) {
      std::memcpy(record, AddressEntry::packedAddress(entry), keyField_);
      putU32(record + keyField_, AddressEntry::dataOffset(entry));
    } else {
      std::memcpy(record, SysopEntry::nameField(entry), keyField_);
      putU32(record + keyField_, SysopEntry::dataOffset(entry));
    }
    return leaves_->write(record, keyField_ + 4);
  }
  bool finishLeaves() override {
    bool ok = leaves_->close();
    leaves_.reset();
    return ok;
  }
  const std::string& leafFile() const override { return leafFile_; }

  Result beginLevel(unsigned level) override {
    output_ = indexLevelFileName(tmpPath_, level);
    in_ = openInput(input_);
    if (!in_) {
      return giveUp(Failure::kIndexCannotOpen, input_, platform().lastError(), LevelFiles::Input);
    }
    out_ = createTemporary(output_);
    if (!out_) {
      return giveUp(Failure::kIndexCannotOpen, output_, platform().lastError(), LevelFiles::Both);
    }
    source_ = std::make_unique<RecordSource>(*in_, kind_);
    sink_ = std::make_unique<RecordSink>(*out_, kind_);
    return {};
  }
  LevelSource& items() override { return *source_; }
  LevelSink& pushedUp() override { return *sink_; }

  Result endLevel(bool root) override {
    source_.reset();
    sink_.reset();
    // A read error ends the level's input early: the tree would silently
    // lack the rest of the items.
    const bool readOk = !in_->failed();
    const int readError = in_->file().error();
    in_->close();
    in_.reset();
    const bool pushedOk = out_->close();
    const int writeError = out_->file().error();
    out_.reset();
    platform().erase(input_);
    // The input is gone already.
    if (!readOk) return giveUp(Failure::kIndexCannotRead, input_, readError, LevelFiles::Output);
    if (!pushedOk) return giveUp(Failure::kLevelDiskFull, "", writeError, LevelFiles::Output);
    if (root) {
      platform().erase(output_);
      left_.clear();
      return {};
    }
    input_ = output_;
    left_ = output_;
    return {};
  }

  void discard() override {
    source_.reset();
    sink_.reset();
    in_.reset();
    out_.reset();
    leaves_.reset();
    if (!left_.empty()) platform().erase(left_);
    left_.clear();
  }

 private:
  // The files of a level that a failure leaves to remove.
  enum class LevelFiles { Input, Output, Both };

  // A level that failed: its input and, once made, its output go.
  Result giveUp(ReportedFailure error, const std::string& path, int systemError,
                LevelFiles toErase) {
    Result status = Result::failed(error, path, systemError);
    source_.reset();
    sink_.reset();
    in_.reset();
    out_.reset();
    if (toErase != LevelFiles::Output) platform().erase(input_);
    if (toErase != LevelFiles::Input) platform().erase(output_);
    left_.clear();
    return status;
  }

  KeyKind kind_;
  std::size_t keyField_;
  std::string leafFile_;
  std::string tmpPath_;
  std::string input_;   // the items of the level being built
  std::string output_;  // the items it pushes up
  std::string left_;    // the file a failure leaves to remove
  std::unique_ptr<OutputStream> leaves_;
  std::unique_ptr<InputStream> in_;
  std::unique_ptr<OutputStream> out_;
  std::unique_ptr<RecordSource> source_;
  std::unique_ptr<RecordSink> sink_;
};

}  // namespace

std::unique_ptr<IndexLevels> memoryIndexLevels(KeyKind kind, ItemReader itemOf,
                                               const LeafRoom& room) {
  return std::make_unique<MemoryLevels>(kind, itemOf, room);
}

std::unique_ptr<IndexLevels> fileIndexLevels(KeyKind kind, const std::string& leafFile,
                                             const std::string& tmpPath) {
  return std::make_unique<FileLevels>(kind, leafFile, tmpPath);
}

std::string indexLevelFileName(const std::string& tmpPath, unsigned level) {
  char name[32];
  std::snprintf(name, sizeof name, "NDXTMP%02hX.$$$", static_cast<unsigned short>(level));
  return tmpPath + name;
}

}  // namespace korvane
