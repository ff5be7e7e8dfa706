// One input list: the reader, with the list's commands and the export files
// around it. The commands' exit codes are not looked at.
#include "index/list_compile.h"

#include <memory>

#include "compile/export_segments.h"
#include "compile/nodelist_reader.h"
#include "maint/export_finish.h"
#include "maint/external_command.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// A list that fails its CRC was compiled all the same; it counts as
// compiled only with -r.
bool acceptCrc(const ListCrc& crc, bool continueOnCrcError) {
  if (crc.matches()) return true;
  sayFailure(Failure::kListCrcError, crc.actual, crc.expected);
  return continueOnCrcError;
}

}  // namespace

ResultWith<bool> compileList(const Configuration& config, const ListDef& list, ListRun& run,
                             CompileContext& context, const CompileDef& compileDef,
                             bool& exportNeededFlag) {
  const RunOptions& options = runState().options;
  const bool hasExports = !list.exports.empty();
  std::unique_ptr<NodelistReader> reader =
      makeNodelistReader(config.global, list, run, context, compileDef);
  ResultWith<bool> compiled{false, reader->prepare()};
  if (!compiled.ok()) return compiled;
  compiled.result = runHook(list.options.beforeCompile, run.name, "");
  if (!compiled.ok()) return compiled;
  if (hasExports) {
    const ResultWith<bool> started = startExports(config, list, run, run.state.listTime,
                                                  run.state.listDay, run.name, options.ignoreState);
    compiled.result = started.result;
    if (!compiled.ok()) return compiled;
    if (started.value) exportNeededFlag = true;
  }
  ListRead read = reader->read(run.flags.verifyCrc);
  compiled.result = std::move(read.failure);
  if (!compiled.ok()) return compiled;
  const ListCrc& crc = read.crc;
  if (!crc.header) run.flags.verifyCrc = false;  // a private list has no CRC
  if (hasExports) {
    compiled.result = finishExports(config, list, run);
    if (!compiled.ok()) return compiled;
  }
  compiled.value = acceptCrc(crc, options.continueOnCrcError);
  addToMessage(report(), "\"%s\" processed%s\r\r", run.name.c_str(),
               compiled.value ? "." : " with ERRORS.");
  compiled.result = runHook(list.options.afterCompile, run.name, "");
  if (!compiled.ok()) return compiled;
  reader->close();
  return compiled;
}

}  // namespace korvane
