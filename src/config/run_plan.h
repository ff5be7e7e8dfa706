// What one run keeps about the configured lists, exports and definitions
// while it goes: the stored state of each list, the list and export names
// of this run, the open exports. The configuration itself stays as it was
// read; the run sequence makes the plan from it and owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/stream.h"
#include "config/config_types.h"

namespace korvane {

// Stored in the state file, 16 bytes per list.
struct ListState {
  int32_t passwordFileTime = 0;
  uint32_t listTime = 0;  // list file time when last maintained; 0 = never
  uint32_t arcTime = 0;
  int16_t listDay = -1;  // -1 = none
  int16_t rejectedDiffDay = 0;

  void reset() { *this = ListState{}; }
};

struct ListRunFlags {
  bool maintained = false;
  bool verifyCrc = true;
};

struct ExportRun {
  std::string actualName;                  // with the day filled in for this run
  std::unique_ptr<OutputStream> openFile;  // written in this run
  uint32_t stampTime = 0;
  int16_t day = -1;
};

struct ListRun {
  ListState state;
  ListRunFlags flags;
  // The list file (full path); a dated name is resolved by maintenance to
  // the generation of this run.
  std::string name;
  std::vector<ExportRun> exports;  // one per export of the list, in its order
};

struct CompileRun {
  bool changed = false;  // a list's day or file time changed
  // This run's compilation made the temporary database files (killafter)
  // and has not yet moved or removed them.
  bool temporaryDatabase = false;
  std::vector<ListRun> lists;  // one per list of the definition, in its order
};

struct RunPlan {
  std::vector<ListRun> noCompile;  // the NoCompile lists, in their order
  std::vector<CompileRun> compiles;  // one per definition, in file order
};

// A list as the configuration names it, never maintained (the state file
// may overwrite its state).
ListRun makeListRun(const ListDef& list);
RunPlan makeRunPlan(const Configuration& config);

}  // namespace korvane
