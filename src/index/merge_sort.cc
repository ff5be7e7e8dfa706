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
#include "run/output.h"
#include "run/run_state.h"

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

// Sorts `count` records of `in` into `out`.
void sortBuffer(const uint8_t* in, uint8_t* out, std::size_t count, std::size_t recordSize,
                RecordCompare compare, std::vector<std::pair<uint64_t, const uint8_t*>>& order) {
  // Sorted by a prefix number first, the comparison deciding only ties.
  RecordPrefix prefix = prefixOf(compare);
  order.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* record = in + i * recordSize;
    order[i] = {prefix ? prefix(record) : 0, record};
  }
  std::sort(order.begin(), order.end(), [compare](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return compare(a.second, b.second) < 0;
  });
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out + i * recordSize, order[i].second, recordSize);
  }
}

[[noreturn]] void failSort(const std::string& tempDir, int errorlevel) {
  deleteSortRuns(tempDir);
  endRun(errorlevel);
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

  void mergeAll(unsigned initialRuns) {
    unsigned level = 0;
    unsigned runs = initialRuns;
    while (runs > 1) {
      unsigned p = runs, q = 0;
      while (p > 0) step(level, p, q);
      ++level;
      ++stats_.mergePasses;
      runs = q;
    }
  }

 private:
  // One merge step on `level`: p runs left to take, q runs made so far at
  // level + 1.
  void step(unsigned level, unsigned& p, unsigned& q) {
    if (p == 1) {
      renameOrFail(sortRunName(tempDir_, level, 0), sortRunName(tempDir_, level + 1, q));
      ++q;
      p = 0;
      return;
    }

    Buffer output = allocateBuffer(capacity_ * size_);
    std::string outputName = sortRunName(tempDir_, level + 1, q);
    std::unique_ptr<File> out = createRun(outputName);
    if (!out) failSort(tempDir_, kOutOfMemory);
    ++q;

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
    if (slots.size() < 2) {
      slots.clear();
      out.reset();
      failSort(tempDir_, kOutOfMemory);
    }
    if (level == 0 && q == 1) {
      sayAndReport(report(), "%d Way Merging\n", static_cast<int>(slots.size()));
      stats_.firstMergeWays = static_cast<unsigned>(slots.size());
    }

    // The live slots are kept ordered by their current record, a tie going
    // to the lower slot: the head is the smallest record, and among equal
    // records that of the lowest slot (which holds the highest-numbered
    // run). After a pick only the picked slot moves, by binary insertion.
    auto current = [&](std::size_t s) {
      return slots[s].buffer.get() + slots[s].position * size_;
    };
    auto before = [&](std::size_t s, std::size_t t) {
      int c = compare_(current(s), current(t));
      return c < 0 || (c == 0 && s < t);
    };
    auto refill = [&](Slot& slot) {
      long got = readRecords(*slot.file, slot.buffer.get(), capacity_, size_);
      if (got < 0) failStep(slots, out, "Cannot read \"%s\"\n", slot.name);
      slot.count = static_cast<std::size_t>(got);
      slot.position = 0;
      if (got == 0) slot.exhausted = true;
    };

    std::size_t order[kMergeWays];
    std::size_t live = 0;
    for (std::size_t s = 0; s < slots.size(); ++s) {
      refill(slots[s]);
      if (slots[s].exhausted) continue;
      std::size_t at = live++;
      while (at > 0 && before(s, order[at - 1])) {
        order[at] = order[at - 1];
        --at;
      }
      order[at] = s;
    }

    std::size_t free = capacity_;
    for (;;) {
      if (free == 0) {
        if (!out->write(output.get(), capacity_ * size_)) failStep(slots, out);
        free = capacity_;
      }
      if (live == 0) break;
      const std::size_t pick = order[0];
      Slot& slot = slots[pick];
      std::memcpy(output.get() + (capacity_ - free) * size_, current(pick), size_);
      ++slot.position;
      --slot.count;
      --free;
      if (slot.count == 0) refill(slot);
      if (slot.exhausted) {
        --live;
        std::memmove(order, order + 1, live * sizeof order[0]);
        continue;
      }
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
    if (free < capacity_ && !out->write(output.get(), (capacity_ - free) * size_)) {
      failStep(slots, out);
    }

    for (Slot& slot : slots) {
      slot.buffer.reset();
      slot.file->close();
      slot.file.reset();
      platform().erase(slot.name);
    }
    output.reset();
    if (!out->close()) failStep(slots, out);
    out.reset();

    if (q == 1 && p == 0) renameOrFail(sortRunName(tempDir_, level + 1, 0), path_);
  }

  void renameOrFail(const std::string& from, const std::string& to) {
    if (platform().rename(from, to)) return;
    say("Cannot rename \"%s\" to \"%s\"\n", from.c_str(), to.c_str());
    failSort(tempDir_, kDiskFull);
  }

  // The name is a copy: it may be a slot's, and the slots go first.
  [[noreturn]] void failStep(std::vector<Slot>& slots, std::unique_ptr<File>& out,
                             const char* format = nullptr,
                             // NOLINTNEXTLINE(performance-unnecessary-value-param): outlives the slots
                             std::string name = {}) {  // cppcheck-suppress passedByValue
    slots.clear();
    out.reset();
    if (format) {
      say(format, name.c_str());
      failSort(tempDir_, kCannotOpen);
    }
    say("\nDisk Full while merging !\n\n");
    failSort(tempDir_, kDiskFull);
  }

  const std::string& path_;
  std::size_t size_;
  RecordCompare compare_;
  const std::string& tempDir_;
  std::size_t capacity_;
  SortStats& stats_;
};

}  // namespace

