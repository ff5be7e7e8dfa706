// Export start and the export of one line (file contents in
// export_segments.h).
#include "compile/export_segments.h"

#include <cstdio>

#include "common/build_profile.h"
#include "common/path.h"
#include "common/platform.h"
#include "maint/generations.h"
#include "maint/retention.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// The archives the export would be packed into already exist: a dated
// export needs the dated archive of its day for every pack method, a fixed
// export the fixed-name archive of every method carrying the list's time.
bool archivesExist(const ExportDef& exportDef, const ExportRun& run) {
  const std::string& pattern = exportDef.arcExport;
  if (pattern.size() < 3) return false;
  for (const PackMethod& method : exportDef.archiving.arcExportMethod) {
    std::string name = pattern;
    if (exportDef.variable) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%02d", run.day % 100);
      name.replace(name.size() - 2, 2, digits);
      name[name.size() - 3] = method.letter;
      if (!platform().exists(name)) return false;
    } else {
      if (!method.archiver || !method.archiver->extension) return false;
      name.replace(name.size() - 3, 3, *method.archiver->extension);
      uint32_t time = fileTime(name);
      if (time == 0 || time != run.stampTime) return false;
    }
  }
  return true;
}

// The export of this list generation is there already. A missing file (time
// 0) never counts as carrying the list's time.
bool alreadyThere(const ExportDef& exportDef, const ExportRun& run) {
  uint32_t time = fileTime(run.actualName);
  if (time != 0 && time == run.stampTime) return true;
  if (exportDef.variable && time != 0) return true;
  return time == 0 && !exportDef.arcExport.empty() && archivesExist(exportDef, run);
}

}  // namespace

std::string exportFileName(const ExportDef& exportDef, int16_t listDay) {
  std::string name = exportDef.name;
  if (exportDef.variable) setDayExtension(name, listDay);
  return name;
}

ResultWith<bool> startExports(const Configuration& config, const ListDef& list,
                              ListRun& listRun, uint32_t listTime, int16_t listDay,
                              const std::string& listName, bool ignoreState) {
  ResultWith<bool> started{false, {}};
  bool& neededOpened = started.value;
  for (std::size_t i = 0; i < list.exports.size(); ++i) {
    const ExportDef& exportDef = *list.exports[i];
    ExportRun& run = listRun.exports[i];
    run.openFile.reset();
    run.stampTime = listTime;
    run.day = exportDef.variable ? listDay : -1;
    run.actualName = exportFileName(exportDef, listDay);
    const std::string& actualName = run.actualName;

    if (!ignoreState && !exportDef.append && alreadyThere(exportDef, run)) continue;
    if (exportDef.variable) {
      ResultWith<GenerationScan> scanned = scanExportGenerations(
          config.global.archivers, GenerationKind::ListFiles, exportDef.name, INT32_MAX);
      if (!scanned.ok()) {
        started.result = scanned.result;
        return started;
      }
      const GenerationScan& generations = scanned.value;
      if (exportDef.append) {
        // The current generation may hold the segment of an earlier list of
        // this run; it stays, and opening it empties it when it is left over
        // from an earlier run.
        for (long i = 0; i < static_cast<long>(generations.entries.size()); ++i) {
          std::optional<std::string> name = generationName(generations, i);
          if (name && !equalsIgnoreCase(fileNamePart(*name), fileNamePart(actualName))) {
            eraseFile(*name);
          }
        }
      } else {
        eraseAllGenerations(generations);
      }
    }

    std::unique_ptr<OutputStream> stream;
    if (exportDef.append) {
      started.result = openRunOutputFile(actualName, kExportSegmentSeparator, NewFile::kSeparated,
                                         stream);
      if (!started.ok()) return started;
    } else {
      // Made afresh: a link planted under its name is removed, not written through.
      OpenOptions fresh;
      fresh.fresh = true;
      auto file = platform().open(actualName, Access::Write, Share::DenyAll, fresh);
      if (!file) {
        sayFailure(Failure::kExportNotMade, actualName.c_str(), lastFailureReason().c_str());
        continue;
      }
      stream = std::make_unique<OutputStream>(std::move(file), buildProfile().streamBuffer,
                                              LineEnds::CrLf);
    }
    run.openFile = std::move(stream);
    if (exportDef.archiving.exportNeededBeforeKill) neededOpened = true;
    sayAndReport(report(), "Exporting to \"%s\"\n", actualName.c_str());
    if (!run.openFile->printf("; Exported from \"%s\"\n;\n", listName.c_str())) {
      started.result = Result::failed(Failure::kExportNotWritten, actualName);
      return started;
    }
  }
  return started;
}

ExportLineResult exportLine(const ListDef& list, ListRun& listRun, std::string_view line,
                            const FidoAddress& address, int16_t region, int16_t hub) {
  for (std::size_t i = 0; i < list.exports.size(); ++i) {
    const ExportDef& exportDef = *list.exports[i];
    OutputStream* file = listRun.exports[i].openFile.get();
    if (!file) continue;
    if (!exportDef.selection.empty() &&
        !matchesPatternList(address, region, hub, exportDef.selection)) {
      continue;
    }
    if (!file->write(line) || !file->write("\n")) return {listRun.exports[i].actualName};
  }
  return {};
}

}  // namespace korvane
