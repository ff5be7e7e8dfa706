// korvane-lookup: asks a compiled Version 7 database what a mailer or an
// editor would ask (a system by address, the systems of a sysop, the
// systems of a net) and checks a whole database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Exit statuses of korvane-lookup.
enum LookupStatus : int {
  kLookupFound = 0,       // every question answered, or --check found no fault
  kLookupNotFound = 1,    // some address, sysop or net absent, or faults found
  kLookupUnreadable = 2,  // a database file cannot be read, or a bad command line
};

// Where korvane-lookup writes: its answers, as they are found, and its
// messages.
class LookupOutput {
 public:
  virtual ~LookupOutput() = default;
  // False when the text cannot be written: the program then stops (2).
  [[nodiscard]] virtual bool write(std::string_view answer) = 0;
  virtual void message(std::string_view text) = 0;
};

// Runs the program on its arguments (without the program name). Whatever
// the files hold, it ends with its status: a failed allocation or any
// other exception gives a message and 2.
int runLookup(const std::vector<std::string>& args, LookupOutput& output);
// The same with the answers gathered in out and the messages in err.
int runLookup(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace korvane
