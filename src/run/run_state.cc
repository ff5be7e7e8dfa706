/*
 * Holds the run's one state object, built on first use, and sets its errorlevel on two paths:
 * recordFailure lets the run go on, endRun throws.
 */
#include "run/run_state.h"

#include <memory>

#include "common/platform.h"

namespace korvane {
namespace {

std::unique_ptr<RunState>& stateSlot() {
  static std::unique_ptr<RunState> state = std::make_unique<RunState>();
  return state;
}

}  // namespace

RunState& runState() { return *stateSlot(); }

void resetRunState() { stateSlot() = std::make_unique<RunState>(); }

// The first failure's errorlevel stands against later ones unless a later row is kGoesOnLastWins;
// kOk and kNothingCompiled give way to any row.
void recordFailure(Failure failure) {
  const FailureRow& row = failureRow(failure);
  int& recorded = runState().errorlevel;
  if (row.course == Course::kGoesOnLastWins || recorded == kOk || recorded == kNothingCompiled) {
    recorded = row.errorlevel;
  }
}

bool pauseBeforeRetry() {
  if (userBreakPending()) return false;
  platform().sleepSeconds(1);
  return !userBreakPending();
}

void endRun(int errorlevel) {
  runState().errorlevel = errorlevel;
  throw RunEnded{errorlevel};
}

}  // namespace korvane
