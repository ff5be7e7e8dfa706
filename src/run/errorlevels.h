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
  kTooManyFiles = 15,
  kNothingCompiled = 100,
  kMsgApiInit = 250,
  kMsgAreaOpen = 251,
};

}  // namespace korvane
