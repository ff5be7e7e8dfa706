// What the keyword handlers share while one configuration file is read.
#pragma once

#include <string>
#include <string_view>

#include "config/config_reader.h"
#include "config/config_types.h"

namespace korvane {

struct ReadContext {
  ConfigReader& reader;
  Configuration& config;
  // Set until the first cost or dial table has been read completely: a dial
  // table read while it is set carries the costs itself.
  bool noTableYet = true;
};

// Lists a directory the current line names.
inline void noteDirectory(ReadContext& context, const std::string& path, std::string_view keyword,
                          DirectoryMaking making) {
  context.config.directories.push_back(
      {path, std::string(keyword), context.reader.path, context.reader.lineNumber, making});
}

}  // namespace korvane
