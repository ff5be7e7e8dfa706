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

namespace {

struct FailureRule {
  int errorlevel;
  bool lastWins;  // an errorlevel of old: the value at the end wins
};

FailureRule ruleOf(Failure failure) {
  switch (failure) {
    case Failure::kDiffWriteError: return {kDiskFull, true};
    case Failure::kDiffReadError: return {kDiffReadError, true};
    case Failure::kDiffCrcError: return {kDiffCrcError, true};
    case Failure::kListCrcError: return {kListCrcError, true};
    case Failure::kUserBreak: return {kUserBreak, true};
    case Failure::kDatabaseNotPlaced: return {kCannotRename, true};
    case Failure::kIndexIncomplete: return {kCannotOpen, false};
    case Failure::kDiffDiskFull: return {kDiskFull, false};
    case Failure::kDiffInputUnreadable: return {kDiffReadError, false};
    case Failure::kDiffRefused: return {kDiffCrcError, false};
    case Failure::kListRefused: return {kListCrcError, false};
    case Failure::kDatabaseKept: return {kListMissing, false};
    case Failure::kConfigLineUnknown:
    case Failure::kDirectoryUnusable:
    case Failure::kDiffDoesNotFit:
    case Failure::kDiffListNotMade:
    case Failure::kNotErased:
    case Failure::kNotUnpacked:
    case Failure::kNotPacked:
    case Failure::kTimeNotSet:
    case Failure::kDescriptionNotKept:
    case Failure::kCommandNotRun:
    case Failure::kExportNotMade:
    case Failure::kNotSaved:
      return {kLeftUndone, false};
    case Failure::kReportPartLost: return {kMsgAreaOpen, false};
  }
  return {kLeftUndone, false};
}

}  // namespace

int failureErrorlevel(Failure failure) { return ruleOf(failure).errorlevel; }

void recordFailure(Failure failure) {
  const FailureRule rule = ruleOf(failure);
  int& recorded = runState().errorlevel;
  if (rule.lastWins || recorded == kOk || recorded == kNothingCompiled) recorded = rule.errorlevel;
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
