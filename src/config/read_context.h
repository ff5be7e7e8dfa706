// What the keyword handlers share while one configuration file is read.
#pragma once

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

}  // namespace korvane
