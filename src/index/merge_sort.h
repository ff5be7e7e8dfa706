// Sorting of a file of fixed-size records in place. A file that fits into
// one buffer is sorted in memory and rewritten; a larger one is cut into
// sorted runs ("SORT0000.$$$", ...) in the temporary directory, which are
// merged eight at a time, level by level, until one run is left; that run
// then takes the place of the file. A failure removes the run files and
// is returned; the file being sorted may then be missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "index/entry_order.h"
#include "run/failures.h"

namespace korvane {

inline constexpr std::size_t kSortBufferBytes = 61440;
inline constexpr std::size_t kMergeWays = 8;

// What sorts did, added up over the sorts that were given it.
struct SortStats {
  unsigned initialRuns = 0;     // 0: sorted in memory
  unsigned mergePasses = 0;     // levels merged
  unsigned firstMergeWays = 0;  // the ways of the first merge
};

// How sorts run. The defaults are the program's; a test or a benchmark sets
// a small capacity to force many runs, or counts what the sorts did.
struct SortSettings {
  std::size_t capacity = 0;     // records per buffer; 0: 61,440 div the record size
  SortStats* stats = nullptr;   // when given, every sort adds its counts to it

  // Buffer capacity C in records.
  std::size_t capacityFor(std::size_t recordSize) const {
    return capacity != 0 ? capacity : kSortBufferBytes / recordSize;
  }
};

// tempDir: "" or a directory ending in "/", where the run files live.
Result sortRecordFile(const std::string& path, std::size_t recordSize, RecordCompare compare,
                      const std::string& tempDir, const SortSettings& settings = {});

// The name of run `index` of `level`: "SORT%01hX%03hX.$$$" in tempDir.
std::string sortRunName(const std::string& tempDir, unsigned level, unsigned index);
// Deletes every "SORT????.$$$" file of tempDir.
void deleteSortRuns(const std::string& tempDir);

}  // namespace korvane
