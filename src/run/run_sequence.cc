// The run sequence: start-up (phase 1, no run-ending routine yet), the
// maintenance and compilation of every configured list and definition, the
// state file, and the run-ending routine that every later end of the program
// goes through once.
#include "run/run_sequence.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/build_profile.h"
#include "common/platform.h"
#include "config/config_check.h"
#include "config/configuration.h"
#include "index/compile_driver.h"
#include "index/index_files.h"
#include "index/work_directory.h"
#include "maint/external_command.h"
#include "maint/maintenance.h"
#include "report/message_report.h"
#include "run/command_line.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"
#include "run/state_file.h"

namespace korvane {
namespace {

// Runs a part of the run and gives the errorlevel the run ended with in
// it, none when the part returned. The run ends through the end-the-run
// operation (endRun, which the drivers call), or wherever an allocation
// fails (std::bad_alloc, the out-of-memory hook): errorlevel 7.
template <typename Part>
std::optional<int> endOf(Part part) {
  try {
    part();
  } catch (const RunEnded& ended) {
    return ended.errorlevel;
  } catch (const std::bad_alloc&) {
    runState().errorlevel = kOutOfMemory;
    return kOutOfMemory;
  }
  return std::nullopt;
}

// The run sequence is the driver of the run: a failure that a step gives
// back to it ends the run here, after its message.
void endRunOnFailure(const Result& step) {
  if (step.ok()) return;
  tellFailure(step);
  endRun(errorlevelOf(step.failure));
}

// Runs one step of the run-ending routine; an end of the run inside it
// (a failure it gives back, or one it meets) only records its errorlevel,
// so the remaining steps still run.
template <typename Step>
void endingStep(Step step) {
  endOf([&] { endRunOnFailure(step()); });
}

// Phase 1: the configuration read and settled, the plan made from it and
// the state of the previous run in the plan.
Result startUp(Configuration& read, RunPlan& plan) {
  const RunOptions& options = runState().options;
  if (Result config = readConfiguration(options.configPath, read); !config.ok()) return config;
  settleWorkingMode(read, options.toggleMode);
  makeConfiguredDirectories(read);
  plan = makeRunPlan(read);
  if (options.ignoreState) return {};
  return readStateFile(options.configPath, read, plan);
}

void mainSequence(const Configuration& config, RunPlan& plan, RunMessages& messages,
                  WorkDirectory& work) {
  RunState& state = runState();
  const GlobalConfig& global = config.global;

  if (!global.msgLogArea.path.empty() || !global.msgRemArea.path.empty()) {
    endRunOnFailure(messages.openMessageAreas(
        global, stateFileName(state.options.configPath, global.statePath)));
  }

  state.neededBeforeKillSeen = false;
  if (config.noCompile) {
    const auto& lists = config.noCompile->lists;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      ListRun& run = plan.noCompile[i];
      if (!hasNewFiles(config, *lists[i], run)) continue;
      maintainList(config, *lists[i], run, MaintenancePhase::RunSequence, nullptr);
      if (lists[i]->hooks.neededBeforeKill) state.neededBeforeKillSeen = true;
    }
  }

  for (std::size_t d = 0; d < config.compileDefs.size(); ++d) {
    const CompileDef& def = *config.compileDefs[d];
    CompileRun& run = plan.compiles[d];
    state.currentCompileDef = &def;
    run.changed = false;
    bool anyNew = state.options.forceCompile;
    for (std::size_t i = 0; !anyNew && i < def.lists.size(); ++i) {
      anyNew = hasNewFiles(config, *def.lists[i], run.lists[i]);
    }
    if (!anyNew) continue;
    for (std::size_t i = 0; i < def.lists.size(); ++i) {
      maintainList(config, *def.lists[i], run.lists[i], MaintenancePhase::RunSequence,
                   &run.changed);
      if (def.lists[i]->hooks.neededBeforeKill) state.neededBeforeKillSeen = true;
    }
    if (!state.options.prepareOnly && (run.changed || state.options.forceCompile)) {
      if (compileDatabase(config, def, run, work).exportNeededBeforeKill) {
        state.neededBeforeKillSeen = true;
      }
      state.compiledAny = true;
    }
  }

  state.currentCompileDef = nullptr;
  writeStateFile(state.options.configPath, config, plan);
  if (state.errorlevel == 0 && !state.compiledAny) state.errorlevel = kNothingCompiled;
}

void removeTemporaryDatabase(const CompileDef& def) {
  for (const std::string& name : temporaryDatabaseFiles(def)) {
    if (platform().exists(name)) platform().erase(name);
  }
}

void closeOpenExports(RunPlan& plan) {
  for (CompileRun& def : plan.compiles) {
    for (ListRun& list : def.lists) {
      for (ExportRun& exp : list.exports) {
        if (exp.openFile) exp.openFile->close();
        exp.openFile.reset();
      }
    }
  }
}

// The plan's record of the definition being compiled; none between them.
const CompileRun* currentCompileRun(const Configuration& config, const RunPlan& plan) {
  for (std::size_t d = 0; d < config.compileDefs.size(); ++d) {
    if (config.compileDefs[d].get() == runState().currentCompileDef) return &plan.compiles[d];
  }
  return nullptr;
}

// KillSource: the sources of every list that have archives, the NoCompile
// lists first.
Result killAllSources(const Configuration& config, const RunPlan& plan) {
  if (config.noCompile) {
    const auto& lists = config.noCompile->lists;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      Result killed = killSources(config, *lists[i], plan.noCompile[i], ListOwner::NoCompile);
      if (!killed.ok()) return killed;
    }
  }
  for (std::size_t d = 0; d < config.compileDefs.size(); ++d) {
    const auto& lists = config.compileDefs[d]->lists;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      Result killed =
          killSources(config, *lists[i], plan.compiles[d].lists[i], ListOwner::Version7);
      if (!killed.ok()) return killed;
    }
  }
  return {};
}

