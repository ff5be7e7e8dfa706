// The exit status (errorlevel) that batch files of the mail system test.
#pragma once

namespace korvane {

enum Errorlevel : int {
  kOk = 0,
  kNotUnderstood = 1,  // an option of the command line
  kCannotOpen = 2,
  kDiskFull = 4,
  kCannotOpenConfig = 5,
  kConfigError = 6,
  kOutOfMemory = 7,
  kDiffReadError = 8,
  kDiffCrcError = 9,
  kListCrcError = 10,
  kUserBreak = 11,
  kCannotRename = 12,
  kListMissing = 13,
  // The run went on, but something was left undone: a file could not be
  // erased, renamed, packed, unpacked or saved, a nodediff did not fit, a
  // directory could not be read, a configuration line was not understood.
  kLeftUndone = 14,
  kTooManyFiles = 15,
  kNothingCompiled = 100,
  kMsgApiInit = 250,
  kMsgAreaOpen = 251,
};

// The failures after which a run goes on, each recorded with its
// errorlevel (recordFailure, in run_state.h). Those of the first group
// carry the errorlevels that batch files have always tested for them, and
// follow the old rule: the value at the end of the run wins. Those of the
// second group were added by this program; each replaces only 0 or 100, so
// that it never hides one of the first group.
enum class Failure {
  // The value at the end wins.
  kDiffWriteError,      // 4: the new list of a nodediff cannot be written or closed
  kDiffReadError,       // 8: the old list or the nodediff ends before its commands do
  kDiffCrcError,        // 9: the new list of a nodediff fails the CRC it declares
  kListCrcError,        // 10: a list being compiled fails its CRC
  kUserBreak,           // 11: a break while a nodediff is applied
  kDatabaseNotPlaced,   // 12: a new database file cannot take its name
  // Replaces only 0 or 100.
  kIndexIncomplete,     // 2: an index file cannot be made or read back
  kDiffDiskFull,        // 4: the new list of a nodediff cannot be made: the disk is full
  kDiffInputUnreadable, // 8: the old list or the nodediff cannot be opened or begun
  kDiffRefused,         // 9: the list a nodediff made does not prove itself
  kListRefused,         // 10: a newer list generation does not prove itself
  kDatabaseKept,        // 13: the lists yield no system: the database stays as it was
  kConfigLineUnknown,   // 14: a configuration line is not understood
  kDirectoryUnusable,   // 14: a directory the run works in cannot be read or entered
  kDiffDoesNotFit,      // 14: a nodediff does not fit the current list
  kDiffListNotMade,     // 14: the new list of a nodediff cannot be made or take its name
  kNotErased,           // 14: a file or a work directory cannot be erased
  kNotUnpacked,         // 14: an archive, or a member of it, is not unpacked
  kNotPacked,           // 14: a file cannot be packed
  kTimeNotSet,          // 14: a file cannot be given its date and time
  kDescriptionNotKept,  // 14: files.bbs cannot be updated
  kCommandNotRun,       // 14: an external command is not started
  kExportNotMade,       // 14: an export file cannot be made
  kNotSaved,            // 14: the state file or the serial file cannot be written
  kReportPartLost,      // 251: a part of the report or the comments cannot be written
};

}  // namespace korvane
