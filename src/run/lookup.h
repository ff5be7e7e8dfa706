// korvane-lookup: asks a compiled Version 7 database what a mailer or an
// editor would ask (a system by address, the systems of a sysop, the
// systems of a net) and checks a whole database.
#pragma once

#include <string>
#include <vector>

namespace korvane {

// Exit statuses of korvane-lookup.
enum LookupStatus : int {
  kLookupFound = 0,       // every question answered, or --check found no fault
  kLookupNotFound = 1,    // some address, sysop or net absent, or faults found
  kLookupUnreadable = 2,  // a database file cannot be read, or a bad command line
};

// Runs the program on its arguments (without the program name); what it
// prints goes to out (results) and err (messages).
int runLookup(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace korvane
