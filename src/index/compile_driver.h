// Compiles one Version7 definition into its database.
#pragma once

#include "config/config_types.h"
#include "config/run_plan.h"
#include "index/index_status.h"
#include "index/merge_sort.h"

namespace korvane {

// Returns nonzero when an export marked ExportNeededBeforeKill was written.
// `sort`: how file mode's sorts run.
int compileDatabase(const Configuration& config, const CompileDef& def, CompileRun& run,
                    const SortSettings& sort = {});

// True when a sort or an index step succeeded. Otherwise prints what
// failed and records its errorlevel: a failure the run cannot go on from
// ends it; one that leaves an index incomplete returns false.
bool checkIndexStep(const IndexStatus& status);

}  // namespace korvane
