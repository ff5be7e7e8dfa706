// The FTN layout of a Debian system (/etc/korvane, /var/lib/korvane,
// /var/log/korvane, /var/spool/ftn) below a scratch directory: the example
// configuration with its absolute names moved there, and the weekly list
// arriving in the inbound as binkd delivers it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/e2e_setup.h"

namespace korvane::test {

inline const char* const kLayoutDirectories[] = {"/etc/korvane", "/var/lib/korvane",
                                                 "/var/log/korvane", "/var/spool/ftn"};

// Every absolute name of the layout in `text` moved below `root`.
inline std::string movedBelow(std::string text, const std::string& root) {
  for (const char* directory : kLayoutDirectories) {
    const std::string from = directory;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), root + from);
      at += root.size() + from.size();
    }
  }
  return text;
}

// The layout below `root` with the configuration and archiver definitions
// given (as installed, before moving), and the sample list of day 5 of 2026
// packed in binkd's inbound as NODELIST.Z05.
inline void makeLayout(const std::string& root, const std::string& config,
                       const std::string& archivers) {
  namespace fs = std::filesystem;
  for (const char* directory : kLayoutDirectories) fs::create_directories(root + directory);
  fs::create_directories(root + "/var/spool/ftn/inb");
  writeFile(root + "/etc/korvane/korvane.cfg", movedBelow(config, root));
  writeFile(root + "/etc/korvane/archivers.cfg", archivers);
  ScratchDir work;
  work.write("NODELIST.005", readFile(std::string(KORVANE_SOURCE_DIR) + "/examples/nodelist/SAMPLE.005"));
  const std::string archive = root + "/var/spool/ftn/inb/NODELIST.Z05";
  const std::string command =
      "cd " + shellWord(work.path()) + " && zip -q -X " + shellWord(archive) + " NODELIST.005";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  setMTime(archive, utc(2026, 1, 5, 3));
}

}  // namespace korvane::test
