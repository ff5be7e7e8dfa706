#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "run/lookup.h"

namespace {

// The answers to the standard output as they come, the messages to the
// standard error.
class ConsoleOutput : public korvane::LookupOutput {
 public:
  bool write(std::string_view answer) override {
    if (!failed_ && std::fwrite(answer.data(), 1, answer.size(), stdout) != answer.size()) failed_ = true;
    return !failed_;
  }
  void message(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
  bool finish() {
    if (std::fflush(stdout) != 0) failed_ = true;
    return !failed_;
  }

 private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ConsoleOutput output;
  int status = korvane::kLookupUnreadable;
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    status = korvane::runLookup(args, output);
  } catch (const std::bad_alloc&) {
    // runLookup ends its own exceptions; this is what is left when even
    // its message could not be made.
    std::fputs("korvane-lookup: out of memory\n", stderr);
  } catch (...) {
    std::fputs("korvane-lookup: ended by an unexpected error\n", stderr);
  }
  if (!output.finish()) {
    std::fputs("korvane-lookup: cannot write the answer to the standard output\n", stderr);
    status = korvane::kLookupUnreadable;
  }
  return status;
}
