// The command line: korvane [-c<config>] [-f] [-i] [-p] [-r] [-t] [-h|-?] [--check]
#pragma once

#include "run/run_state.h"

namespace korvane {

// Fills the options; returns false when the help was asked for.
bool parseCommandLine(int argc, const char* const* argv, RunOptions& options);
void printHelp();

}  // namespace korvane
