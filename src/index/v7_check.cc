// The walk behind --check, in three parts:
//
// - the data file from offset 0, record after record, in pieces of a
//   quarter megabyte; the start of every n-th record is kept (n doubles
//   whenever the starts kept would pass 65536), so that any record can
//   later be found again by walking forward from one of them;
// - each index from its root, depth first: the layout puts the leaves in
//   blocks 1 to the last leaf and every level above after the one below,
//   each in key order, so a walk that only goes forward on each level and
//   keeps each level below the first block of the one above never reads a
//   block twice and needs a handful of numbers per level, not a mark per
//   block; then along the leaves' next links, which may only lead forward;
// - the keys of the leaves against the records they name, in batches of at
//   most 131072 keys sorted by data offset, each batch one walk forward
//   through the data file.
#include "index/v7_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "common/address.h"
#include "compile/v7_format.h"
#include "index/dtp_check.h"
#include "index/v7_reader.h"

namespace korvane {

namespace {

constexpr int kMaxDepth = 64;
constexpr std::size_t kDataPieces = 4, kDataPieceSize = std::size_t{256} << 10;
constexpr std::size_t kIndexPieces = 8, kIndexPieceSize = std::size_t{64} << 10;
constexpr std::size_t kMaxRecordStarts = 1 << 16;
constexpr std::size_t kBatchKeys = 1 << 17;
constexpr std::size_t kBatchKeyBytes = 2 << 20;
// Leaf entries after the header, keys of no bytes.
constexpr uint64_t kMaxLeafKeys = (kV7BlockSize - V7NodeLayout::kHeaderSize) / V7NodeLayout::kLeafEntrySize;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

using ull = unsigned long long;

class Checker {
 public:
  explicit Checker(V7CheckSink& sink) : sink_(sink), nodes_(kMaxDepth), levels_(kMaxDepth) {}

  uint64_t faults() const { return faults_; }

  // Walks the data file record by record.
  void walkData(const std::string& path) {
    if (!data_.open(path)) {
      fault(path, "cannot be read: " + data_.error());
      return;
    }
    dataOpen_ = true;
    data_.readAhead(kDataPieces, kDataPieceSize);
    if (data_.size() > UINT32_MAX) fault(path, "longer than data offsets of 32 bits can reach");
    uint64_t offset = 0, records = 0;
    std::string recordFault;
    while (offset < data_.size() && offset <= UINT32_MAX && !stopped_) {
      uint32_t length = 0;
      if (!data_.measure(static_cast<uint32_t>(offset), length, recordFault)) {
        fault(path, data_.error() + "; the records after it are not checked");
        dataWhole_ = false;
        break;
      }
      if (!recordFault.empty()) fault(path, format("record at offset %llu: ", static_cast<ull>(offset)) + recordFault);
      keepRecordStart(static_cast<uint32_t>(offset), records);
      ++records;
      offset += length;
    }
    walkedEnd_ = offset;
    sink_.summary(format("%s: %llu records, %llu bytes", path.c_str(), static_cast<ull>(records),
                         static_cast<ull>(data_.size())));
  }

