// korvane --check: the configuration read as a run reads it, and what a run
// will need looked at, without creating or changing anything.
#pragma once

#include <string>

namespace korvane {

// Reads the configuration file, the archiver definitions and the
// PasswordFiles it names, and reports every warning and error with its file
// and line. Then it looks at what the run will use, with the rights of the
// user the run has: each directory must exist (one the run makes may be
// missing where it can be made, which is only noted) and be readable and
// writable; the status log, the state file and the files of a Squish area,
// where they exist, must be open to the run; the programs of the pack
// methods, of every Extract command and of the hooks must be found and be
// runnable; no method letter may be a digit. Started by root, it judges as
// `user` when one is given, else as the owner of the state directory, and
// says so. No log is opened and nothing is made. 0 when nothing was found,
// 1 otherwise; notes count for nothing.
int checkConfigurationAs(const std::string& path, bool toggleMode, const std::string& user);
// The same for the user the command line names (--user), if any.
int checkConfiguration(const std::string& path, bool toggleMode);

}  // namespace korvane
