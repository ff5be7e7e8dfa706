// Every failure the program tells of, in one table: its message, its
// errorlevel and whether the run goes on after it. A failure that ends the
// run travels up, as a Result, to the driver of the run (the run sequence,
// the compile or the maintenance driver), which tells it from this table
// and ends the run (endRun, run_state.h); one after which the run goes on
// is told where it is met (sayFailure, output.h), or by the driver it
// reaches, and records its errorlevel by its rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "run/errorlevels.h"

namespace korvane {

enum class Failure : uint8_t {
  kNone,
  // Start-up: the configuration, the status log, the state file.
  kConfigCannotOpen,
  kPasswordFileCannotOpen,
  kArchiverDefsCannotOpen,
  kConfigLineError,
  kUnknownPackMethod,
  kFixedListWithNodeDiff,
  kKeepNoArchives,
  kCostTableEmpty,
  kCostTableWithoutDash,
  kDialTableEmpty,
  kDialTableWithoutDash,
  kDialTableMissing,
  kStatusLogCannotOpen,
  kConfigNameNotCfg,
  kConfigLineUnknown,
  // The message bases.
  kMsgApiInit,
  kMessageAreaCannotOpen,
  kReportPartLost,
  kSerialNotWritten,
  kSerialNotSaved,
  kSerialNotSavedHere,
  kStateNotWritten,
  kStateNotSaved,
  kStateNameMissing,
  // Anywhere.
  kUserBreak,
  // List maintenance.
  kListNotFound,
  kTooManyFiles,
  kDirectoryUnreadable,
  kEmptyCommand,
  kCommandTooLong,
  kNotErased,
  kDescriptionNotAdded,
  kDescriptionsLeftAlone,
  kDescriptionNotDeleted,
  kDirectoryNotEntered,
  kWorkDirectoryNotRemoved,
  kNotCopied,
  kNotOpenedForPacking,
  kPackDirectoryNotMade,
  kArchiveNotPlaced,
  kArchiveDirectoryNotOpened,
  kArchiveTimeNotSet,
  kPackedTimeNotReset,
  kArchiverFailed,
  kArchiveNotOpened,
  kArchiveUnknown,
  kUnpackDirectoryNotMade,
  kUnpackFailed,
  kQuarantineReplaced,
  kMemberNotPlain,
  kMemberNameControl,
  kMemberNotPlaced,
  kExportNotClosed,
  kExportTimeNotSet,
  // Nodediffs and the proof of new lists.
  kDiffInputCannotOpen,
  kOldListUnreadable,
  kDiffUnreadable,
  kNewListDiskFull,
  kNewListNotMade,
  kNewListTimeNotSet,
  kOldListWithoutCrc,
  kNotANodediff,
  kDiffForOtherDay,
  kDiffForOtherCrc,
  kDiffDatedLikeItsList,
  kDiffNewCrcMissing,
  kDiffReadError,
  kDiffWriteError,
  kDiffCrcError,
  kListCrcRefused,
  kListHeaderMissing,
  kListEmptyRefused,
  kListWithoutSystem,
  kListUnreadable,
  kDiffListCrcRefused,
  kDiffListHeaderMissing,
  kDiffListEmpty,
  kDiffListWithoutSystem,
  kDiffListUnreadable,
  // Compiling a list: the reader, the listings and the exports.
  kCannotOpen,
  kListCannotOpen,
  kListCannotRead,
  kListEmpty,
  kEntriesDiskFull,
  kSysopEntriesDiskFull,
  kExportNotWritten,
  kExportNotMade,
  kListCrcError,
  // The compile driver: the data file, the sort and the indexes.
  kErrorOpening,
  kWorkDirectoryDiskFull,
  kIndexNotErased,
  kDataFileDiskFull,
  kCannotOpenOutfile,
  kCannotRead,
  kSortDiskFull,
  kMergeDiskFull,
  kSortCannotRename,
  kMergeImpossible,
  kDiskFullWriting,
  kDiskFullBuilding,
  kLevelDiskFull,
  kSysopDiskFull,
  kIndexCannotOpen,
  kIndexCannotRead,
  kDatabaseNotPlaced,
  kDatabaseKept,
};

// What becomes of the run after the failure, and how a failure after which
// it goes on records its errorlevel: one of the errorlevels of old replaces
// whatever was recorded before (the value at the end wins); one that this
// program added replaces only 0, or the 100 of a run that compiled nothing,
// which is no failure, so that it never hides one of old.
enum class Course : uint8_t { kEndsTheRun, kGoesOnLastWins, kGoesOnOverSuccess };

// Where the message goes: the console alone, the console and the status log
// (say), or those and the report (sayAndReport).
enum class Channel : uint8_t { kConsole, kSay, kSayAndReport };

// What the conversions of a message take, for a failure that is told from
// a Result: nothing; its path; its path and the system's reason; its path,
// its target and the reason; its number and its path. kOwn: told where it
// is met, with arguments of its own (sayFailure).
enum class Shape : uint8_t { kNothing, kPath, kPathReason, kPathTargetReason, kNumberPath, kOwn };

struct FailureRow {
  Failure kind;
  const char* format;  // nullptr: no message of its own
  int errorlevel;
  Course course;
  Channel channel;
  Shape shape;
};

namespace failure_table {
constexpr Course kEnds = Course::kEndsTheRun;
constexpr Course kLastWins = Course::kGoesOnLastWins;
constexpr Course kOverSuccess = Course::kGoesOnOverSuccess;
constexpr Channel kConsole = Channel::kConsole;
constexpr Channel kSay = Channel::kSay;
constexpr Channel kReport = Channel::kSayAndReport;
constexpr Shape kNothing = Shape::kNothing;
constexpr Shape kPath = Shape::kPath;
constexpr Shape kReason = Shape::kPathReason;
constexpr Shape kRename = Shape::kPathTargetReason;
constexpr Shape kLine = Shape::kNumberPath;
constexpr Shape kOwn = Shape::kOwn;
using F = Failure;

// In the order of the enum. "(%s)" is the system's reason.
inline constexpr FailureRow kRows[] = {
    {F::kNone, nullptr, kOk, kOverSuccess, kSay, kNothing},
    {F::kConfigCannotOpen, "Cannot open configuration file \"%s\" (%s)\n",
     kCannotOpenConfig, kEnds, kSay, kReason},
    {F::kPasswordFileCannotOpen, "Cannot open PasswordFile \"%s\" (%s)\n",
     kCannotOpenConfig, kEnds, kSay, kReason},
    {F::kArchiverDefsCannotOpen, "Error: cannot open \"%s\" (%s)\n",
     kCannotOpenConfig, kEnds, kSay, kReason},
    // The number is the line's, the path the line as it may be shown.
    {F::kConfigLineError, "Error in line %d: \"%s\"\n", kConfigError, kEnds, kSay, kLine},
    {F::kUnknownPackMethod, "Error: %s not a defined compressing method.\n",
     kConfigError, kEnds, kSay, kPath},
    {F::kFixedListWithNodeDiff, "Cannot accept fixed \"%s\" with NodeDiff !\n",
     kConfigError, kEnds, kSay, kPath},
    {F::kKeepNoArchives, "Cannot accept to keep 0 archives when KillSource is active !\n",
     kConfigError, kEnds, kSay, kNothing},
    {F::kCostTableEmpty, "Cost table MUST NOT be empty !\n", kConfigError, kEnds, kSay, kNothing},
    {F::kCostTableWithoutDash,
     "Last entry in Cost Table must have a single dash '-' as the first field !\n",
     kConfigError, kEnds, kSay, kNothing},
    {F::kDialTableEmpty, "Dial table MUST NOT be empty !\n", kConfigError, kEnds, kSay, kNothing},
    {F::kDialTableWithoutDash,
     "Last entry in Dial Table must have a single dash '-' as the first field !\n",
     kConfigError, kEnds, kSay, kNothing},
    {F::kDialTableMissing, "Dial table MUST be defined !\n", kConfigError, kEnds, kSay, kNothing},
    {F::kStatusLogCannotOpen, "\nError opening \"%s\" ! (%s)\n\n",
     kCannotOpen, kEnds, kConsole, kReason},
    {F::kConfigNameNotCfg, "\nConfig file name must have a \".CFG\" extension !\n\n",
     kConfigError, kEnds, kConsole, kNothing},
    {F::kConfigLineUnknown, "\nUnknown or out of sequence cfg line %d:\n",
     kLeftUndone, kOverSuccess, kReport, kOwn},

    {F::kMsgApiInit, "Error initializing MSGAPI !\n", kMsgApiInit, kEnds, kSay, kNothing},
    // Followed by the message base's own text (Result::detail).
    {F::kMessageAreaCannotOpen, "Cannot open message area \"%s\"\n",
     kMsgAreaOpen, kEnds, kSay, kPath},
    {F::kReportPartLost, "Cannot write to message area \"%s\", message incomplete !\n",
     kMsgAreaOpen, kOverSuccess, kReport, kOwn},
    {F::kSerialNotWritten, "Error writing \"%s\"\n", kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kSerialNotSaved, "Cannot save data to \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kSerialNotSavedHere, "Cannot save data to \"%s\"\n", kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kStateNotWritten, "Error writing \"%s\"\n", kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kStateNotSaved, "Cannot save data to \"%s\" (%s)\n", kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kStateNameMissing, "Cannot save data to \"%s\"\n", kLeftUndone, kOverSuccess, kSay, kOwn},

    // The run-ending routine says "!!! User Break !!!".
    {F::kUserBreak, nullptr, kUserBreak, kEnds, kSay, kNothing},

    {F::kListNotFound, "Cannot find \"%s\"\n", kListMissing, kEnds, kSay, kPath},
    {F::kTooManyFiles, "Error: too many files \"%s\"\n", kTooManyFiles, kEnds, kSay, kPath},
    {F::kDirectoryUnreadable, "Error: cannot read directory \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kEmptyCommand, "Error: empty command line for external command !\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    // Followed by the start of the command line.
    {F::kCommandTooLong, "Error: command line longer than %u characters, not executed:\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kNotErased, "Cannot erase \"%s\" (%s)\n", kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kDescriptionNotAdded, "Error adding description for \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kDescriptionsLeftAlone, "Error: \"%s\" left alone (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kDescriptionNotDeleted, "Error deleting description for \"%s\"\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kDirectoryNotEntered, "Error: cannot change to directory \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kWorkDirectoryNotRemoved, "Error: cannot remove \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kNotCopied, "Error: cannot copy \"%s\" to \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kNotOpenedForPacking, "Error: cannot open \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kPackDirectoryNotMade, "Error: cannot make a directory to pack \"%s\" in \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kArchiveNotPlaced, "Cannot rename \"%s\" to \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kArchiveDirectoryNotOpened, "Error: cannot open \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kArchiveTimeNotSet, "Error setting date and time of \"%s\"\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kPackedTimeNotReset, "Error re-setting date and time of \"%s\"\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kArchiverFailed, "Error with %s archiver\n", kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kArchiveNotOpened, "Error: cannot open \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kArchiveUnknown, "Error: unknown archive for \"%s\"\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kUnpackDirectoryNotMade, "Error: cannot make a directory to unpack \"%s\" in \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kUnpackFailed, "Error: unpacking \"%s\" failed, files left as they were\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kQuarantineReplaced,
     "Error: \"%s\" was replaced while \"%s\" was unpacked, files left as they were\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kMemberNotPlain, "Error: %s \"%s\" in \"%s\" not unpacked\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kMemberNameControl,
     "Error: file \"%s\" in \"%s\" not unpacked, its name holds control characters\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kMemberNotPlaced, "Cannot rename \"%s\" to \"%s\" (%s)\n",
     kLeftUndone, kOverSuccess, kSay, kOwn},
    {F::kExportNotClosed, "Cannot close \"%s\"\n", kDiskFull, kEnds, kReport, kPath},
    {F::kExportTimeNotSet, "Cannot set datime of \"%s\"\n",
     kLeftUndone, kOverSuccess, kReport, kOwn},

    {F::kDiffInputCannotOpen, "Error opening \"%s\" ! (%s)\n",
     kDiffReadError, kOverSuccess, kReport, kOwn},
    {F::kOldListUnreadable, "Read Error on Old List file !\n",
     kDiffReadError, kOverSuccess, kReport, kOwn},
    {F::kDiffUnreadable, "Read Error on Diff file !\n",
     kDiffReadError, kOverSuccess, kReport, kOwn},
    {F::kNewListDiskFull, "Can't open \"%s\" ! (%s)\n", kDiskFull, kOverSuccess, kReport, kOwn},
    {F::kNewListNotMade, "Can't open \"%s\" ! (%s)\n", kLeftUndone, kOverSuccess, kReport, kOwn},
    {F::kNewListTimeNotSet, "Error setting date and time of \"%s\"\n",
     kLeftUndone, kOverSuccess, kReport, kOwn},
    {F::kOldListWithoutCrc, "Error: Cannot find old day/crc in Old List file !\n",
     kLeftUndone, kOverSuccess, kReport, kOwn},
    {F::kNotANodediff, "Error: Cannot find old day/crc in Diff file !\n",
     kLeftUndone, kOverSuccess, kReport, kOwn},
    {F::kDiffForOtherDay, "Error: Diff %03d requires List %03d, not existing %03d !\n",
     kLeftUndone, kOverSuccess, kReport, kOwn},
    {F::kDiffForOtherCrc, "Error: Diff %03d requires List %03d with crc %05hu, not %05hu !\n",
     kLeftUndone, kOverSuccess, kReport, kOwn},
    {F::kDiffDatedLikeItsList, "Error: Diff %03d is dated like the list it applies to !\n",
     kLeftUndone, kOverSuccess, kReport, kOwn},
    // The new list cannot prove itself: refused as one whose CRC fails.
    {F::kDiffNewCrcMissing, "Error: Cannot find new CRC !\n",
     kDiffCrcError, kOverSuccess, kReport, kOwn},
    {F::kDiffReadError, "Read Error\n", kDiffReadError, kLastWins, kReport, kOwn},
    // The new list of a nodediff cannot be written or closed: recorded
    // only, "Disk Full" follows once the files are closed.
    {F::kDiffWriteError, nullptr, kDiskFull, kLastWins, kReport, kNothing},
    {F::kDiffCrcError, "\nCRC ERROR: actual/expected CRC: %05hu/%05hu !\n\n",
     kDiffCrcError, kLastWins, kReport, kOwn},
    // A newer list generation that does not prove itself; %s its quoted name.
    {F::kListCrcRefused, "\n\nCRC ERROR: actual/expected CRC: %05hu/%05hu !\n\n",
     kListCrcError, kOverSuccess, kReport, kOwn},
    {F::kListHeaderMissing, "Error: no CRC header line in %s !\n",
     kListCrcError, kOverSuccess, kReport, kOwn},
    {F::kListEmptyRefused, "Empty Nodelist File %s\n", kListCrcError, kOverSuccess, kReport, kOwn},
    {F::kListWithoutSystem, "No system in Nodelist File %s\n",
     kListCrcError, kOverSuccess, kReport, kOwn},
    {F::kListUnreadable, "Could not read Nodelist File %s\n",
     kListCrcError, kOverSuccess, kReport, kOwn},
    // The list a nodediff made that does not prove itself.
    {F::kDiffListCrcRefused, "\nCRC ERROR: actual/expected CRC: %05hu/%05hu !\n\n",
     kDiffCrcError, kOverSuccess, kReport, kOwn},
    {F::kDiffListHeaderMissing, "Error: no CRC header line in %s !\n",
     kDiffCrcError, kOverSuccess, kReport, kOwn},
    {F::kDiffListEmpty, "Empty Nodelist File %s\n", kDiffCrcError, kOverSuccess, kReport, kOwn},
    {F::kDiffListWithoutSystem, "No system in Nodelist File %s\n",
     kDiffCrcError, kOverSuccess, kReport, kOwn},
    {F::kDiffListUnreadable, "Could not read Nodelist File %s\n",
     kDiffCrcError, kOverSuccess, kReport, kOwn},

    // A listing, an appended export, the user list or a sorted file.
    {F::kCannotOpen, "Cannot open \"%s\" (%s)\n", kCannotOpen, kEnds, kSay, kReason},
    {F::kListCannotOpen, "Could not open Nodelist File \"%s\" (%s)\n",
     kListMissing, kEnds, kSay, kReason},
    {F::kListCannotRead, "Could not read Nodelist File \"%s\"\n", kListMissing, kEnds, kSay, kPath},
    // A header line alone.
    {F::kListEmpty, "Empty Nodelist File \"%s\"\n", kListMissing, kEnds, kSay, kPath},
    {F::kEntriesDiskFull, "\n\nDisk Full writing nodelist files !\n\n",
     kDiskFull, kEnds, kSay, kNothing},
    {F::kSysopEntriesDiskFull, "\nDisk Full writing SysOpLst.$$$\n\n",
     kDiskFull, kEnds, kSay, kNothing},
    {F::kExportNotWritten, "Error writing to \"%s\"\n", kDiskFull, kEnds, kReport, kPath},
    {F::kExportNotMade, "Cannot open \"%s\" (%s)\n", kLeftUndone, kOverSuccess, kReport, kOwn},
    {F::kListCrcError, "\n\nCRC ERROR: actual/expected CRC: %05hu/%05hu !\n\n",
     kListCrcError, kLastWins, kSay, kOwn},

    // The data file, an entry file, the run's work directory.
    {F::kErrorOpening, "Error opening \"%s\" (%s)\n", kCannotOpen, kEnds, kSay, kReason},
    {F::kWorkDirectoryDiskFull, "Error opening \"%s\" (%s)\n", kDiskFull, kEnds, kSay, kReason},
    // An old index that cannot go before the data file changes.
    {F::kIndexNotErased, "Cannot erase \"%s\" (%s)\n", kCannotOpen, kEnds, kSay, kReason},
    {F::kDataFileDiskFull, "Disk Full\n", kDiskFull, kEnds, kSay, kNothing},
    // A sorted file rewritten.
    {F::kCannotOpenOutfile, "Cannot open outfile \"%s\" (%s)\n", kCannotOpen, kEnds, kSay, kReason},
    {F::kCannotRead, "Cannot read \"%s\"\n", kCannotOpen, kEnds, kSay, kPath},
    {F::kSortDiskFull, "\nDisk full writing \"%s\"\n\n", kDiskFull, kEnds, kSay, kPath},
    {F::kMergeDiskFull, "\nDisk Full while merging !\n\n", kDiskFull, kEnds, kSay, kNothing},
    {F::kSortCannotRename, "Cannot rename \"%s\" to \"%s\" (%s)\n",
     kDiskFull, kEnds, kSay, kRename},
    // The sort cannot open enough work files; the run-ending routine says it.
    {F::kMergeImpossible, nullptr, kOutOfMemory, kEnds, kSay, kNothing},
    {F::kDiskFullWriting, "\nDisk Full writing \"%s\"\n\n", kDiskFull, kEnds, kSay, kPath},
    {F::kDiskFullBuilding, "\nDisk Full building \"%s\"\n\n", kDiskFull, kEnds, kSay, kPath},
    {F::kLevelDiskFull, "\nDisk Full building V7 Index\n\n", kDiskFull, kEnds, kSay, kNothing},
    {F::kSysopDiskFull, "\nDisk Full writing sysop name index !\n\n",
     kDiskFull, kEnds, kSay, kNothing},
    // An index file that cannot be made or read back: the index is
    // incomplete, the compilation goes on.
    {F::kIndexCannotOpen, "Cannot open \"%s\" (%s)\n", kCannotOpen, kOverSuccess, kSay, kReason},
    {F::kIndexCannotRead, "Cannot read \"%s\"\n", kCannotOpen, kOverSuccess, kSay, kPath},
    {F::kDatabaseNotPlaced, "Cannot rename \"%s\" to \"%s\" (%s)\n",
     kCannotRename, kLastWins, kSay, kRename},
    // The lists yield no system: the database stays as it was.
    {F::kDatabaseKept, "\nNo system compiled for \"%s\": the database stays as it was\n\n",
     kListMissing, kOverSuccess, kReport, kPath},
};
}  // namespace failure_table

constexpr const FailureRow& failureRow(Failure kind) {
  return failure_table::kRows[static_cast<std::size_t>(kind)];
}

namespace failure_format {

// What an argument of a message is, after the promotions of a variadic
// call: 's' a text, 'i' an integer of at most int's size, 'l' a long.
template <typename T>
consteval char argumentCode() {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    return 's';
  } else if constexpr (std::is_integral_v<U> && sizeof(U) <= sizeof(int)) {
    return 'i';
  } else if constexpr (std::is_integral_v<U> && sizeof(U) == sizeof(long)) {
    return 'l';
  } else {
    return '?';
  }
}

constexpr const char* skipDigits(const char* at) {
  while (*at >= '0' && *at <= '9') ++at;
  return at;
}

// True when the conversions of the format take arguments of these codes,
// in this order, and no more (the conversions the messages use: %s, %c,
// %d, %u, %x with flags, width, precision, "*" and h or l).
constexpr bool formatTakes(const char* format, const char* codes) {
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') continue;
    if (*++at == '%') continue;
    while (*at == '-' || *at == '+' || *at == ' ' || *at == '#' || *at == '0') ++at;
    if (*at == '*') {
      if (*codes++ != 'i') return false;
      ++at;
    }
    at = skipDigits(at);
    if (*at == '.') {
      if (*++at == '*') {
        if (*codes++ != 'i') return false;
        ++at;
      }
      at = skipDigits(at);
    }
    while (*at == 'h') ++at;
    bool isLong = false;
    while (*at == 'l') {
      isLong = true;
      ++at;
    }
    char wanted = '?';
    if (*at == 's') {
      wanted = 's';
    } else if (*at == 'd' || *at == 'i' || *at == 'u' || *at == 'x' || *at == 'X' || *at == 'c') {
      wanted = isLong ? 'l' : 'i';
    }
    if (wanted == '?' || *codes++ != wanted) return false;
  }
  return *codes == '\0';
}

// The arguments a Result gives the message of its shape.
constexpr const char* codesOf(Shape shape) {
  switch (shape) {
    case Shape::kNothing: return "";
    case Shape::kPath: return "s";
    case Shape::kPathReason: return "ss";
    case Shape::kPathTargetReason: return "sss";
    case Shape::kNumberPath: return "is";
    case Shape::kOwn: break;
  }
  return nullptr;
}

constexpr bool tableIsSound() {
  std::size_t index = 0;
  for (const FailureRow& row : failure_table::kRows) {
    if (static_cast<std::size_t>(row.kind) != index++) return false;
    if (!row.format && row.shape != Shape::kNothing) return false;
    if (row.format && row.shape != Shape::kOwn && !formatTakes(row.format, codesOf(row.shape))) {
      return false;
    }
  }
  return index == static_cast<std::size_t>(Failure::kDatabaseKept) + 1;
}
static_assert(tableIsSound(), "a row out of order, or a message that its shape does not fit");

// Called at compile time only where the arguments do not fit.
void theArgumentsDoNotFitTheMessageOfThisFailure();
void thisFailureIsToldWhereItIsMet();

}  // namespace failure_format