  void walkIndex(const std::string& path, V7KeyKind kind) {
    V7IndexReader index;
    if (!index.open(path, kind)) {
      fault(path, "cannot be read: " + index.error());
      return;
    }
    index.readAhead(kIndexPieces, kIndexPieceSize);
    batch_ = {};  // sized anew for this index
    keyBytes_ = {};
    path_ = path;
    kind_ = kind;
    index_ = &index;
    const V7ControlBlock& c = index.control();
    const uint32_t blocks = index.blockCount();
    checkControl(c, blocks);

    std::fill(levels_.begin(), levels_.end(), Level{});
    deepest_ = -1;
    nextLeaf_ = 1;
    leafDepthLow_ = kMaxDepth;
    leafDepthHigh_ = 0;
    std::string firstKey;
    uint32_t firstOffset = 0;
    walkNode(c.root, 0, firstKey, firstOffset);
    if (leafDepthHigh_ > 0 && (leafDepthLow_ != leafDepthHigh_ || leafDepthHigh_ != c.levels)) {
      fault(path, format("the control block counts %u levels, but the leaves stand %d to %d levels deep",
                         c.levels, leafDepthLow_, leafDepthHigh_));
    }
    for (int depth = 0; depth <= deepest_; ++depth) checkLinks(levels_[depth], 0);
    checkReached(blocks);
    const uint64_t keys = walkLeaves(c);
    checkBatch();
    sink_.summary(format("%s: %llu keys in %u blocks, %u levels", path.c_str(), static_cast<ull>(keys),
                         blocks, c.levels));
    index_ = nullptr;
  }

  // After both indexes: the records they name should reach the end of the
  // data file, as the last record written for an address is the one its
  // key names. Bytes past them are never read by a reader (a data file
  // grown without its indexes, or a hole).
  void checkDataTail() {
    if (!dataOpen_ || !addressLeavesWhole_ || stopped_) return;
    if (data_.size() <= addressedEnd_) return;
    fault(data_.path(), format("its indexes name no record in its last %llu bytes (from offset %llu on)",
                               static_cast<ull>(data_.size() - addressedEnd_),
                               static_cast<ull>(addressedEnd_)));
  }

 private:
  // The state of one level of the tree walk.
  struct Level {
    uint32_t count = 0;     // blocks walked on it
    uint32_t first = 0;     // the first of them
    uint32_t last = 0;      // the last of them
    uint32_t firstGap = 0;  // the first block skipped between them, 0: none
    // The node read last, whose links are checked when the next one of the
    // level (or the end) shows what they should be.
    bool pending = false;
    bool leaf = false;
    uint32_t block = 0, previous = 0, next = 0, expectedPrevious = 0;
  };

  // A key of a leaf, waiting to be checked against the data file: its data
  // offset in the high half of `order`, where its bytes begin in keyBytes_
  // in the low half (the keys of one record stay in index order).
  struct KeyRef {
    uint64_t order;
    uint16_t keyLength;
    uint32_t dataOffset() const { return static_cast<uint32_t>(order >> 32); }
    uint32_t keyAt() const { return static_cast<uint32_t>(order); }
  };

  void fault(const std::string& file, const std::string& what) {
    ++faults_;
    if (!stopped_ && !sink_.fault(file + ": " + what)) stopped_ = true;
  }

  void keepRecordStart(uint32_t offset, uint64_t index) {
    if (index % startStride_ != 0) return;
    if (recordStarts_.size() == kMaxRecordStarts) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < recordStarts_.size(); i += 2) recordStarts_[kept++] = recordStarts_[i];
      recordStarts_.resize(kept);
      startStride_ *= 2;
      if (index % startStride_ != 0) return;
    }
    recordStarts_.push_back(offset);
  }

  // Whether a record of the walked part of the data file starts at offset,
  // walking forward from the last start kept before it (or from where the
  // previous question ended, the keys of a batch coming in offset order).
  bool isRecordStart(uint32_t offset) {
    if (offset >= walkedEnd_ || recordStarts_.empty()) return false;
    const uint32_t from = *(std::upper_bound(recordStarts_.begin(), recordStarts_.end(), offset) - 1);
    if (cursor_ > offset || cursor_ < from) cursor_ = from;
    while (cursor_ < offset) {
      uint32_t length = 0;
      if (!data_.length(static_cast<uint32_t>(cursor_), length)) return false;
      cursor_ += length;
    }
    return cursor_ == offset;
  }

