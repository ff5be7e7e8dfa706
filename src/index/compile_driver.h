// Compiles one Version7 definition into its database.
#pragma once

#include "config/config_types.h"
#include "config/run_plan.h"

namespace korvane {

// Returns nonzero when an export marked ExportNeededBeforeKill was written.
int compileDatabase(const Configuration& config, const CompileDef& def, CompileRun& run);

}  // namespace korvane
