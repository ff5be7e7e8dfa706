// The Version 7 address index: duplicate removal over the collected index
// entries (buildAddressIndex) and the B-tree writer shared by the address
// and the sysop index (writeV7Index).
#pragma once

#include <cstdint>
#include <string>

#include "index/index_levels.h"
#include "run/failures.h"

namespace korvane {

class EntryCollection;

// Writes the index file `path` from the leaf items of `levels`, then level
// by level up to the root. Every failure after the file was made leaves it
// empty.
Result writeV7Index(IndexLevels& levels, const std::string& path, bool bugFix);

// Sorts the collected address entries, keeps one entry per address (the
// one with the greatest data offset) and writes the address index `path`.
// The number of unique addresses goes to `count`.
Result buildAddressIndex(EntryCollection& entries, const std::string& path, bool bugFix,
                         uint32_t& count);

}  // namespace korvane
