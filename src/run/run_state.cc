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

void recordFailure(int errorlevel) {
  int& recorded = runState().errorlevel;
  if (recorded == kOk || recorded == kNothingCompiled) recorded = errorlevel;
}

void pauseBeforeRetry() {
  if (userBreakPending()) endRun(kUserBreak);
  platform().sleepSeconds(1);
  if (userBreakPending()) endRun(kUserBreak);
}

void endRun(int errorlevel) {
  runState().errorlevel = errorlevel;
  throw RunEnded{errorlevel};
}

}  // namespace korvane
