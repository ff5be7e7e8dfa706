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

// A list that fails its CRC was compiled all the same; it counts as
// compiled only with -r.
bool acceptCrc(const ListCrc& crc, bool continueOnCrcError) {
  if (crc.matches()) return true;
  say("\n\nCRC ERROR: actual/expected CRC: %05hu/%05hu !\n\n", crc.actual, crc.expected);
  recordFailure(kListCrcError);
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
  const ListCrc crc = reader->read(run.flags.verifyCrc);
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
