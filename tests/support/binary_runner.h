// Runs the real korvane (or korvane16) binary in a directory, as a batch
// file would, and captures what it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

struct BinaryRun {
  int status = -1;     // exit status (the errorlevel), 128 + N for signal N
  std::string out;     // standard output
  std::string err;     // standard error
};

// The day every run of the program takes for today unless a test names
// another: no test runs the program on the real clock, whose day of the year
// moves the day window. Mid-year, so that no generation of a test sits at a
// turn of the year, and before any file the tests write, whose times are the
// kernel's own (the program's start is older than every file it finds).
inline constexpr const char* kPinnedToday = "2026-06-15 12:00:00";

struct BinaryOptions {
  std::string binary;                // default: the large-memory build
  std::vector<std::string> env;      // extra NAME=value entries
  // The clock starts at this date ("2026-01-07 12:00:00"; default
  // kPinnedToday): libfaketime preloaded, or the faketime wrapper where the
  // library is not found. File times stay as the kernel keeps them.
  std::string fakeTime;
  int interruptAfterMs = -1;         // send SIGINT this long after the start
  uint64_t addressSpaceLimit = 0;    // RLIMIT_AS of the program in bytes; 0: none
  // Started by root as this user and group, without supplementary groups,
  // as a service runs; -1: as the test runs.
  int uid = -1;
  int gid = -1;
};

// The library that moves the clock of a program it is preloaded into;
// empty when libfaketime is not installed.
std::string fakeTimeLibrary();

// The environment entries that start a program's clock at `date`; empty
// when libfaketime is not installed.
std::vector<std::string> pinnedClockEnvironment(const std::string& date = kPinnedToday);
// The same as words for /bin/sh to put before a command.
std::string pinnedClockShellPrefix(const std::string& date = kPinnedToday);

BinaryRun runKorvaneBinary(const std::string& directory, const std::vector<std::string>& args,
                           const BinaryOptions& options = {});
bool haveProgram(const std::string& name);

}  // namespace korvane::test