void runEndingRoutine(const Configuration& config, RunPlan& plan, RunMessages& messages,
                      WorkDirectory& work) {
  RunState& state = runState();
  const GlobalConfig& global = config.global;

  if (!global.beforeKillSource.empty() && state.neededBeforeKillSeen) {
    endingStep([&] { return runKillPhase(config, plan); });
    endingStep([&] { return runHook(global.beforeKillSource, "", ""); });
  }
  if (global.killSource) endingStep([&] { return killAllSources(config, plan); });

  switch (state.errorlevel) {
    case kOk:
      sayAndReport(report(), "MemFree: %lu Bytes\n",
                   static_cast<unsigned long>(platform().freeMemory()));
      break;
    case kDiskFull:
      sayAndReport(report(), "\nError: Disk Full !\n");
      break;
    case kOutOfMemory:
      sayAndReport(report(), "\nError: Out Of Memory !\n");
      break;
    case kUserBreak:
      sayAndReport(report(), "\n!!! User Break !!!\n");
      break;
    case kNothingCompiled:
      say("\nNothing new to compile.\n");
      break;
    default:
      break;
  }
  // The closing line ends the report, whose last part may then be lost,
  // which changes the exit status: the line on the console and in the
  // status log comes once the last parts are written, with the value the
  // run ends with, and what failed in them is told after it.
  const bool discard = state.errorlevel == kNothingCompiled;
  addToMessage(report(), "\nTerminating with Errorlevel %d.\n", state.errorlevel);
  if (messages.areasOpen()) {
    endingStep([&] {
      messages.writeLastParts(discard);
      return Result{};
    });
  }
  say("\nTerminating with Errorlevel %d.\n", state.errorlevel);
  if (messages.areasOpen()) {
    endingStep([&] {
      messages.closeMessageAreas(discard);
      return Result{};
    });
  }
  logOnly("End, %s", buildProfile().identity);
  closeOpenExports(plan);
  closeStatusLog();

  // Only files this run made: those of another run that compiles the same
  // definition at the same time are not this run's to remove.
  const CompileRun* current = currentCompileRun(config, plan);
  if (current && global.killAfter && current->temporaryDatabase) {
    removeTemporaryDatabase(*state.currentCompileDef);
  }
  // The run's own temporary directory goes, whatever ended the run.
  work.remove();
}

int runWithOptions(Configuration& read, RunMessages& messages) {
  RunState& state = runState();
  RunPlan plan;
  // Phase 1: errors end the program with their own message only.
  int checked = kOk;
  const std::optional<int> startEnded = endOf([&] {
    if (state.options.checkOnly) {
      checked = checkConfiguration(state.options.configPath, state.options.toggleMode);
    } else {
      endRunOnFailure(startUp(read, plan));
    }
  });
  if (startEnded) {
    closeStatusLog();
    return *startEnded;
  }
  if (state.options.checkOnly) return checked;

  // From here on the configuration stays as it was read and settled; what
  // the run keeps while it goes is in the plan and the work directory.
  const Configuration& config = read;
  WorkDirectory work;
  // Phase 2: every end of the program runs the run-ending routine once.
  installBreakHandler(&state.userBreak);
  endOf([&] { mainSequence(config, plan, messages, work); });
  runEndingRoutine(config, plan, messages, work);
  return state.errorlevel;
}

}  // namespace

int runKorvane(int argc, const char* const* argv) {
  RunState& state = runState();
  state.startTime = platform().now();
  const CommandLine line = parseCommandLine(argc, argv, state.options);
  // A quiet run shows what it wrote, the banner included, only when it
  // told of a problem or ends with something other than success or
  // nothing to compile.
  const bool held =
      line.request == CommandRequest::Run && state.options.quiet && holdStandardOutput();
  std::fprintf(stderr, "\n%s\n\n", buildProfile().banner);
  std::fflush(stderr);

  switch (line.request) {
    case CommandRequest::Help:
      printHelp();
      std::fflush(stdout);
      return kOk;
    case CommandRequest::Version:
      printVersion();
      std::fflush(stdout);
      return kOk;
    case CommandRequest::NotUnderstood:
      for (const std::string& arg : line.notUnderstood) say("Can't understand \"%s\"\n\n", arg.c_str());
      printHelp();
      std::fflush(stdout);
      return kNotUnderstood;
    case CommandRequest::Run:
      break;
  }

  Configuration config;
  RunMessages messages;
  const int errorlevel = runWithOptions(config, messages);
  std::fflush(stdout);
  if (held) {
    const bool problem =
        state.problemTold || (errorlevel != kOk && errorlevel != kNothingCompiled);
    releaseStandardOutput(problem ? HeldOutput::Shown : HeldOutput::Discarded);
  }
  return errorlevel;
}

}  // namespace korvane
