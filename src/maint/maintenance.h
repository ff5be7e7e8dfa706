// The maintenance sequence of one list and the kill phase: the maintenance
// driver. The steps below it give back what ends the run; hasNewFiles and
// maintainList tell it and end the run there, the kill phase and the
// removal of sources, which run while the run ends, give it back to the
// run-ending routine.
#pragma once

#include "config/config_types.h"
#include "config/run_plan.h"
#include "run/failures.h"

namespace korvane {

// When a list is maintained: in the run sequence, or in the kill phase of
// the run-ending routine, which maintains only a list NeededBeforeKill.
enum class MaintenancePhase { RunSequence, KillPhase };
// Which definition a list belongs to: NoCompile's, or a Version7
// definition's (whose exports are sources too).
enum class ListOwner { NoCompile, Version7 };

// True when the list has anything maintainList would act on.
bool hasNewFiles(const Configuration& config, const ListDef& list, const ListRun& run);
// Brings the list up to date (at most once per run). Sets *changed when
// the list day or file time differs from the stored state.
void maintainList(const Configuration& config, const ListDef& list, ListRun& run,
                  MaintenancePhase phase, bool* changed);
// The kill phase of the run-ending routine, without the BeforeKillSource
// command; it stops at the first failure that would end a run.
Result runKillPhase(const Configuration& config, RunPlan& plan);
// Source removal of KillSource for one list.
Result killSources(const Configuration& config, const ListDef& list, const ListRun& run,
                   ListOwner owner);

}  // namespace korvane
