// External merge sort of fixed-size records.
//
// Run files: initial runs "SORT0%03hX.$$$" (level 0), later levels
// "SORT%01hX%03hX.$$$"; one hex digit of level and three of index. A merge
// step takes the runs of a level from the highest index down into up to
// eight input slots (slot 0 holds the highest-numbered run), merges them
// into the next run of the next level, and deletes them; a single run left
// over is renamed into the next level. When a level's merge produced its
// only run, that run is renamed to the file being sorted.
#include "index/merge_sort.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/platform.h"
#include "compile/compile_context.h"
#include "run/output.h"

namespace korvane {

namespace {

using Buffer = std::unique_ptr<uint8_t[]>;

Buffer allocateBuffer(std::size_t bytes) {
  // Only the merge's input slots may fail quietly; the other buffers go to
  // the out-of-memory handling of the run.
  return Buffer(new uint8_t[bytes]);
}

std::unique_ptr<File> openForReading(const std::string& path) {
  return platform().open(path, Access::Read, Share::DenyAll);
}

// Run files live in the run's own directory, which no other program
// writes to: they are opened without locks.
std::unique_ptr<File> openRun(const std::string& path) {
  return platform().open(path, Access::Read, Share::DenyNone);
}

std::unique_ptr<File> createRun(const std::string& path) {
  OpenOptions options;
  options.temporary = true;
  return platform().open(path, Access::Write, Share::DenyNone, options);
}

// fread of up to `records` records; -1 on a read error.
long readRecords(File& file, uint8_t* buffer, std::size_t records, std::size_t recordSize) {
  std::size_t want = records * recordSize;
  std::size_t got = 0;
  while (got < want) {
    int64_t n = file.read(buffer + got, want - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got / recordSize);
}

// The orders a sort knows. Each gives a record's key, which orders records
// as the comparison does as far as it goes, and settles equal keys with
// the comparison (tie). The entry files' orders are known at compile time,
// so that their inner loops step, copy and compare without calls.

// Address entries: the key is the whole order.
struct AddressOrder {
  static constexpr std::size_t kSize = kAddressEntrySize;
  struct Key {
    uint64_t first;
    bool operator==(const Key&) const = default;
  };
  std::size_t size() const { return kSize; }
  Key keyOf(const uint8_t* record) const { return {addressEntryPrefix(record)}; }
  static bool less(const Key& a, const Key& b) { return a.first < b.first; }
  int tie(const uint8_t*, const uint8_t*) const { return 0; }
};

// Two keys and a comparison: the sysop entries' order, or any other.
struct PairKey {
  uint64_t first, second;
  bool operator==(const PairKey&) const = default;
};
inline bool pairLess(const PairKey& a, const PairKey& b) {
  return a.first != b.first ? a.first < b.first : a.second < b.second;
}

// Sysop entries: the first sixteen folded name bytes.
struct SysopOrder {
  static constexpr std::size_t kSize = kSysopEntrySize;
  using Key = PairKey;
  std::size_t size() const { return kSize; }
  Key keyOf(const uint8_t* record) const {
    return {sysopEntryPrefix(record), sysopEntrySecondPrefix(record)};
  }
  static bool less(const Key& a, const Key& b) { return pairLess(a, b); }
  int tie(const uint8_t* a, const uint8_t* b) const { return compareSysopEntries(a, b); }
};

// Records of any size under any comparison, with the prefixes it has.
class AnyOrder {
 public:
  static constexpr std::size_t kSize = 0;
  using Key = PairKey;
  AnyOrder(std::size_t recordSize, RecordCompare compare)
      : size_(recordSize), compare_(compare), first_(prefixOf(compare)),
        second_(secondPrefixOf(compare)) {}
  std::size_t size() const { return size_; }
  Key keyOf(const uint8_t* record) const {
    return {first_ ? first_(record) : 0, second_ ? second_(record) : 0};
  }
  static bool less(const Key& a, const Key& b) { return pairLess(a, b); }
  int tie(const uint8_t* a, const uint8_t* b) const { return compare_(a, b); }

 private:
  std::size_t size_;
  RecordCompare compare_;
  RecordPrefix first_, second_;
};

// The order of two keyed records; equal keys are rare, the comparison
// reads the records only then.
template <class Order>
bool keyedLess(const Order& order, const typename Order::Key& ka, const typename Order::Key& kb,
               const uint8_t* a, const uint8_t* b) {
  if (ka == kb) [[unlikely]] return order.tie(a, b) < 0;
  return Order::less(ka, kb);
}

// A record to sort and its key.
template <class Order>
struct SortItem {
  typename Order::Key key;
  const uint8_t* record;
};

// Sorts `count` records of `in` into `out`.
template <class Order>
void sortBuffer(const Order& order, const uint8_t* in, uint8_t* out, std::size_t count,
                std::vector<SortItem<Order>>& items) {
  const std::size_t size = Order::kSize != 0 ? Order::kSize : order.size();
  items.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* record = in + i * size;
    items[i] = {order.keyOf(record), record};
  }
  std::sort(items.begin(), items.end(), [&order](const SortItem<Order>& a, const SortItem<Order>& b) {
    return keyedLess(order, a.key, b.key, a.record, b.record);
  });
  for (std::size_t i = 0; i < count; ++i) std::memcpy(out + i * size, items[i].record, size);
}

// A sort leaves no run file behind, whatever its outcome.
Result endSort(const std::string& tempDir, Result status) {
  deleteSortRuns(tempDir);
  return status;
}

struct Slot {
  std::string name;
  std::unique_ptr<File> file;
  Buffer buffer;
  std::size_t count = 0;    // records left in the buffer
  uint64_t unread = 0;      // records of the run not read yet
  bool exhausted = false;
};

// The live runs of a merge as the leaves of a tournament, in slot order:
// each inner node holds the loser of the match below it, and the winner is
// the smallest record, among equal records that of the lowest slot (which
// holds the highest-numbered run). After a pick only the picked leaf's path
// to the root is played again. Each leaf's current record is kept with its
// key: most matches are decided by the keys alone.
template <class Order>
class Tournament {
  using Key = typename Order::Key;