  void checkControl(const V7ControlBlock& c, uint32_t blocks) {
    if (c.blockSize != kV7BlockSize) fault(path_, format("control block: block size %u, not 512", c.blockSize));
    if (c.parity != c.computedParity) {
      fault(path_, format("control block: parity %04X, but its words give %04X", c.parity, c.computedParity));
    }
    if (!c.restZero) fault(path_, "control block: bytes after the first 26 are not zero");
    if (c.highest != blocks - 1) {
      fault(path_, format("control block: highest block %u, but the last block is %u", c.highest, blocks - 1));
    }
    if (c.root != c.highest) fault(path_, format("control block: root %u is not the highest block %u", c.root, c.highest));
    if (c.firstLeaf != 1) fault(path_, format("control block: first leaf %u, not 1", c.firstLeaf));
    if (c.lastLeaf == 0 || c.lastLeaf >= blocks) {
      fault(path_, format("control block: last leaf %u is no node of the file", c.lastLeaf));
    }
    if (c.freeList != 0) fault(path_, format("control block: free list %u, not 0", c.freeList));
    if (c.levels == 0) fault(path_, "control block: 0 levels");
  }

  // Key offsets in entry order, packed up to the end of the block.
  void checkKeyArea(const V7Node& node) {
    std::size_t total = 0;
    for (const V7Key& e : node.entries) total += e.key.size();
    const std::size_t start = kV7BlockSize - total;
    if (node.entries.empty()) {
      if (node.keyAreaStart != 0 && node.keyAreaStart != kV7BlockSize) {
        fault(path_, format("block %u: key area start %u in a node without keys", node.block, node.keyAreaStart));
      }
      return;
    }
    if (node.keyAreaStart != start) {
      fault(path_, format("block %u: key area start %u, but its keys take the last %zu bytes", node.block,
                          node.keyAreaStart, total));
    }
    std::size_t at = start;
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
      if (node.entries[i].keyOffset != at) {
        fault(path_, format("block %u: key %zu stands at %u, not at %zu", node.block, i + 1,
                            node.entries[i].keyOffset, at));
        return;
      }
      at += node.entries[i].key.size();
    }
  }

  // False, with a fault, for a block that would be walked a second time or
  // out of its place: one not after the last block of its level, or not
  // before the first block of the level above.
  bool admit(uint32_t block, int depth) {
    Level& level = levels_[depth];
    if (level.count > 0 && block <= level.last) {
      fault(path_, format("block %u is reached a second time, or after block %u of its level", block,
                          level.last));
      return false;
    }
    if (depth > 0 && block >= levels_[depth - 1].first) {
      fault(path_, format("block %u is named as a child of a level that begins at block %u", block,
                          levels_[depth - 1].first));
      return false;
    }
    if (level.count == 0) level.first = block;
    else if (level.firstGap == 0 && block != level.last + 1) level.firstGap = level.last + 1;
    level.last = block;
    ++level.count;
    deepest_ = std::max(deepest_, depth);
    return true;
  }

  // A node's previous and next links against the nodes read before and
  // after it on its level (the walk along the leaves checks theirs).
  void noteLinks(Level& level, const V7Node& node) {
    const uint32_t before = level.pending ? level.block : 0;
    if (level.pending) checkLinks(level, node.block);
    level.pending = true;
    level.leaf = node.leaf();
    level.block = node.block;
    level.previous = node.previous;
    level.next = node.next;
    level.expectedPrevious = before;
  }

  void checkLinks(Level& level, uint32_t expectedNext) {
    if (!level.pending) return;
    level.pending = false;
    if (level.leaf) return;
    if (level.previous != level.expectedPrevious || level.next != expectedNext) {
      fault(path_, format("block %u: previous %u and next %u, but its level has %u and %u around it",
                          level.block, level.previous, level.next, level.expectedPrevious, expectedNext));
    }
  }

  // Returns through firstKey the first key below the node (false: none).
  bool walkNode(uint32_t block, int depth, std::string& firstKey, uint32_t& firstOffset) {
    if (stopped_) return false;
    if (depth == kMaxDepth) {
      fault(path_, format("block %u: still no leaf %d levels below the root", block, kMaxDepth));
      return false;
    }
    if (!admit(block, depth)) return false;
    V7Node& node = nodes_[depth];
    if (!index_->readNode(block, node)) {
      fault(path_, index_->error());
      return false;
    }
    checkKeyArea(node);
    if (node.strayBytes) fault(path_, format("block %u: bytes outside its entries and keys are not zero", block));
    noteLinks(levels_[depth], node);
    if (node.leaf()) {
      leafDepthLow_ = std::min(leafDepthLow_, depth + 1);
      leafDepthHigh_ = std::max(leafDepthHigh_, depth + 1);
      if (block != nextLeaf_) {
        fault(path_, format("leaf block %u comes where leaf block %u belongs", block, nextLeaf_));
      }
      nextLeaf_ = block + 1;
      if (node.entries.empty()) return false;
      firstKey = node.entries[0].key;
      firstOffset = node.entries[0].dataOffset;
      return true;
    }
    bool haveFirst = walkNode(static_cast<uint32_t>(node.firstChild), depth + 1, firstKey, firstOffset);
    uint32_t previousChild = static_cast<uint32_t>(node.firstChild);
    std::string childKey;
    for (std::size_t i = 0; i < node.entries.size() && !stopped_; ++i) {
      const V7Key& e = node.entries[i];
      uint32_t childOffset = 0;
      bool haveChild = false;
      if (e.child == previousChild) {
        // The node a level's overflowing last key makes under V7BugFix:
        // that key once more, over the same child.
        if (node.entries.size() != 1 || node.next != 0) {
          fault(path_, format("block %u: key %zu names child %u a second time", block, i + 1, e.child));
          continue;
        }
        haveChild = haveFirst;
        childKey = firstKey;
        childOffset = firstOffset;
      } else {
        haveChild = walkNode(e.child, depth + 1, childKey, childOffset);
      }
      if (!haveChild || childKey != e.key || childOffset != e.dataOffset) {
        fault(path_, format("block %u: key %zu, %s, is not the first key below its child %u",
                            block, i + 1, v7KeyText(kind_, e.key).c_str(), e.child));
      }
      previousChild = e.child;
    }
    return haveFirst;
  }

  // Every block but the control block is reached once from the root. The
  // levels walked lie one above the other in the file, the lowest first:
  // the first block missing is at the start of a level, in a gap of one,
  // or between two of them.
  void checkReached(uint32_t blocks) {
    uint64_t reached = 0;
    uint32_t expected = 1, firstMissing = 0;
    for (int depth = deepest_; depth >= 0; --depth) {
      const Level& level = levels_[depth];
      reached += level.count;
      if (firstMissing != 0 || level.count == 0) continue;
      if (level.first > expected) firstMissing = expected;
      else if (level.firstGap != 0) firstMissing = level.firstGap;
      else expected = level.last + 1;
    }
    if (firstMissing == 0 && expected < blocks) firstMissing = expected;
    const uint64_t nodes = blocks - 1;
    if (reached < nodes && firstMissing != 0) {
      fault(path_, format("%llu blocks are not reached from the root (the first is block %u)",
                          static_cast<ull>(nodes - reached), firstMissing));
    }
  }

  // Along the next links from block 1: every key in order, once, naming a
  // record (of its own address in the address index).
  uint64_t walkLeaves(const V7ControlBlock& c) {
    const uint32_t blocks = index_->blockCount();
    uint32_t block = 1, previous = 0;
    uint64_t keys = 0;
    std::string last;
    bool haveLast = false, whole = false;
    V7Node& node = nodes_[0];
    while (!stopped_) {
      if (block >= blocks || block <= previous) {
        fault(path_, format("the leaves' next link %u after block %u is no new node", block, previous));
        break;
      }
      if (!index_->readNode(block, node)) {
        fault(path_, index_->error());
        break;
      }
      if (!node.leaf()) {
        fault(path_, format("block %u, in the chain of leaves, is no leaf", block));
        break;
      }
      if (node.previous != previous) {
        fault(path_, format("leaf block %u: previous %u, not %u", block, node.previous, previous));
      }
      if (node.entries.empty() && !(block == 1 && node.next == 0)) {
        fault(path_, format("leaf block %u holds no keys", block));
      }
      for (const V7Key& e : node.entries) {
        ++keys;
        if (haveLast) {
          const int order = index_->compare(last, e.key);
          if (order > 0 || (order == 0 && kind_ == V7KeyKind::Address)) {
            fault(path_, format("leaf block %u: %s follows %s", block, v7KeyText(kind_, e.key).c_str(),
                                v7KeyText(kind_, last).c_str()));
          }
        }
        last = e.key;
        haveLast = true;
        checkKey(block, e);
      }
      if (node.next == 0) {
        whole = true;
        break;
      }
      if (node.next != block + 1) {
        fault(path_, format("leaf block %u: next %u, not %u", block, node.next, block + 1));
      }
      previous = block;
      block = node.next;
    }
    if (block != c.lastLeaf && block < blocks) {
      fault(path_, format("the leaves end at block %u, the control block says %u", block, c.lastLeaf));
    }
    if (kind_ == V7KeyKind::Address) addressLeavesWhole_ = whole;
    return keys;
  }

  // What a key says on its own; the record it names waits in the batch.
  void checkKey(uint32_t block, const V7Key& e) {
    FidoAddress keyAddress;
    if (kind_ == V7KeyKind::Address && v7KeyAddress(e.key, keyAddress) && e.key.size() == kV7AddressKeyLong &&
        keyAddress.point == 0) {
      fault(path_, format("leaf block %u: key %s has 8 bytes with point 0", block,
                          v7KeyText(kind_, e.key).c_str()));
    }
    if (!dataOpen_) return;
    if (batch_.size() == kBatchKeys || keyBytes_.size() + e.key.size() > kBatchKeyBytes) checkBatch();
    // Room for a whole batch at once (growing by doubling would leave the
    // smaller blocks behind), or for every key a small index can hold.
    if (batch_.capacity() == 0) {
      const uint64_t blocks = index_->blockCount();
      batch_.reserve(static_cast<std::size_t>(std::min<uint64_t>(kBatchKeys, blocks * kMaxLeafKeys)));
      keyBytes_.reserve(static_cast<std::size_t>(std::min<uint64_t>(kBatchKeyBytes, blocks * kV7BlockSize)));
    }
    batch_.push_back({uint64_t{e.dataOffset} << 32 | keyBytes_.size(), static_cast<uint16_t>(e.key.size())});
    keyBytes_ += e.key;
  }

  // The keys waiting, in data offset order, against the records they name.
  void checkBatch() {
    std::sort(batch_.begin(), batch_.end(), [](const KeyRef& a, const KeyRef& b) { return a.order < b.order; });
    cursor_ = 0;
    // In offset order the keys' bytes are read all over the batch: asking
    // for them a few keys ahead keeps the walk from waiting on the memory.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < batch_.size() && !stopped_; ++i) {
      if (i + kAhead < batch_.size()) __builtin_prefetch(keyBytes_.data() + batch_[i + kAhead].keyAt());
      const KeyRef& ref = batch_[i];
      checkKeyRecord(std::string_view(keyBytes_).substr(ref.keyAt(), ref.keyLength), ref.dataOffset());
    }
    batch_.clear();
    keyBytes_.clear();
  }

  void checkKeyRecord(std::string_view key, uint32_t dataOffset) {
    // Past a record that could not be read the starts are not known.
    const bool startsKnown = dataWhole_ || dataOffset < walkedEnd_;
    if (startsKnown && !isRecordStart(dataOffset)) {
      fault(path_, format("key %s: data offset %u is no record of %s", v7KeyText(kind_, key).c_str(),
                          dataOffset, data_.path().c_str()));
      return;
    }
    V7Record record;
    if (!data_.readKeyed(dataOffset, record)) {
      fault(path_, format("key %s: %s", v7KeyText(kind_, key).c_str(), data_.error().c_str()));
      // What the key names reaches that far at most.
      addressedEnd_ = std::max(addressedEnd_, std::min<uint64_t>(data_.size(), uint64_t{dataOffset} + kV7LongestRecord));
      return;
    }
    addressedEnd_ = std::max<uint64_t>(addressedEnd_, uint64_t{dataOffset} + record.length);
    if (kind_ == V7KeyKind::Address && v7AddressKey(record.address) != key) {
      fault(path_, format("key %s: the record at offset %u is for %s", v7KeyText(kind_, key).c_str(),
                          dataOffset, v7KeyText(kind_, v7AddressKey(record.address)).c_str()));
    }
    if (kind_ == V7KeyKind::Name && !v7SysopKeyNames(key, record.sysopName)) {
      fault(path_, format("key %s: the record at offset %u is for the sysop %s", v7KeyText(kind_, key).c_str(),
                          dataOffset, v7KeyText(kind_, record.sysopName).c_str()));
    }
  }

  V7CheckSink& sink_;
  uint64_t faults_ = 0;
  bool stopped_ = false;

  V7DataReader data_;
  bool dataOpen_ = false;
  bool dataWhole_ = true;
  uint64_t walkedEnd_ = 0;
  std::vector<uint32_t> recordStarts_;
  uint64_t startStride_ = 1;
  uint64_t cursor_ = 0;
  uint64_t addressedEnd_ = 0;
  bool addressLeavesWhole_ = false;

  std::string path_;
  V7KeyKind kind_ = V7KeyKind::Address;
  V7IndexReader* index_ = nullptr;
  std::vector<V7Node> nodes_;  // one per depth, reused
  std::vector<Level> levels_;  // one per depth
  int deepest_ = -1;
  uint32_t nextLeaf_ = 1;
  int leafDepthLow_ = 0, leafDepthHigh_ = 0;
  std::vector<KeyRef> batch_;
  std::string keyBytes_;
};

}  // namespace

