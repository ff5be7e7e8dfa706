// One input list: the reader, with the list's commands and the export files
// around it. The commands' exit codes are not looked at.
#include "index/list_compile.h"

#include <memory>

#include "compile/export_segments.h"
#include "compile/nodelist_reader.h"
#include "maint/export_finish.h"
#include "maint/external_command.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

void runListCommand(const Command& command, const ListRun& run) {
  if (!command.empty()) runExternalCommand(command, run.name, "");
}

// The message of a list that could not be read through, and the end of
// the run with its errorlevel.
[[noreturn]] void endRunFor(const ListRead& read, const ListRun& run) {
  const char* name = run.name.c_str();
  int errorlevel = kListMissing;
  switch (read.error) {
    case ListReadError::kNone:  // no failure: not called for it
      break;
    case ListReadError::kCannotOpen:
      say("Could not open Nodelist File \"%s\" (%s)\n", name,
          failureReason(read.systemError).c_str());
      break;
    case ListReadError::kCannotRead:
      say("Could not read Nodelist File \"%s\"\n", name);
      break;
    case ListReadError::kEmpty:
      say("Empty Nodelist File \"%s\"\n", name);
      break;
    case ListReadError::kDataDiskFull:
      say("\n\nDisk Full writing nodelist files !\n\n");
      errorlevel = kDiskFull;
      break;
    case ListReadError::kSysopDiskFull:
      say("\nDisk Full writing SysOpLst.$$$\n\n");
      errorlevel = kDiskFull;
      break;
    case ListReadError::kExportDiskFull:
      sayAndReport(report(), "Error writing to \"%s\"\n", read.exportName.c_str());
      errorlevel = kDiskFull;
      break;
    case ListReadError::kUserBreak:
      errorlevel = kUserBreak;
      break;
  }
  endRun(errorlevel);
}

// A list that fails its CRC was compiled all the same; it counts as
// compiled only with -r.
bool acceptCrc(const ListCrc& crc, bool continueOnCrcError) {
  if (crc.matches()) return true;
  sayFailure(Failure::kListCrcError, "\n\nCRC ERROR: actual/expected CRC: %05hu/%05hu !\n\n",
             crc.actual, crc.expected);
  return continueOnCrcError;
}

}  // namespace

bool compileList(const Configuration& config, const ListDef& list, ListRun& run,
                 CompileContext& context, const CompileDef& compileDef, bool& exportNeededFlag) {
  const RunOptions& options = runState().options;
  const bool hasExports = !list.exports.empty();
  std::unique_ptr<NodelistReader> reader =
      makeNodelistReader(config.global, list, run, context, compileDef);
  reader->prepare();
  runListCommand(list.options.beforeCompile, run);
  if (hasExports && startExports(config, list, run, run.state.listTime, run.state.listDay,
                                 run.name, options.ignoreState)) {
    exportNeededFlag = true;
  }
  const ListRead read = reader->read(run.flags.verifyCrc);
  if (!read.ok()) endRunFor(read, run);
  const ListCrc& crc = read.crc;
  if (!crc.header) run.flags.verifyCrc = false;  // a private list has no CRC
  if (hasExports) finishExports(config, list, run);
  const bool compiled = acceptCrc(crc, options.continueOnCrcError);
  addToMessage(report(), "\"%s\" processed%s\r\r", run.name.c_str(),
               compiled ? "." : " with ERRORS.");
  runListCommand(list.options.afterCompile, run);
  reader->close();
  return compiled;
}

}  // namespace korvane