 public:
  explicit Tournament(const Order& order) : order_(order) {}

  // A run whose buffer holds records, its current record first; leaves are
  // added in slot order, before start().
  void add(Slot& slot, const uint8_t* first) {
    live_[n_] = &slot;
    record_[n_] = first;
    key_[n_] = order_.keyOf(first);
    ++n_;
  }
  // Plays every match once the leaves are there.
  void start() {
    if (n_ > 0) build();
  }

  bool empty() const { return n_ == 0; }
  std::size_t winner() const { return winner_; }
  const uint8_t* record(std::size_t leaf) const { return record_[leaf]; }
  Slot& slot(std::size_t leaf) const { return *live_[leaf]; }

  // The leaf's run goes on with its next record.
  void advance(std::size_t leaf, const uint8_t* next) {
    record_[leaf] = next;
    key_[leaf] = order_.keyOf(next);
    replay(leaf);
  }

  // The leaf's run has ended: the leaves after it move down one place, so
  // that slot order stays.
  void remove(std::size_t leaf) {
    --n_;
    for (std::size_t i = leaf; i < n_; ++i) {
      live_[i] = live_[i + 1];
      record_[i] = record_[i + 1];
      key_[i] = key_[i + 1];
    }
    if (n_ > 0) build();
  }

 private:
  // Leaf a before leaf b.
  bool before(std::size_t a, std::size_t b) const {
    if (key_[a] == key_[b]) [[unlikely]] {
      int c = order_.tie(record_[a], record_[b]);
      return c < 0 || (c == 0 && a < b);
    }
    return Order::less(key_[a], key_[b]);
  }

  // Leaves n..2n-1, inner nodes 1..n-1, node j above 2j and 2j + 1.
  void build() {
    std::size_t won[2 * kMergeWays] = {};
    for (std::size_t i = 0; i < n_; ++i) won[n_ + i] = i;
    for (std::size_t j = n_ - 1; j >= 1; --j) {
      const std::size_t a = won[2 * j], b = won[2 * j + 1];
      const bool aWins = before(a, b);
      won[j] = aWins ? a : b;
      loser_[j] = aWins ? b : a;
    }
    winner_ = n_ > 1 ? won[1] : 0;
  }

  void replay(std::size_t leaf) {
    std::size_t candidate = leaf;
    for (std::size_t node = (n_ + leaf) / 2; node >= 1; node /= 2) {
      const std::size_t other = loser_[node];
      if (before(other, candidate)) {
        loser_[node] = candidate;
        candidate = other;
      }
    }
    winner_ = candidate;
  }

