// Reads one input list and compiles every entry that survives the filters
// into a data record and its index entries.
#pragma once

#include "compile/compile_context.h"
#include "config/config_types.h"

namespace korvane {

// True when the list was compiled; false when its CRC check failed and -r is
// not in force. Every other failure ends the run.
bool compileList(const Configuration& config, ListDef& list, CompileContext& context,
                 const CompileDef& compileDef, bool& exportNeededFlag);

}  // namespace korvane
