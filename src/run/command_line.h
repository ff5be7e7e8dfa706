// The command line: korvane [-c<config>] [/<config>] [-f] [-i] [-p] [-q] [-r] [-t]
//                           [-h|-?|--help] [--version] [--check [--user NAME]]
#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"

namespace korvane {

enum class CommandRequest {
  Run,            // the options are set; go on with the run
  Help,           // -h, -? or --help
  Version,        // --version
  NotUnderstood,  // an option that means nothing
};

struct CommandLine {
  CommandRequest request = CommandRequest::Run;
  // The options not understood, as they were given, in their order.
  std::vector<std::string> notUnderstood;
};

// Fills the options from the arguments; writes nothing.
CommandLine parseCommandLine(int argc, const char* const* argv, RunOptions& options);
void printHelp();
void printVersion();

}  // namespace korvane
