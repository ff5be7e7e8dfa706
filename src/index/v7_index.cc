// The Version 7 index: a B-tree of 512-byte blocks (layout in
// compile/v7_format.h), built bottom-up from items (key, data offset) in
// key order.
//
// A node is closed when the next item does not fit; that item is pushed up
// to the level above and, on the leaf level, also becomes the first key of
// the next leaf. Children are numbered by the counter c: leaves are blocks
// 1, 2, ..., and each level's children continue the count.
#include "index/v7_index.h"

#include <cstring>
#include <memory>

#include "common/encoding.h"
#include "common/platform.h"
#include "common/stream.h"
#include "compile/v7_format.h"
#include "index/entry_collection.h"
#include "index/index_files.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {

namespace {

// Writes the nodes of each level and finally the control block.
class TreeWriter {
  using Node = V7NodeLayout;
  using Entry = V7EntryLayout;
  using Control = V7ControlLayout;

 public:
  TreeWriter(OutputStream& out, uint16_t keylessKeyStart, bool bugFix)
      : out_(out), keylessKeyStart_(keylessKeyStart), bugFix_(bugFix) {}

  // Builds one level; returns the number of nodes written, 0 after a node
  // or a pushed-up item could not be written.
  uint32_t buildLevel(LevelSource& in, LevelSink& pushed) {
    const bool leafLevel = c_ == 0;
    uint32_t nodes = 0;
    uint32_t previous = 0;
    Item item, held, last;
    bool haveHeld = false, haveLast = false;
    bool lastNode = false;
    while (!lastNode) {
      int32_t firstChild = Node::kNoChild;
      if (c_ != 0) firstChild = static_cast<int32_t>(c_++);
      const std::size_t entrySize = c_ != 0 ? Node::kIndexEntrySize : Node::kLeafEntrySize;
      std::size_t h = Node::kHeaderSize, k = 0, n = 0;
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
        // Only an upper level under the fix repeats its last item.
        if (bugFix_ && !leafLevel) last = item;
        haveLast = true;
        if (h + entrySize + k + item.keyLength > kV7BlockSize) {
          if (!pushed.push(item)) return 0;
          if (leafLevel) {
            held = item;
            haveHeld = true;
          }
          break;
        }
        putU16(block_ + h + Entry::kKeyOffsetAt, static_cast<uint16_t>(k));
        putU16(block_ + h + Entry::kKeyLengthAt, item.keyLength);
        putU32(block_ + h + Entry::kDataOffsetAt, item.dataOffset);
        if (!leafLevel) putU32(block_ + h + Entry::kChildAt, c_++);
        std::memcpy(keys_ + k, item.field, item.keyLength);
        h += entrySize;
        k += item.keyLength;
        ++n;
      }

      putS32(block_ + Node::kFirstChildAt, firstChild);
      putU32(block_ + Node::kPreviousAt, previous);
      putU32(block_ + Node::kNextAt, lastNode ? 0 : written_ + 2);
      putU16(block_ + Node::kKeyCountAt, static_cast<uint16_t>(n));
      const std::size_t keyStart = kV7BlockSize - k;
      for (std::size_t e = 0; e < n; ++e) {
        uint8_t* offset = block_ + Node::kHeaderSize + e * entrySize + Entry::kKeyOffsetAt;
        putU16(offset, static_cast<uint16_t>(getU16(offset) + keyStart));
      }
      putU16(block_ + Node::kKeyAreaStartAt, static_cast<uint16_t>(n == 0 ? keylessKeyStart_ : keyStart));
      // Only the gap between the entries and the keys is cleared: the rest
      // of the node was written above.
      std::memset(block_ + h, 0, keyStart - h);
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
    std::memset(out, 0, Control::kUsedSize);
    putU16(out + Control::kBlockSizeAt, static_cast<uint16_t>(kV7BlockSize));
    putU32(out + Control::kRootAt, written_);
    putU32(out + Control::kHighestAt, written_);
    putU32(out + Control::kFirstLeafAt, 1);
    putU32(out + Control::kLastLeafAt, lastLeaf_);
    putU32(out + Control::kFreeListAt, 0);
    putU16(out + Control::kLevelsAt, levels_);
    putU16(out + Control::kParityAt, v7ControlParity(out));
  }

 private:
  OutputStream& out_;
  uint16_t keylessKeyStart_;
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

