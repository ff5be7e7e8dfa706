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

std::unique_ptr<File> createRun(const std::string& path) {
  OpenOptions options;
  options.temporary = true;
  return platform().open(path, Access::Write, Share::DenyAll, options);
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

// A record to sort and the two numbers that order it as far as they go.
struct SortItem {
  uint64_t first;
  uint64_t second;
  const uint8_t* record;
};

// The records in their order, one after the other; kSize bytes each, or
// recordSize when kSize is 0.
template <std::size_t kSize>
void copyInOrder(const std::vector<SortItem>& order, uint8_t* out, std::size_t count,
                 std::size_t recordSize) {
  const std::size_t size = kSize != 0 ? kSize : recordSize;
  for (std::size_t i = 0; i < count; ++i) std::memcpy(out + i * size, order[i].record, size);
}

// Sorts `count` records of `in` into `out`.
void sortBuffer(const uint8_t* in, uint8_t* out, std::size_t count, std::size_t recordSize,
                RecordCompare compare, std::vector<SortItem>& order) {
  // Sorted by two prefix numbers first, the comparison deciding only ties.
  const RecordPrefix prefix = prefixOf(compare);
  const RecordPrefix second = secondPrefixOf(compare);
  order.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* record = in + i * recordSize;
    order[i] = {prefix ? prefix(record) : 0, second ? second(record) : 0, record};
  }
  std::sort(order.begin(), order.end(), [compare](const SortItem& a, const SortItem& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return compare(a.record, b.record) < 0;
  });
  switch (recordSize) {
    case kAddressEntrySize: copyInOrder<kAddressEntrySize>(order, out, count, recordSize); break;
    case kSysopEntrySize: copyInOrder<kSysopEntrySize>(order, out, count, recordSize); break;
    default: copyInOrder<0>(order, out, count, recordSize); break;
  }
}

// A sort leaves no run file behind, whatever its outcome.
IndexStatus endSort(const std::string& tempDir, IndexStatus status) {
  deleteSortRuns(tempDir);
  return status;
}

struct Slot {
  std::string name;
  std::unique_ptr<File> file;
  Buffer buffer;
  std::size_t position = 0;
  std::size_t count = 0;
  bool exhausted = false;
};

class Merger {
 public:
  Merger(const std::string& path, std::size_t recordSize, RecordCompare compare,
         const std::string& tempDir, std::size_t capacity, SortStats& stats)
      : path_(path), size_(recordSize), compare_(compare), tempDir_(tempDir),
        capacity_(capacity), stats_(stats) {}

  IndexStatus mergeAll(unsigned initialRuns) {
    unsigned level = 0;
    unsigned runs = initialRuns;
    while (runs > 1) {
      unsigned p = runs, q = 0;
      while (p > 0) {
        IndexStatus status = step(level, p, q);
        if (!status.ok()) return status;
      }
      ++level;
      ++stats_.mergePasses;
      runs = q;
    }
    return {};
  }

