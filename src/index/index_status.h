// What a sort or an index step of a compilation reports: nothing, or the
// first thing that failed, the file it failed on and the system error. The
// steps print no error and set no errorlevel; the compile driver turns the
// status into its message and errorlevel (checkIndexStep).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace korvane {

enum class IndexError : uint8_t {
  kNone,
  // Failures after which the run ends; the message of each, %s the path,
  // (reason) the system error.
  kErrorOpening,          // "Error opening \"%s\" (reason)\n": an entry file (2)
  kCannotOpen,            // "Cannot open \"%s\" (reason)\n" (2)
  kCannotOpenOutfile,     // "Cannot open outfile \"%s\" (reason)\n": a sorted file rewritten (2)
  kCannotRead,            // "Cannot read \"%s\"\n" (2)
  kEntriesDiskFull,       // "\n\nDisk Full writing nodelist files !\n\n" (4)
  kSysopEntriesDiskFull,  // "\nDisk Full writing SysOpLst.$$$\n\n" (4)
  kSortDiskFull,          // "\nDisk full writing \"%s\"\n\n" (4)
  kMergeDiskFull,         // "\nDisk Full while merging !\n\n" (4)
  kSortCannotRename,      // "Cannot rename \"%s\" to \"%s\" (reason)\n", the target second (4)
  kMergeImpossible,       // no message: out of memory (7)
  kDiskFullWriting,       // "\nDisk Full writing \"%s\"\n\n" (4)
  kDiskFullBuilding,      // "\nDisk Full building \"%s\"\n\n" (4)
  kLevelDiskFull,         // "\nDisk Full building V7 Index\n\n" (4)
  kSysopDiskFull,         // "\nDisk Full writing sysop name index !\n\n" (4)
  // Failures that leave an index incomplete; the compilation goes on (2).
  kIndexCannotOpen,       // "Cannot open \"%s\" (reason)\n"
  kIndexCannotRead,       // "Cannot read \"%s\"\n"
};

struct [[nodiscard]] IndexStatus {
  IndexError error = IndexError::kNone;
  std::string path;
  std::string target;  // the new name of a rename that failed
  int systemError = 0;

  static IndexStatus failed(IndexError error, std::string path, int systemError = 0) {
    return {error, std::move(path), {}, systemError};
  }
  bool ok() const { return error == IndexError::kNone; }
  bool leavesIndexIncomplete() const {
    return error == IndexError::kIndexCannotOpen || error == IndexError::kIndexCannotRead;
  }
  // Keeps the first failure: a later one is dropped.
  void update(IndexStatus later) {
    if (ok()) *this = std::move(later);
  }
};

}  // namespace korvane
