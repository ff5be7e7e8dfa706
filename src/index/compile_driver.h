// Compiles one Version7 definition into its database: the compile driver.
// The steps below it give back what ends the run; the driver tells it and
// ends the run.
#pragma once

#include "config/config_types.h"
#include "config/run_plan.h"
#include "index/merge_sort.h"
#include "index/work_directory.h"

namespace korvane {

// What a compilation tells the run sequence.
struct CompileOutcome {
  // An export marked ExportNeededBeforeKill was written.
  bool exportNeededBeforeKill = false;
};

// `work`: the run's work directory, where file mode's temporary files go
// (made under tmppath on first use); `sort`: how file mode's sorts run.
CompileOutcome compileDatabase(const Configuration& config, const CompileDef& def,
                               CompileRun& run, WorkDirectory& work,
                               const SortSettings& sort = {});

}  // namespace korvane