 private:
  // One merge step on `level`: p runs left to take, q runs made so far at
  // level + 1.
  IndexStatus step(unsigned level, unsigned& p, unsigned& q) {
    if (p == 1) {
      p = 0;
      return rename(sortRunName(tempDir_, level, 0), sortRunName(tempDir_, level + 1, q++));
    }

    Buffer output = allocateBuffer(capacity_ * size_);
    std::unique_ptr<File> out = createRun(sortRunName(tempDir_, level + 1, q));
    if (!out) return IndexStatus::failed(IndexError::kMergeImpossible, "");
    ++q;

    std::vector<Slot> slots = openSlots(level, p);
    if (slots.size() < 2) return IndexStatus::failed(IndexError::kMergeImpossible, "");
    if (level == 0 && q == 1) {
      sayAndReport(report(), "%d Way Merging\n", static_cast<int>(slots.size()));
      stats_.firstMergeWays = static_cast<unsigned>(slots.size());
    }

    IndexStatus status = mergeSized(slots, output.get(), *out);
    if (!status.ok()) return status;
    for (Slot& slot : slots) {
      slot.buffer.reset();
      slot.file->close();
      slot.file.reset();
      platform().erase(slot.name);
    }
    output.reset();
    if (!out->close()) return IndexStatus::failed(IndexError::kMergeDiskFull, "");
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
      slot.buffer.reset(new (std::nothrow) uint8_t[capacity_ * size_]);
      if (!slot.buffer) break;
      slot.name = sortRunName(tempDir_, level, p - 1);
      slot.file = openForReading(slot.name);
      if (!slot.file) break;
      --p;
      slots.push_back(std::move(slot));
    }
    return slots;
  }

  // The entry files' record sizes are known here: their merges copy and
  // step by a fixed size.
  IndexStatus mergeSized(std::vector<Slot>& slots, uint8_t* output, File& out) {
    switch (size_) {
      case kAddressEntrySize: return merge<kAddressEntrySize>(slots, output, out);
      case kSysopEntrySize: return merge<kSysopEntrySize>(slots, output, out);
      default: return merge<0>(slots, output, out);
    }
  }

  // Merges the slots' runs into `out` through the output buffer; records of
  // kSize bytes, of size_ when kSize is 0.
  template <std::size_t kSize>
  IndexStatus merge(std::vector<Slot>& slots, uint8_t* output, File& out) {
    const std::size_t size = kSize != 0 ? kSize : size_;
    // The live slots are kept ordered by their current record, a tie going
    // to the lower slot: the head is the smallest record, and among equal
    // records that of the lowest slot (which holds the highest-numbered
    // run). After a pick only the picked slot moves, by binary insertion.
    auto current = [&](std::size_t s) {
      return slots[s].buffer.get() + slots[s].position * size;
    };
    // Each slot's current record as its two prefix numbers: most steps are
    // decided by them, the comparison only reads the records when they tie.
    const RecordPrefix prefix = prefixOf(compare_);
    const RecordPrefix second = secondPrefixOf(compare_);
    uint64_t head[kMergeWays] = {}, next[kMergeWays] = {};
    auto takeHead = [&](std::size_t s) {
      if (prefix) head[s] = prefix(current(s));
      if (second) next[s] = second(current(s));
    };
    auto before = [&](std::size_t s, std::size_t t) {
      if (head[s] != head[t]) return head[s] < head[t];
      if (next[s] != next[t]) return next[s] < next[t];
      int c = compare_(current(s), current(t));
      return c < 0 || (c == 0 && s < t);
    };
    auto refill = [&](Slot& slot) {
      long got = readRecords(*slot.file, slot.buffer.get(), capacity_, size);
      slot.count = got > 0 ? static_cast<std::size_t>(got) : 0;
      slot.position = 0;
      if (got == 0) slot.exhausted = true;
      return got >= 0;
    };
    auto cannotRead = [](const Slot& slot) {
      return IndexStatus::failed(IndexError::kCannotRead, slot.name);
    };

    std::size_t order[kMergeWays];
    std::size_t live = 0;
    for (std::size_t s = 0; s < slots.size(); ++s) {
      if (!refill(slots[s])) return cannotRead(slots[s]);
      if (slots[s].exhausted) continue;
      takeHead(s);
      std::size_t at = live++;
      while (at > 0 && before(s, order[at - 1])) {
        order[at] = order[at - 1];
        --at;
      }
      order[at] = s;
    }

    auto diskFull = [] { return IndexStatus::failed(IndexError::kMergeDiskFull, ""); };
    std::size_t free = capacity_;
    for (;;) {
      if (free == 0) {
        if (!out.write(output, capacity_ * size)) return diskFull();
        free = capacity_;
      }
      if (live == 0) break;
      const std::size_t pick = order[0];
      Slot& slot = slots[pick];
      std::memcpy(output + (capacity_ - free) * size, current(pick), size);
      ++slot.position;
      --slot.count;
      --free;
      if (slot.count == 0 && !refill(slot)) return cannotRead(slot);
      if (slot.exhausted) {
        --live;
        std::memmove(order, order + 1, live * sizeof order[0]);
        continue;
      }
      takeHead(pick);
      // Its place among order[1..live): after every slot that sorts before it.
      std::size_t low = 1, high = live;
      while (low < high) {
        std::size_t mid = (low + high) / 2;
        if (before(order[mid], pick)) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      std::memmove(order, order + 1, (low - 1) * sizeof order[0]);
      order[low - 1] = pick;
    }
    if (free < capacity_ && !out.write(output, (capacity_ - free) * size)) return diskFull();
    return {};
  }

  static IndexStatus rename(const std::string& from, const std::string& to) {
    if (platform().rename(from, to)) return {};
    return {IndexError::kSortCannotRename, from, to, platform().lastError()};
  }

  const std::string& path_;
  std::size_t size_;
  RecordCompare compare_;
  const std::string& tempDir_;
  std::size_t capacity_;
  SortStats& stats_;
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
// order that sorts them.
class RunMaker {
 public:
  RunMaker(std::size_t capacity, std::size_t recordSize, RecordCompare compare)
      : capacity_(capacity), size_(recordSize), compare_(compare),
        buffer_(allocateBuffer(capacity * recordSize)),
        sorted_(allocateBuffer(capacity * recordSize)) {
    order_.reserve(capacity);
  }

  // Reads up to a buffer of records from `in` and sorts them; the count,
  // -1 on a read error.
  long readSorted(File& in) {
    long count = readRecords(in, buffer_.get(), capacity_, size_);
    if (count > 0) {
      sortBuffer(buffer_.get(), sorted_.get(), static_cast<std::size_t>(count), size_, compare_,
                 order_);
    }
    return count;
  }

  // Writes the records sorted last to `out` and closes it.
  bool writeSorted(File& out, long count) {
    bool ok = count == 0 || out.write(sorted_.get(), static_cast<std::size_t>(count) * size_);
    return out.close() && ok;
  }

 private:
  std::size_t capacity_;
  std::size_t size_;
  RecordCompare compare_;
  Buffer buffer_;
  Buffer sorted_;
  std::vector<SortItem> order_;
};

// A file of at most one buffer: read, sorted and written back under its
// own name.
IndexStatus sortInPlace(std::unique_ptr<File> in, const std::string& path, RunMaker& maker) {
  long count = maker.readSorted(*in);
  if (count < 0) return IndexStatus::failed(IndexError::kCannotRead, path);
  in->close();
  in.reset();
  std::unique_ptr<File> out = createRun(path);
  if (!out) return IndexStatus::failed(IndexError::kCannotOpenOutfile, path, platform().lastError());
  if (!maker.writeSorted(*out, count)) {
    return IndexStatus::failed(IndexError::kSortDiskFull, path, out->error());
  }
  return {};
}

// Cuts the file into sorted initial runs; their number in `runs`.
IndexStatus makeRuns(File& in, const std::string& path, const std::string& tempDir,
                     RunMaker& maker, unsigned& runs) {
  for (runs = 0;; ++runs) {
    long count = maker.readSorted(in);
    if (count < 0) return IndexStatus::failed(IndexError::kCannotRead, path);
    if (count == 0) return {};
    std::string name = sortRunName(tempDir, 0, runs);
    std::unique_ptr<File> run = createRun(name);
    if (!run) return IndexStatus::failed(IndexError::kCannotOpen, name, platform().lastError());
    if (!maker.writeSorted(*run, count)) {
      return IndexStatus::failed(IndexError::kSortDiskFull, name, run->error());
    }
  }
}

void addUp(SortStats* totals, const SortStats& stats) {
  if (!totals) return;
  totals->initialRuns += stats.initialRuns;
  totals->mergePasses += stats.mergePasses;
  if (!totals->firstMergeWays) totals->firstMergeWays = stats.firstMergeWays;
}

}  // namespace

