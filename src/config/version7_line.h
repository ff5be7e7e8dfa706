// Where a configuration puts its first compiled database, for a program that
// only needs to find that database (korvane-lookup): the first Version7 line
// of the file, read by the same handler as korvane reads it, without the
// rest of the configuration (no status log opened, no archiver definitions
// or PasswordFiles read, no directory made).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

enum class Version7Found {
  Found,
  CannotRead,  // the file cannot be opened or read (error)
  NoLine,      // the file holds no Version7 line
  NoDatabase,  // its first Version7 line names a directory only
};

struct Version7Line {
  Version7Found found = Version7Found::CannotRead;
  int error = 0;                // CannotRead: the system's error
  int32_t line = 0;             // the line's number
  std::string directory;        // full path, ending in "/"
  std::string databasePath;     // full path without extension
  std::string sysopIndexPath;   // full path without extension; empty when none
  // What reading the line said, each "FILE:LINE: text": the warning about a
  // name that begins with "~" or "$", the line error of a line without
  // database.
  std::vector<std::string> messages;
};

// The first Version7 line of the configuration file at path. The lines of
// the cost, dial and type tables are table entries, as for korvane, never
// block lines. Relative names are taken from the current directory, as
// korvane takes them.
[[nodiscard]] Version7Line readFirstVersion7Line(const std::string& path);

}  // namespace korvane