  // An old index under the name that a reader holds is waited for, until
  // a user break stops the wait.
  Result create(std::size_t buffer) {
    OpenOptions options;
    options.fresh = true;
    std::unique_ptr<File> file;
    for (int attempt = 0;; ++attempt) {
      file = platform().open(path_, Access::Write, Share::DenyAll, options);
      if (file || platform().lastError() != kSharingViolation || attempt == kDatabaseRetries) break;
      if (!pauseBeforeRetry()) return Result::failed(Failure::kUserBreak);
    }
    if (!file) return Result::failed(Failure::kIndexCannotOpen, path_, platform().lastError());
    stream_ = std::make_unique<OutputStream>(std::move(file), buffer, LineEnds::AsWritten);
    return {};
  }
  // Block 0 is written last; its place is held by zeros.
  bool writePlaceholder() {
    static const uint8_t zeros[kV7BlockSize] = {};
    return stream_->write(zeros, sizeof zeros);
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
    ok = ok && stream_->file().seek(0) && stream_->file().write(control, V7ControlLayout::kUsedSize);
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

// Every hundredth address kept, on the console's progress line.
void showUniqueProgress(uint32_t count) {
  if (count % 100 == 0) showProgress("%lu\r", static_cast<unsigned long>(count));
}

// Duplicate removal: walks the entries in address order, keeping a
// survivor; an entry of another address makes the survivor a leaf of the
// index, an entry of the same address with a greater data offset (a later
// record) takes its place.
Result keepLastPerAddress(SortedEntries<AddressView>& sorted, IndexLevels& levels,
                          uint32_t& count) {
  Result status = levels.createLeaves(sorted.sizeHint());
  if (!status.ok()) return status;
  auto diskFull = [&levels] {
    return Result::failed(Failure::kDiskFullWriting, levels.leafFile());
  };
  AddressView kept, entry;
  if (sorted.next(kept)) {
    sorted.keep();
    while (sorted.next(entry)) {
      if (entry.key != kept.key) {
        if (!levels.addLeaf(kept.entry)) return diskFull();
        showUniqueProgress(++count);
      } else if (sorted.dataOffset(entry.entry) <= sorted.dataOffset(kept.entry)) {
        continue;
      }
      kept = entry;
      sorted.keep();
    }
    if (!levels.addLeaf(kept.entry)) return diskFull();
    showUniqueProgress(++count);
  }
  status = sorted.status();
  if (!status.ok()) return status;
  if (!levels.finishLeaves()) return diskFull();
  sorted.close();
  say("%lu Unique Addresses\n", static_cast<unsigned long>(count));
  return {};
}

}  // namespace

Result writeV7Index(IndexLevels& levels, const std::string& path, bool bugFix) {
  IndexFile index(path);
  if (Result status = index.create(levels.indexBuffer()); !status.ok()) {
    levels.discard();
    return status;
  }
  if (!index.writePlaceholder()) {
    index.cutToZero();
    levels.discard();
    return Result::failed(Failure::kDiskFullWriting, path);
  }
  TreeWriter tree(index.stream(), levels.keylessKeyStart(), bugFix);
  for (unsigned level = 0;; ++level) {
    Result status = levels.beginLevel(level);
    uint32_t nodes = 0;
    if (status.ok()) {
      nodes = tree.buildLevel(levels.items(), levels.pushedUp());
      status = levels.endLevel(nodes == 1);
    }
    if (status.ok() && nodes == 0) {
      levels.discard();
      status = Result::failed(Failure::kDiskFullBuilding, path);
    }
    if (!status.ok()) {
      index.cutToZero();
      return status;
    }
    if (nodes == 1) break;
  }
  uint8_t control[V7ControlLayout::kUsedSize];
  tree.controlBlock(control);
  if (!index.finish(control)) return Result::failed(Failure::kDiskFullBuilding, path);
  return {};
}

Result buildAddressIndex(EntryCollection& entries, const std::string& path, bool bugFix,
                         uint32_t& count) {
  count = 0;
  std::unique_ptr<SortedEntries<AddressView>> sorted;
  Result status = entries.sortAddresses(sorted);
  if (!status.ok()) return status;
  std::unique_ptr<IndexLevels> levels = entries.indexLevels(KeyKind::Address);
  if (sorted) {
    status = keepLastPerAddress(*sorted, *levels, count);
    sorted.reset();
    if (!status.ok()) return status;
  }
  return writeV7Index(*levels, path, bugFix);
}

}  // namespace korvane
