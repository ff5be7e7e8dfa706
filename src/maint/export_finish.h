// What happens to export files after a list has been compiled, and the
// restoring of needed exports in the kill phase.
#pragma once

#include "config/config_types.h"
#include "config/run_plan.h"
#include "run/failures.h"

namespace korvane {

// Closes, dates and packs the exports written for the list in this run.
// An export that cannot be closed is Failure::kExportNotClosed (the disk is
// full), which ends the run; so does a user break in the pack commands.
Result finishExports(const Configuration& config, const ListDef& list, ListRun& listRun);
// Kill phase: unpacks a needed export that is missing from its newest
// archive (or gives the failure that ends the run).
Result restoreNeededExports(const Configuration& config, const ListDef& list,
                            const ListRun& listRun);

}  // namespace korvane
