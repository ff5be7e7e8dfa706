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

// Where the database is looked for when -d does not say.
struct LookupEnvironment {
  std::string databaseDirectory;  // $KORVANE_DB; empty when not set (or set empty)
  std::string configuration;      // the configuration read when -c does not name one
};

// The configuration of the installation the program at programPath belongs
// to, as the install puts it: /etc/korvane/korvane.cfg for a program in
// /usr/bin or /bin, PREFIX/etc/korvane/korvane.cfg for one in PREFIX/bin,
// /etc/korvane/korvane.cfg for a program anywhere else (a build tree).
std::string installedConfiguration(std::string_view programPath);
// $KORVANE_DB and the installed configuration of the running program.
LookupEnvironment lookupEnvironment();

// Runs the program on its arguments (without the program name). Whatever
// the files hold, it ends with its status: a failed allocation or any
// other exception gives a message and 2.
int runLookup(const std::vector<std::string>& args, const LookupEnvironment& environment,
              LookupOutput& output);
// The same in the environment of the process.
int runLookup(const std::vector<std::string>& args, LookupOutput& output);
// The same with the answers gathered in out and the messages in err.
int runLookup(const std::vector<std::string>& args, const LookupEnvironment& environment,
              std::string& out, std::string& err);
int runLookup(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace korvane