  const Order& order_;
  Slot* live_[kMergeWays] = {};
  const uint8_t* record_[kMergeWays] = {};
  Key key_[kMergeWays];
  std::size_t loser_[kMergeWays] = {};
  std::size_t winner_ = 0;
  std::size_t n_ = 0;
};

// The output buffer of a merge: records are gathered there and written to
// the run a full buffer at a time.
class MergeOutput {
 public:
  MergeOutput(File& out, uint8_t* buffer, std::size_t capacity, std::size_t recordSize)
      : out_(out), buffer_(buffer), capacity_(capacity), recordSize_(recordSize),
        at_(buffer) {}

  bool full() const { return used_ == capacity_; }
  void append(const uint8_t* record) {
    std::memcpy(at_, record, recordSize_);
    at_ += recordSize_;
    ++used_;
  }
  // Writes what the buffer holds; false when the write fails.
  bool flush() {
    if (used_ == 0) return true;
    if (!out_.write(buffer_, used_ * recordSize_)) return false;
    used_ = 0;
    at_ = buffer_;
    return true;
  }

 private:
  File& out_;
  uint8_t* buffer_;
  std::size_t capacity_;
  std::size_t recordSize_;
  uint8_t* at_;
  std::size_t used_ = 0;
};

// The runs of a level are merged knowing their lengths in records (the
// sort wrote them): a slot reads what is left of its run and no further,
// without a read that only finds the end.
template <class Order>
class Merger {
 public:
  Merger(const std::string& path, const Order& order, const std::string& tempDir,
         std::size_t capacity, SortStats& stats)
      : path_(path), order_(order), tempDir_(tempDir), capacity_(capacity), stats_(stats) {}

  // runLengths: the records of each initial run.
  Result mergeAll(std::vector<uint64_t> runLengths) {
    unsigned level = 0;
    lengths_ = std::move(runLengths);
    unsigned runs = static_cast<unsigned>(lengths_.size());
    while (runs > 1) {
      unsigned p = runs, q = 0;
      next_.clear();
      while (p > 0) {
        Result status = step(level, p, q);
        if (!status.ok()) return status;
      }
      ++level;
      ++stats_.mergePasses;
      runs = q;
      lengths_.swap(next_);
    }
    return {};
  }

 private:
  // One merge step on `level`: p runs left to take, q runs made so far at
  // level + 1.
  Result step(unsigned level, unsigned& p, unsigned& q) {
    if (p == 1) {
      p = 0;
      next_.push_back(lengths_[0]);
      return rename(sortRunName(tempDir_, level, 0), sortRunName(tempDir_, level + 1, q++));
    }

    Buffer output = allocateBuffer(capacity_ * order_.size());
    std::unique_ptr<File> out = createRun(sortRunName(tempDir_, level + 1, q));
    if (!out) return Result::failed(Failure::kMergeImpossible, "");
    ++q;

    std::vector<Slot> slots = openSlots(level, p);
    if (slots.size() < 2) return Result::failed(Failure::kMergeImpossible, "");
    if (level == 0 && q == 1) {
      sayAndReport(report(), "%d Way Merging\n", static_cast<int>(slots.size()));
      stats_.firstMergeWays = static_cast<unsigned>(slots.size());
    }
    uint64_t records = 0;
    for (const Slot& slot : slots) records += slot.unread;
    next_.push_back(records);

    Result status = merge(slots, output.get(), *out);
    if (!status.ok()) return status;
    for (Slot& slot : slots) {
      slot.buffer.reset();
      slot.file->close();
      slot.file.reset();
      platform().erase(slot.name);
    }
    output.reset();
    if (!out->close()) return Result::failed(Failure::kMergeDiskFull, "");
    out.reset();

    if (q == 1 && p == 0) return rename(sortRunName(tempDir_, level + 1, 0), path_);
    return {};
  }

