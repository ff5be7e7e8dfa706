// The run's private directory for the temporary files of file-mode
// compilations. It is made (mode 0700) under the configured temporary
// directory when a compilation first needs it and removed with everything
// in it at the end of the run, so no other user of a shared temporary
// directory can plant a name where Korvane writes. The run holds it (a
// lock) while it lives: making one first removes those that runs which were
// killed left there, "Removed leftover "%s"" for each, and never one that a
// live run holds.
#pragma once

#include <string>

namespace korvane {

// The directory, ending in "/", made on first use under tmpPath ("" or
// ending in "/"); "" when it cannot be made (platform().lastError() tells
// why).
std::string runWorkDirectory(const std::string& tmpPath);
// Removes the directory and everything in it; the next call of
// runWorkDirectory makes a new one.
void removeRunWorkDirectory();

}  // namespace korvane
