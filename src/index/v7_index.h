// The Version 7 address index: duplicate removal over the collected index
// entries (buildAddressIndex) and the B-tree writer shared by the address
// and the sysop index (writeV7Index).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compile/entry_store.h"
#include "config/config_types.h"

namespace korvane {

enum class KeyKind { Address, Name };

inline constexpr std::size_t kV7BlockSize = 512;
inline constexpr std::size_t kAddressKeyField = 8;
inline constexpr std::size_t kNameKeyField = 42;

// Memory mode: sorts the store's pointer array in address order, keeps one
// entry per address (the one with the greatest data offset) in the unique
// array, and writes the address index of `base`. Returns the unique count.
uint32_t buildAddressIndex(EntryStore& store, const std::string& base, const GlobalConfig& global);
// File mode: reduces the sorted "NodexNdx.$$$" of the temporary directory
// into "NODEXNDX.$$1" and deletes it. Returns the unique count.
uint32_t buildAddressIndex(const GlobalConfig& global);

// Memory mode: the items are StoreEntry pointers in key order; the array is
// released once the leaves are written.
void writeV7Index(std::vector<const uint8_t*>& items, KeyKind kind, const std::string& base,
                  const GlobalConfig& global);
// File mode: the items are LevelRecords (key field of keyField bytes, then
// the data offset) in the file levelZero, which is deleted.
void writeV7Index(const std::string& levelZero, std::size_t keyField, KeyKind kind,
                  const std::string& base, const GlobalConfig& global);

// "%sNDXTMP%02hX.$$$": the items pushed up from `level`.
std::string indexLevelFileName(const std::string& tmpPath, unsigned level);

}  // namespace korvane
