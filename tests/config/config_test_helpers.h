// Helpers of the configuration tests: a configuration file written into a
// scratch directory and read from inside it, with the console captured.
#pragma once

#include <string>

#include "common/platform.h"
#include "config/config_types.h"
#include "config/configuration.h"
#include "support/test_support.h"

namespace korvane::test {

// The smallest valid dial table.
inline const std::string kDial = "dial\n- /\nend\n";

// Makes a directory the current one for the lifetime of the object.
class InDirectory {
 public:
  explicit InDirectory(const std::string& path) : previous_(platform().currentDirectory()) {
    platform().changeDirectory(path);
  }
  ~InDirectory() { platform().changeDirectory(previous_); }

 private:
  std::string previous_;
};

struct ConfigRun {
  CapturedRun run;
  ScratchDir dir;
  InDirectory here{dir.path()};
  Configuration config;

  // Writes the text as KORVANE.CFG and reads it; the errorlevel of an end of
  // the run, or -1 when the configuration was read.
  int read(const std::string& text) {
    dir.write("KORVANE.CFG", text);
    return endsRunWith([&] { return readConfiguration("KORVANE.CFG", config); });
  }
  const std::string& console() const { return run.console(); }
  // The full name of a file in the scratch directory.
  std::string full(const std::string& name) const {
    return platform().currentDirectory() + "/" + name;
  }
};

}  // namespace korvane::test
