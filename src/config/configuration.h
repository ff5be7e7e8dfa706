// Reading the configuration file into the configuration objects.
#pragma once

#include <string>

#include "config/config_types.h"

namespace korvane {

// Reads the whole file with the section state machine; also opens the
// status log (statuslog), loads the archiver definitions (CompressCfg) and
// reads the PasswordFiles on its way; at the end applies the -t toggle
// (runState().options.toggleMode) and fixes the temporary directory. Fatal
// errors end the run (errorlevels 2, 5, 6).
void readConfiguration(const std::string& path, Configuration& out);

}  // namespace korvane
