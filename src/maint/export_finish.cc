// After a list has been compiled: close, date and pack its exports. In the
// kill phase: bring back a needed export from its newest archive.
#include "maint/export_finish.h"

#include "common/path.h"
#include "common/platform.h"
#include "maint/archive_ops.h"
#include "maint/generations.h"
#include "maint/retention.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {

Result finishExports(const Configuration& config, const ListDef& list, ListRun& listRun) {
  for (std::size_t i = 0; i < list.exports.size(); ++i) {
    const ExportDef& exportDef = *list.exports[i];
    ExportRun& run = listRun.exports[i];
    if (!run.openFile) continue;
    const std::string& name = run.actualName;
    bool closed = run.openFile->close();
    run.openFile.reset();
    if (!closed) return Result::failed(Failure::kExportNotClosed, name);
    if (!exportDef.append && !setFileTime(name, run.stampTime)) {
      sayFailure(Failure::kExportTimeNotSet, name.c_str());
    }
    if (exportDef.arcExport.empty()) continue;
    // One day fewer than the keep count, so that the new archive makes it
    // whole (a count of 0 keeps everything: the prune count is negative).
    const ResultWith<GenerationScan> archives =
        scanExportGenerations(config.global.archivers, GenerationKind::ListArchives,
                              exportDef.arcExport, exportDef.arcExportKeep - 1);
    if (!archives.ok()) return archives.result;
    pruneGenerations(archives.value);
    // An appended export may have grown since an earlier list of this run
    // packed it, within the same two seconds: its archives are made anew.
    Result packed =
        packGeneration(exportDef.arcExport, name, run.day, exportDef.archiving.arcExportMethod,
                       exportDef.archiving.beforeArcExport, exportDef.archiving.afterArcExport,
                       exportDef.arcExportDesc, 0, exportDef.append)
            .result;
    if (!packed.ok()) return packed;
  }
  return {};
}

Result restoreNeededExports(const Configuration& config, const ListDef& list,
                            const ListRun& listRun) {
  const ArchiverList& archivers = config.global.archivers;
  for (std::size_t i = 0; i < list.exports.size(); ++i) {
    const ExportDef& exportDef = *list.exports[i];
    if (!exportDef.archiving.exportNeededBeforeKill || listRun.exports[i].openFile ||
        exportDef.arcExport.empty()) {
      continue;
    }
    bool missing = false;
    if (exportDef.variable) {
      const ResultWith<GenerationScan> exports = scanExportGenerations(
          archivers, GenerationKind::ListFiles, exportDef.name, INT32_MAX);
      if (!exports.ok()) return exports.result;
      missing = exports.value.entries.empty();
    } else {
      missing = !platform().exists(exportDef.name);
    }
    if (!missing) continue;
    const ResultWith<GenerationScan> archives = scanExportGenerations(
        archivers, GenerationKind::ListArchives, exportDef.arcExport, INT32_MAX);
    if (!archives.ok()) return archives.result;
    if (archives.value.entries.empty() && archives.value.fixedTime == 0) continue;
    ArchiveChoice archive = newestArchive(archives.value);
    if (archive.name.empty()) continue;

    std::string directory = directoryPart(exportDef.name);
    if (!directory.empty()) makeDirectories(directory);
    directory = directory.empty() ? platform().currentDirectory() : fullPath(directory);
    Result extracted =
        extractInto(archivers, fullPath(archive.name), directory, fileNamePart(exportDef.name))
            .result;
    if (!extracted.ok()) return extracted;
  }
  return {};
}

}  // namespace korvane
