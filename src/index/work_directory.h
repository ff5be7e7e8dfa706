// The run's private directory for the temporary files of file-mode
// compilations. It is made (mode 0700) under the configured temporary
// directory when a compilation first needs it and removed with everything
// in it at the end of the run, so no other user of a shared temporary
// directory can plant a name where Korvane writes. The run holds it (a
// lock) while it lives: making one first removes those that runs which were
// killed left there, "Removed leftover "%s"" for each, and never one that a
// live run holds. The run sequence owns the one of the run and hands it to
// each compilation.
#pragma once

#include <memory>
#include <string>

#include "common/platform.h"

namespace korvane {

class WorkDirectory {
 public:
  WorkDirectory() = default;
  ~WorkDirectory() { remove(); }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  // The directory, ending in "/", made on first use under tmpPath ("" or
  // ending in "/"); "" when it cannot be made (platform().lastError() tells
  // why).
  std::string under(const std::string& tmpPath);
  // Removes the directory and everything in it; the next call of under()
  // makes a new one.
  void remove();

 private:
  std::string parent_;  // the temporary directory it was made in
  std::string path_;    // ending in "/"; empty while there is none
  std::unique_ptr<Directory> above_;  // the temporary directory, opened once
  std::unique_ptr<Directory> held_;   // the work directory, held while it is the run's
};

}  // namespace korvane
