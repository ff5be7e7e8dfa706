/*
 * Copies what a run changes out of the configuration, keeping its order so that one index finds
 * the same list or export in both.
 */
#include "config/run_plan.h"

namespace korvane {

ListRun makeListRun(const ListDef& list) {
  ListRun run;
  run.state.passwordFileTime = list.passwordFileTime;
  run.name = list.name;
  run.exports.resize(list.exports.size());
  for (std::size_t i = 0; i < list.exports.size(); ++i) {
    run.exports[i].actualName = list.exports[i]->name;
  }
  return run;
}

RunPlan makeRunPlan(const Configuration& config) {
  RunPlan plan;
  // The NoCompile block is optional; without it plan.noCompile stays empty.
  if (config.noCompile) {
    for (const auto& list : config.noCompile->lists) plan.noCompile.push_back(makeListRun(*list));
  }
  for (const auto& def : config.compileDefs) {
    CompileRun& run = plan.compiles.emplace_back();
    for (const auto& list : def->lists) run.lists.push_back(makeListRun(*list));
  }
  return plan;
}

}  // namespace korvane