IndexStatus sortRecordFile(const std::string& path, std::size_t recordSize, RecordCompare compare,
                           const std::string& tempDir, const SortSettings& settings) {
  const std::size_t capacity = settings.capacityFor(recordSize);
  std::unique_ptr<File> in = openForReading(path);
  if (!in) return IndexStatus::failed(IndexError::kCannotOpen, path, platform().lastError());
  deleteSortRuns(tempDir);

  SortStats stats;
  IndexStatus status;
  {
    RunMaker maker(capacity, recordSize, compare);
    int64_t size = in->size();
    if (size >= 0 && static_cast<uint64_t>(size) < (capacity + 1) * recordSize) {
      return endSort(tempDir, sortInPlace(std::move(in), path, maker));
    }
    say("Sorting \"%s\"\n", path.c_str());
    status = makeRuns(*in, path, tempDir, maker, stats.initialRuns);
    if (!status.ok()) {
      in.reset();
      return endSort(tempDir, std::move(status));
    }
    in->close();
    in.reset();
  }
  platform().erase(path);

  Merger merger(path, recordSize, compare, tempDir, capacity, stats);
  status = merger.mergeAll(stats.initialRuns);
  addUp(settings.stats, stats);
  return endSort(tempDir, std::move(status));
}

}  // namespace korvane