  // Up to eight runs of `level`, from the highest index down; fewer when a
  // buffer cannot be had or a run cannot be opened.
  std::vector<Slot> openSlots(unsigned level, unsigned& p) {
    std::vector<Slot> slots;
    while (slots.size() < kMergeWays && p > 0) {
      Slot slot;
      slot.buffer.reset(new (std::nothrow) uint8_t[capacity_ * order_.size()]);
      if (!slot.buffer) break;
      slot.name = sortRunName(tempDir_, level, p - 1);
      slot.file = openRun(slot.name);
      if (!slot.file) break;
      slot.unread = lengths_[p - 1];
      --p;
      slots.push_back(std::move(slot));
    }
    return slots;
  }

  // Merges the slots' runs into `out` through the output buffer.
  Result merge(std::vector<Slot>& slots, uint8_t* output, File& out) {
    const std::size_t size = recordSize();
    Tournament<Order> runs(order_);
    for (Slot& slot : slots) {
      if (!refill(slot, size)) return cannotRead(slot);
      if (!slot.exhausted) runs.add(slot, slot.buffer.get());
    }
    runs.start();
    MergeOutput merged(out, output, capacity_, size);
    while (!runs.empty()) {
      if (merged.full() && !merged.flush()) return diskFull();
      const std::size_t pick = runs.winner();
      merged.append(runs.record(pick));
      Slot& slot = runs.slot(pick);
      if (--slot.count > 0) {
        runs.advance(pick, runs.record(pick) + size);
        continue;
      }
      if (!refill(slot, size)) return cannotRead(slot);
      if (slot.exhausted) {
        runs.remove(pick);
      } else {
        runs.advance(pick, slot.buffer.get());
      }
    }
    if (!merged.flush()) return diskFull();
    return {};
  }

  std::size_t recordSize() const { return Order::kSize != 0 ? Order::kSize : order_.size(); }

  // Reads the next records of the slot's run into its buffer; false on a
  // read error.
  bool refill(Slot& slot, std::size_t size) const {
    std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(capacity_, slot.unread));
    long got = want == 0 ? 0 : readRecords(*slot.file, slot.buffer.get(), want, size);
    if (got < 0) return false;
    slot.count = static_cast<std::size_t>(got);
    // A run found shorter than it was written ends where it ends.
    slot.unread = static_cast<std::size_t>(got) < want ? 0 : slot.unread - want;
    if (got == 0) slot.exhausted = true;
    return true;
  }

  static Result cannotRead(const Slot& slot) {
    return Result::failed(Failure::kCannotRead, slot.name);
  }
  static Result diskFull() { return Result::failed(Failure::kMergeDiskFull, ""); }

  static Result rename(const std::string& from, const std::string& to) {
    if (platform().rename(from, to)) return {};
    return {Failure::kSortCannotRename, from, to, platform().lastError()};
  }

  const std::string& path_;
  const Order& order_;
  const std::string& tempDir_;
  std::size_t capacity_;
  SortStats& stats_;
  std::vector<uint64_t> lengths_;  // of the runs of the level being merged
  std::vector<uint64_t> next_;     // of the runs made at the next level
};

}  // namespace

std::string sortRunName(const std::string& tempDir, unsigned level, unsigned index) {
  char name[32];
  std::snprintf(name, sizeof name, "SORT%01hX%03hX.$$$", static_cast<unsigned short>(level),
                static_cast<unsigned short>(index));
  return tempDir + name;
}

void deleteSortRuns(const std::string& tempDir) {
  for (const DirEntry& entry : platform().findFiles(tempDir + "SORT????.$$$")) {
    platform().erase(tempDir + entry.name);
  }
}

namespace {

// The buffers of one sort: records read, the same records sorted, and the
// keys that sort them.
template <class Order>
class RunMaker {
 public:
  RunMaker(std::size_t capacity, const Order& order)
      : capacity_(capacity), order_(order), buffer_(allocateBuffer(capacity * order.size())),
        sorted_(allocateBuffer(capacity * order.size())) {
    items_.reserve(capacity);
  }

  // Reads up to a buffer of records from `in` and sorts them; the count,
  // -1 on a read error.
  long readSorted(File& in) {
    long count = readRecords(in, buffer_.get(), capacity_, order_.size());
    if (count > 0) {
      sortBuffer(order_, buffer_.get(), sorted_.get(), static_cast<std::size_t>(count), items_);
    }
    return count;
  }

  // Writes the records sorted last to `out` and closes it.
  bool writeSorted(File& out, long count) {
    bool ok = count == 0 ||
              out.write(sorted_.get(), static_cast<std::size_t>(count) * order_.size());
    return out.close() && ok;
  }

