// Sorting of a file of fixed-size records in place. A file that fits into
// one buffer is sorted in memory and rewritten; a larger one is cut into
// sorted runs ("SORT0000.$$$", ...) in the temporary directory, which are
// merged eight at a time, level by level, until one run is left; that run
// then takes the place of the file. Every failure ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "index/entry_order.h"

namespace korvane {

inline constexpr std::size_t kSortBufferBytes = 61440;
inline constexpr std::size_t kMergeWays = 8;

struct SortStats {
  unsigned initialRuns = 0;  // 0: sorted in memory
  unsigned mergePasses = 0;  // levels merged
  unsigned firstMergeWays = 0;
};

// Buffer capacity C in records: 61,440 div the record size, unless a test
// or a benchmark set a capacity of its own with sortCapacityOverride().
std::size_t sortCapacity(std::size_t recordSize);
// Nonzero: the capacity (records per buffer) of every following sort.
std::size_t& sortCapacityOverride();
// Accumulated over all sorts of the process (benchmarks, tests).
SortStats& sortTotals();

// tempDir: "" or a directory ending in "/", where the run files live.
SortStats sortRecordFile(const std::string& path, std::size_t recordSize, RecordCompare compare,
                         const std::string& tempDir);

// The name of run `index` of `level`: "SORT%01hX%03hX.$$$" in tempDir.
std::string sortRunName(const std::string& tempDir, unsigned level, unsigned index);
// Deletes every "SORT????.$$$" file of tempDir.
void deleteSortRuns(const std::string& tempDir);

}  // namespace korvane
