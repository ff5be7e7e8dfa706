// The sysop step of a compilation: sorts the sysop entries by name, drops
// the redundant ones and writes the user list (FidoUserLst) and the input
// of the sysop index.
#pragma once

#include <cstdint>

#include "compile/entry_store.h"
#include "config/config_types.h"

namespace korvane {

// Memory mode (store given): sorts the store's pointer array and, when the
// definition has a sysop index, writes it. File mode (store null): sorts
// "SysOpLst.$$$" of the temporary directory, deletes it and, with a sysop
// index, leaves "SYSOPNDX.$$$" for writeV7Index. Returns the number of
// entries kept.
uint32_t buildSysopIndex(const CompileDef& def, EntryStore* store, const GlobalConfig& global);

}  // namespace korvane