// A failure told with these arguments, checked at compile time against the
// conversions of its message; converted from the Failure itself.
template <typename... Args>
class FailureFor {
 public:
  // Not explicit: a call names the bare kind.
  consteval FailureFor(Failure kind) : kind_(kind) {
    const char codes[] = {failure_format::argumentCode<Args>()..., '\0'};
    const FailureRow& row = failureRow(kind);
    if (!row.format || !failure_format::formatTakes(row.format, codes)) {
      failure_format::theArgumentsDoNotFitTheMessageOfThisFailure();
    }
  }
  Failure kind() const { return kind_; }

 private:
  Failure kind_;
};

// A kind that a Result may carry: one of a fixed shape.
class ReportedFailure {
 public:
  // Not explicit: a call names the bare kind.
  consteval ReportedFailure(Failure kind) : kind_(kind) {
    if (failureRow(kind).shape == Shape::kOwn) failure_format::thisFailureIsToldWhereItIsMet();
  }
  Failure kind() const { return kind_; }

 private:
  Failure kind_;
};

// What a step reports to the driver above it: nothing (ok), or the first
// failure it met, with what the message of the failure names. The step
// has told nothing of it; the driver tells it (tellFailure, output.h) and
// ends the run, or goes on, as the failure's row says.
struct [[nodiscard]] Result {
  Failure failure = Failure::kNone;
  std::string path;      // the file (or text) the message names
  std::string target;    // the new name of a rename that failed
  int systemError = 0;   // the system's error, told as its reason
  int number = 0;        // a line number
  // A line of its own that follows the message (a format without
  // conversions), such as the message base's error text.
  const char* detail = nullptr;

  static Result failed(ReportedFailure kind, std::string path = {}, int systemError = 0) {
    Result result;
    result.failure = kind.kind();
    result.path = std::move(path);
    result.systemError = systemError;
    return result;
  }
  bool ok() const { return failure == Failure::kNone; }
  bool endsTheRun() const { return failureRow(failure).course == Course::kEndsTheRun; }
  // Keeps the first failure: a later one is dropped.
  void update(Result later) {
    if (ok()) *this = std::move(later);
  }
};

// A step's value with its result. After a failure the value is what the
// step had when it stopped, and means nothing to the driver that ends the
// run.
template <typename T>
struct [[nodiscard]] ResultWith {
  ResultWith() = default;
  // Not explicit: a value alone (`return value;`) is a step that went well.
  ResultWith(T value, Result result = {}) : value(std::move(value)), result(std::move(result)) {}

  T value{};
  Result result;

  bool ok() const { return result.ok(); }
};

// The errorlevel of the failure.
inline int errorlevelOf(Failure kind) { return failureRow(kind).errorlevel; }

}  // namespace korvane
