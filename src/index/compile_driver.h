// Compiles one Version7 definition into its database.
#pragma once

#include "config/config_types.h"

namespace korvane {

// Returns nonzero when an export marked ExportNeededBeforeKill was written.
int compileDatabase(const Configuration& config, CompileDef& def);

}  // namespace korvane
