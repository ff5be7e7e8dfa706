// The exit status (errorlevel) that batch files of the mail system test;
// which failure gives which of them is the table of failures.h.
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

}  // namespace korvane
