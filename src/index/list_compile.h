// Compiles one input list of a Version7 definition: the list's commands,
// the nodelist reader and the export files around it.
#pragma once

#include "compile/compile_context.h"
#include "config/config_types.h"
#include "config/run_plan.h"
#include "run/failures.h"

namespace korvane {

// In this order: the list's override tables and listings, BeforeCompile,
// the export start, the list itself, the export finishing, the CRC verdict
// and the "processed" line of the report, AfterCompile, the listings
// closed. Sets exportNeededFlag when an export marked ExportNeededBeforeKill
// was opened. Gives true when the list was compiled; false when its CRC
// check failed and -r is not in force (errorlevel 10 is recorded either
// way). Every other failure ends the run: it is given back, untold, for
// the compile driver, and the steps after it are not taken.
ResultWith<bool> compileList(const Configuration& config, const ListDef& list, ListRun& run,
                             CompileContext& context, const CompileDef& compileDef,
                             bool& exportNeededFlag);

}  // namespace korvane
