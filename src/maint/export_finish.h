// What happens to export files after a list has been compiled, and the
// restoring of needed exports in the kill phase.
#pragma once

#include "config/config_types.h"
#include "config/run_plan.h"

namespace korvane {

// Closes, dates and packs the exports written for the list in this run.
void finishExports(const Configuration& config, const ListDef& list, ListRun& listRun);
// Kill phase: unpacks a needed export that is missing from its newest archive.
void restoreNeededExports(const Configuration& config, const ListDef& list,
                          const ListRun& listRun);

}  // namespace korvane