std::size_t& sortCapacityOverride() {
  static std::size_t capacity = 0;
  return capacity;
}

std::size_t sortCapacity(std::size_t recordSize) {
  if (sortCapacityOverride() != 0) return sortCapacityOverride();
  return kSortBufferBytes / recordSize;
}

SortStats& sortTotals() {
  static SortStats totals;
  return totals;
}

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

SortStats sortRecordFile(const std::string& path, std::size_t recordSize, RecordCompare compare,
                         const std::string& tempDir) {
  SortStats stats;
  const std::size_t capacity = sortCapacity(recordSize);

  std::unique_ptr<File> in = openForReading(path);
  if (!in) {
    say("Cannot open \"%s\"\n", path.c_str());
    endRun(kCannotOpen);
  }
  deleteSortRuns(tempDir);
  Buffer buffer = allocateBuffer(capacity * recordSize);
  Buffer sorted = allocateBuffer(capacity * recordSize);
  std::vector<std::pair<uint64_t, const uint8_t*>> order;
  order.reserve(capacity);

  auto failRead = [&](const std::string& name) {
    say("Cannot read \"%s\"\n", name.c_str());
    in.reset();
    failSort(tempDir, kCannotOpen);
  };

  int64_t size = in->size();
  if (size >= 0 && static_cast<uint64_t>(size) < (capacity + 1) * recordSize) {
    long count = readRecords(*in, buffer.get(), capacity, recordSize);
    if (count < 0) failRead(path);
    in->close();
    in.reset();
    OpenOptions options;
    options.temporary = true;
    std::unique_ptr<File> out = platform().open(path, Access::Write, Share::DenyAll, options);
    if (!out) {
      say("Cannot open outfile \"%s\"\n", path.c_str());
      failSort(tempDir, kCannotOpen);
    }
    sortBuffer(buffer.get(), sorted.get(), static_cast<std::size_t>(count), recordSize, compare,
               order);
    bool ok = count == 0 || out->write(sorted.get(), static_cast<std::size_t>(count) * recordSize);
    ok = out->close() && ok;
    out.reset();
    if (!ok) {
      say("\nDisk full writing \"%s\"\n\n", path.c_str());
      failSort(tempDir, kDiskFull);
    }
    deleteSortRuns(tempDir);
    return stats;
  }

  say("Sorting \"%s\"\n", path.c_str());
  unsigned runs = 0;
  for (;;) {
    long count = readRecords(*in, buffer.get(), capacity, recordSize);
    if (count < 0) failRead(path);
    if (count == 0) break;
    sortBuffer(buffer.get(), sorted.get(), static_cast<std::size_t>(count), recordSize, compare,
               order);
    std::string name = sortRunName(tempDir, 0, runs);
    std::unique_ptr<File> run = createRun(name);
    if (!run) {
      say("Cannot open \"%s\"\n", name.c_str());
      in.reset();
      failSort(tempDir, kCannotOpen);
    }
    bool ok = run->write(sorted.get(), static_cast<std::size_t>(count) * recordSize);
    ok = run->close() && ok;
    if (!ok) {
      say("\nDisk full writing \"%s\"\n\n", name.c_str());
      run.reset();
      in.reset();
      failSort(tempDir, kDiskFull);
    }
    ++runs;
  }
  in->close();
  in.reset();
  buffer.reset();
  sorted.reset();
  order = {};
  platform().erase(path);
  stats.initialRuns = runs;

  Merger merger(path, recordSize, compare, tempDir, capacity, stats);
  merger.mergeAll(runs);
  deleteSortRuns(tempDir);

  SortStats& totals = sortTotals();
  totals.initialRuns += stats.initialRuns;
  totals.mergePasses += stats.mergePasses;
  if (!totals.firstMergeWays) totals.firstMergeWays = stats.firstMergeWays;
  return stats;
}

}  // namespace korvane