uint64_t checkV7Database(const std::string& dataPath, const std::string& indexPath,
                         const std::string& sysopIndexPath, V7CheckSink& sink) {
  Checker checker(sink);
  checker.walkData(dataPath);
  checker.walkIndex(indexPath, V7KeyKind::Address);
  if (!sysopIndexPath.empty()) checker.walkIndex(sysopIndexPath, V7KeyKind::Name);
  checker.checkDataTail();
  return checker.faults();
}

uint64_t checkV7Database(const std::string& dataPath, const std::string& indexPath,
                         const std::string& sysopIndexPath, const std::string& dtpPath,
                         V7CheckSink& sink) {
  // The walk of the DTP keeps its own few megabytes: the Checker's are
  // gone by then.
  uint64_t faults = checkV7Database(dataPath, indexPath, sysopIndexPath, sink);
  if (!dtpPath.empty()) faults += checkDtpFile(dataPath, dtpPath, sink);
  return faults;
}

V7CheckReport checkV7Database(const std::string& dataPath, const std::string& indexPath,
                              const std::string& sysopIndexPath, const std::string& dtpPath) {
  V7CheckReport report;
  GatheringSink gathered(report);
  checkV7Database(dataPath, indexPath, sysopIndexPath, dtpPath, gathered);
  return report;
}

V7CheckReport checkV7Database(const std::string& dataPath, const std::string& indexPath,
                              const std::string& sysopIndexPath) {
  return checkV7Database(dataPath, indexPath, sysopIndexPath, std::string());
}

}  // namespace korvane
