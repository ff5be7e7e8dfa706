// The run's shared state and the one end-the-run path. Depends on
// src/common only, so that every subsystem can reach it without including
// the run sequence.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "run/failures.h"

namespace korvane {

struct CompileDef;
class MessageSink;

// Command-line flags (all off by default).
struct RunOptions {
  std::string configPath = "KORVANE.CFG";
  bool forceCompile = false;        // -f
  bool ignoreState = false;         // -i
  bool prepareOnly = false;         // -p
  bool quiet = false;               // -q
  bool continueOnCrcError = false;  // -r
  bool toggleMode = false;          // -t
  bool checkOnly = false;           // --check
  std::string checkUser;            // --user: whose access --check judges
};

struct RunState {
  int errorlevel = 0;
  // Set by the break handler (SIGINT, SIGTERM) and nothing else.
  std::atomic<bool> userBreak{false};
  uint32_t startTime = 0;
  const CompileDef* currentCompileDef = nullptr;
  bool neededBeforeKillSeen = false;
  bool compiledAny = false;
  // A line that tells of a problem was written (output.h): a quiet run
  // shows its output then, whatever its errorlevel.
  bool problemTold = false;
  // The directories told to be unreadable in this run, each told once.
  std::set<std::string> unreadableDirectories;
  RunOptions options;
  // The report and comments messages; absent unless their area is open.
  MessageSink* reportMessage = nullptr;
  MessageSink* commentsMessage = nullptr;
};

RunState& runState();
// A fresh state (tests start every case with one).
void resetRunState();

inline bool userBreakPending() { return runState().userBreak.load(std::memory_order_relaxed); }

// Thrown by endRun and caught only by the run sequence (or a test), which
// then runs the run-ending routine. Never catch it anywhere else.
struct RunEnded {
  int errorlevel;
};

// Records a failure after which the run goes on by the rule of its row
// (failures.h). The line that tells of it goes through sayFailure
// (output.h), which records it.
void recordFailure(Failure failure);

// The one-second pause between two tries of something another program
// holds. A run being stopped does not wait for it: false, without a pause,
// when a break is pending before or after it; the caller gives up and
// reports the break (Failure::kUserBreak).
[[nodiscard]] bool pauseBeforeRetry();

// The end-the-run operation: sets the errorlevel and ends the run, which
// runs the run-ending routine; never returns. Only the drivers call it (the
// run sequence, the compile and the maintenance driver), with the
// failure a step reported to them.
[[noreturn]] void endRun(int errorlevel);

}  // namespace korvane
