// The sysop step of a compilation: sorts the sysop entries by name, drops
// the redundant ones and writes the user list (FidoUserLst) and the sysop
// index.
#pragma once

#include <cstdint>

#include "config/config_types.h"
#include "run/failures.h"

namespace korvane {

class EntryCollection;

// Lists the collected sysop entries in the user list and the sysop index
// of the definition (either may be absent). The number of entries kept
// goes to `count`.
Result buildSysopIndex(EntryCollection& entries, const CompileDef& def,
                       const GlobalConfig& global, uint32_t& count);

}  // namespace korvane