 private:
  std::size_t capacity_;
  const Order& order_;
  Buffer buffer_;
  Buffer sorted_;
  std::vector<SortItem<Order>> items_;
};

// A file of at most one buffer: read, sorted and written back under its
// own name.
template <class Order>
Result sortInPlace(std::unique_ptr<File> in, const std::string& path, RunMaker<Order>& maker) {
  long count = maker.readSorted(*in);
  if (count < 0) return Result::failed(Failure::kCannotRead, path);
  in->close();
  in.reset();
  std::unique_ptr<File> out = createRun(path);
  if (!out) return Result::failed(Failure::kCannotOpenOutfile, path, platform().lastError());
  if (!maker.writeSorted(*out, count)) {
    return Result::failed(Failure::kSortDiskFull, path, out->error());
  }
  return {};
}

// Cuts the file into sorted initial runs; the records of each in `runs`.
template <class Order>
Result makeRuns(File& in, const std::string& path, const std::string& tempDir,
                RunMaker<Order>& maker, std::vector<uint64_t>& runs) {
  for (;;) {
    long count = maker.readSorted(in);
    if (count < 0) return Result::failed(Failure::kCannotRead, path);
    if (count == 0) return {};
    std::string name = sortRunName(tempDir, 0, static_cast<unsigned>(runs.size()));
    std::unique_ptr<File> run = createRun(name);
    if (!run) return Result::failed(Failure::kCannotOpen, name, platform().lastError());
    if (!maker.writeSorted(*run, count)) {
      return Result::failed(Failure::kSortDiskFull, name, run->error());
    }
    runs.push_back(static_cast<uint64_t>(count));
  }
}

void addUp(SortStats* totals, const SortStats& stats) {
  if (!totals) return;
  totals->initialRuns += stats.initialRuns;
  totals->mergePasses += stats.mergePasses;
  if (!totals->firstMergeWays) totals->firstMergeWays = stats.firstMergeWays;
}

template <class Order>
Result sortInOrder(const std::string& path, const Order& order, const std::string& tempDir,
                   const SortSettings& settings) {
  const std::size_t recordSize = order.size();
  const std::size_t capacity = settings.capacityFor(recordSize);
  std::unique_ptr<File> in = openForReading(path);
  if (!in) return Result::failed(Failure::kCannotOpen, path, platform().lastError());
  deleteSortRuns(tempDir);

  SortStats stats;
  Result status;
  std::vector<uint64_t> runs;
  {
    // A file of at most one buffer is sorted in place, in buffers of its
    // size (a small list's entry file takes a few kilobytes, not the
    // buffers of a long one).
    const int64_t size = in->size();
    const bool fits = size >= 0 && static_cast<uint64_t>(size) < (capacity + 1) * recordSize;
    const std::size_t records = fits ? static_cast<std::size_t>(size) / recordSize : 0;
    RunMaker<Order> maker(fits ? std::min(capacity, records + 1) : capacity, order);
    if (fits) return endSort(tempDir, sortInPlace(std::move(in), path, maker));
    say("Sorting \"%s\"\n", path.c_str());
    status = makeRuns(*in, path, tempDir, maker, runs);
    if (!status.ok()) {
      in.reset();
      return endSort(tempDir, std::move(status));
    }
    in->close();
    in.reset();
  }
  platform().erase(path);

  stats.initialRuns = static_cast<unsigned>(runs.size());
  Merger<Order> merger(path, order, tempDir, capacity, stats);
  status = merger.mergeAll(std::move(runs));
  addUp(settings.stats, stats);
  return endSort(tempDir, std::move(status));
}

}  // namespace

Result sortRecordFile(const std::string& path, std::size_t recordSize, RecordCompare compare,
                      const std::string& tempDir, const SortSettings& settings) {
  if (compare == compareAddressEntries && recordSize == kAddressEntrySize) {
    return sortInOrder(path, AddressOrder{}, tempDir, settings);
  }
  if (compare == compareSysopEntries && recordSize == kSysopEntrySize) {
    return sortInOrder(path, SysopOrder{}, tempDir, settings);
  }
  return sortInOrder(path, AnyOrder(recordSize, compare), tempDir, settings);
}

}  // namespace korvane
