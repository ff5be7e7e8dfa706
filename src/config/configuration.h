// Reading the configuration file into the configuration objects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config_reader.h"
#include "config/config_types.h"

namespace korvane {

// Reads the text, named name in the messages, with the section state
// machine; also opens the status log (statuslog), loads the archiver
// definitions (CompressCfg) and reads the PasswordFiles on its way. Gives
// back the failure that stopped the reading, which ends the run
// (errorlevels 2, 5, 6). Nothing is created: the directories named are
// listed in out.directories.
//
// Checked (check present), the status log is not opened, every message
// names its file and line, and a line in error is counted and skipped.
Result parseConfiguration(const std::string& name, std::string text, Configuration& out,
                          ConfigCheck* check = nullptr);
// Loads the file and parses it; Failure::kConfigCannotOpen when it cannot be
// read.
Result readConfiguration(const std::string& path, Configuration& out,
                         ConfigCheck* check = nullptr);

// The working mode with the -t toggle applied (toggle), then the temporary
// directory of file mode when none is configured, from TEMP, TMP or TMPDIR
// (listed among the directories a run makes).
void settleWorkingMode(Configuration& config, bool toggle);

// Makes the directories that a run makes when they are missing (tmppath,
// InputPath, the Version7 directories); silent, as a directory that cannot
// be made shows itself when it is used.
void makeConfiguredDirectories(const Configuration& config);

// Every keyword of the configuration file, for the nearest one to an
// unknown keyword.
const std::vector<std::string_view>& configurationKeywords();

}  // namespace korvane
