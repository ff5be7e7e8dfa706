// The maintenance sequence of one list and the kill phase.
#pragma once

#include "config/config_types.h"
#include "config/run_plan.h"

namespace korvane {

// True when the list has anything maintainList would act on.
bool hasNewFiles(const Configuration& config, const ListDef& list, const ListRun& run);
// Brings the list up to date (at most once per run); returns the list's
// NeededBeforeKill setting. Sets *changed when the list day or file time
// differs from the stored state.
bool maintainList(const Configuration& config, const ListDef& list, ListRun& run, bool killPhase,
                  bool* changed);
// The kill phase of the run-ending routine, without the BeforeKillSource command.
void runKillPhase(const Configuration& config, RunPlan& plan);
// Source removal of KillSource for one list.
void killSources(const Configuration& config, const ListDef& list, const ListRun& run,
                 bool inVersion7);

}  // namespace korvane
