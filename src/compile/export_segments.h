// Export segments: text files that receive a copy of selected data lines of
// a list while it is compiled. finishExports (maint/export_finish.h) closes,
// dates and packs them after the list.
//
// Export file contents (CR LF line ends):
//   ";\n; Start of New Export Segment\n;\n"  only before a further segment
//                                           appended in the same run
//   "; Exported from "%s"\n;\n"              the list file name
//   every selected data line as it stood in the list, without its line end
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "config/config_types.h"
#include "config/run_plan.h"
#include "run/failures.h"

namespace korvane {

inline constexpr const char* kExportSegmentSeparator = ";\n; Start of New Export Segment\n;\n";

// The name an export is written under for a list of that day.
std::string exportFileName(const ExportDef& exportDef, int16_t listDay);

// Opens the exports of the list that are due (records them in each
// ExportRun); true when one marked ExportNeededBeforeKill was opened.
// ignoreState (-i): an export is written even when the one of this list
// generation is there already. An appended export that cannot be opened
// is Failure::kCannotOpen, one whose first lines cannot be written
// kExportNotWritten; both end the run.
ResultWith<bool> startExports(const Configuration& config, const ListDef& list, ListRun& listRun,
                  uint32_t listTime, int16_t listDay, const std::string& listName,
                  bool ignoreState);

// What exportLine met: the first export it could not write to, or none.
struct [[nodiscard]] ExportLineResult {
  std::string failedExport;  // the name it is written under; empty: none

  bool ok() const { return failedExport.empty(); }
};

// Writes the line (without its line end) to every open export whose
// patterns select the entry (region as alternate net, hub as alternate
// node), up to the first write that fails; it prints nothing and leaves
// the failure (Failure::kExportNotWritten) to its caller.
ExportLineResult exportLine(const ListDef& list, ListRun& listRun, std::string_view line,
                            const FidoAddress& address, int16_t region, int16_t hub);

}  // namespace korvane
