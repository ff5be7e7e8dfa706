/*
 * Prints what runLookup collected, and reports an answer that could not be written as a failure.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "run/lookup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int status = korvane::runLookup(args, out, err);
  // The flush matters: buffered output may fail only there.
  const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size() &&
                       std::fflush(stdout) == 0;
  std::fwrite(err.data(), 1, err.size(), stderr);
  if (!written) {
    std::fputs("korvane-lookup: cannot write the answer to the standard output\n", stderr);
    status = korvane::kLookupUnreadable;
  }
  return status;
}
