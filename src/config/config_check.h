// korvane --check: the configuration read as a run reads it, and what a run
// will need looked at, without creating or changing anything.
#pragma once

#include <string>

namespace korvane {

// Reads the configuration file, the archiver definitions and the
// PasswordFiles it names, and reports every warning and error with its file
// and line; then checks that the directories exist and may be written,
// that the programs of the archivers the pack methods name are found, and
// that each method letter gives dated archive names. No log is opened and
// nothing is made. 0 when nothing was found, 1 otherwise.
int checkConfiguration(const std::string& path, bool toggleMode);

}  // namespace korvane
