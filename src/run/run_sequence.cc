// The run sequence: start-up (phase 1, no run-ending routine yet), the
// maintenance and compilation of every configured list and definition, the
// state file, and the run-ending routine that every later end of the program
// goes through once.
#include "run/run_sequence.h"

#include <cstdio>
#include <new>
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

// Runs one step of the run-ending routine; an end of the run inside it only
// records its errorlevel, so the remaining steps still run.
template <typename Step>
void endingStep(Step step) {
  try {
    step();
  } catch (const RunEnded&) {
  } catch (const std::bad_alloc&) {
    runState().errorlevel = kOutOfMemory;
  }
}

void mainSequence(Configuration& config, RunMessages& messages) {
  RunState& state = runState();
  const GlobalConfig& global = config.global;

  if (!global.msgLogArea.path.empty() || !global.msgRemArea.path.empty()) {
    messages.openMessageAreas(global, stateFileName(state.options.configPath, global.statePath));
  }

  state.neededBeforeKillSeen = false;
  if (config.noCompile) {
    for (auto& list : config.noCompile->lists) {
      if (hasNewFiles(config, *list) && maintainList(config, *list, false, nullptr)) {
        state.neededBeforeKillSeen = true;
      }
    }
  }

  for (auto& def : config.compileDefs) {
    state.currentCompileDef = def.get();
    def->changed = false;
    bool anyNew = state.options.forceCompile;
    for (auto it = def->lists.begin(); !anyNew && it != def->lists.end(); ++it) {
      anyNew = hasNewFiles(config, **it);
    }
    if (!anyNew) continue;
    for (auto& list : def->lists) {
      if (maintainList(config, *list, false, &def->changed)) state.neededBeforeKillSeen = true;
    }
    if (!state.options.prepareOnly && (def->changed || state.options.forceCompile)) {
      if (compileDatabase(config, *def)) state.neededBeforeKillSeen = true;
      state.compiledAny = true;
    }
  }

  state.currentCompileDef = nullptr;
  writeStateFile(state.options.configPath, config);
  if (state.errorlevel == 0 && !state.compiledAny) state.errorlevel = kNothingCompiled;
}

void removeTemporaryDatabase(const CompileDef& def) {
  for (const std::string& name : temporaryDatabaseFiles(def)) {
    if (platform().exists(name)) platform().erase(name);
  }
}

void closeOpenExports(Configuration& config) {
  for (auto& def : config.compileDefs) {
    for (auto& list : def->lists) {
      for (auto& exp : list->exports) {
        if (exp->run.openFile) exp->run.openFile->close();
        exp->run.openFile.reset();
      }
    }
  }
}

void runEndingRoutine(Configuration& config, RunMessages& messages) {
  RunState& state = runState();
  const GlobalConfig& global = config.global;

  if (!global.beforeKillSource.empty() && state.neededBeforeKillSeen) {
    endingStep([&] { runKillPhase(config); });
    endingStep([&] { runExternalCommand(global.beforeKillSource, "", ""); });
  }
  if (global.killSource) {
    endingStep([&] {
      if (config.noCompile) {
        for (auto& list : config.noCompile->lists) killSources(config, *list, false);
      }
      for (auto& def : config.compileDefs) {
        for (auto& list : def->lists) killSources(config, *list, true);
      }
    });
  }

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
  const int announced = state.errorlevel;
  sayAndReport(report(), "\nTerminating with Errorlevel %d.\n", state.errorlevel);

  if (messages.areasOpen()) {
    endingStep([&] { messages.closeMessageAreas(state.errorlevel == kNothingCompiled); });
  }
  // A report part that could not be written from here on changes the exit status.
  if (state.errorlevel != announced) say("\nTerminating with Errorlevel %d.\n", state.errorlevel);
  logOnly("End, %s", buildProfile().identity);
  closeOpenExports(config);
  closeStatusLog();

  // Only files this run made: those of another run that compiles the same
  // definition at the same time are not this run's to remove.
  if (state.currentCompileDef && global.killAfter && state.currentCompileDef->temporaryDatabase) {
    removeTemporaryDatabase(*state.currentCompileDef);
  }
  // The run's own temporary directory goes, whatever ended the run.
  removeRunWorkDirectory();
}

}  // namespace

int runKorvane(int argc, const char* const* argv) {
  RunState& state = runState();
  state.startTime = platform().now();
  std::fprintf(stderr, "\n%s\n\n", buildProfile().banner);
  std::fflush(stderr);

  Configuration config;
  RunMessages messages;
  // Phase 1: errors end the program with their own message only.
  try {
    if (!parseCommandLine(argc, argv, state.options)) {
      printHelp();
      return kHelpShown;
    }
    if (state.options.checkOnly) return checkConfiguration(state.options.configPath, state.options.toggleMode);
    readConfiguration(state.options.configPath, config);
    settleWorkingMode(config, state.options.toggleMode);
    makeConfiguredDirectories(config);
    if (!state.options.ignoreState) readStateFile(state.options.configPath, config);
  } catch (const RunEnded& ended) {
    closeStatusLog();
    return ended.errorlevel;
  } catch (const std::bad_alloc&) {
    closeStatusLog();
    return kOutOfMemory;
  }

  // Phase 2: every end of the program runs the run-ending routine once.
  installBreakHandler(&state.userBreak);
  try {
    mainSequence(config, messages);
  } catch (const RunEnded&) {
  } catch (const std::bad_alloc&) {
    state.errorlevel = kOutOfMemory;
  }
  runEndingRoutine(config, messages);
  return state.errorlevel;
}

}  // namespace korvane
