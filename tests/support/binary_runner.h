// Runs the real korvane (or korvane16) binary in a directory, as a batch
// file would, and captures what it writes.
#pragma once

#include <string>
#include <vector>

namespace korvane::test {

struct BinaryRun {
  int status = -1;     // exit status (the errorlevel), 128 + N for signal N
  std::string out;     // standard output
  std::string err;     // standard error
};

struct BinaryOptions {
  std::string binary;                // default: the large-memory build
  std::vector<std::string> env;      // extra NAME=value entries
  // Run with the clock starting at this date ("2026-01-07 12:00:00"):
  // libfaketime preloaded, or the faketime wrapper where the library is
  // not found.
  std::string fakeTime;
  int interruptAfterMs = -1;         // send SIGINT this long after the start
};

// The library that moves the clock of a program it is preloaded into;
// empty when libfaketime is not installed.
std::string fakeTimeLibrary();

BinaryRun runKorvaneBinary(const std::string& directory, const std::vector<std::string>& args,
                           const BinaryOptions& options = {});
bool haveProgram(const std::string& name);

}  // namespace korvane::test
