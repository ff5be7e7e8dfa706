// The entries of memory mode's store as an array, for tests that look at
// them by position.
#pragma once

#include <cstdint>
#include <vector>

#include "compile/entry_store.h"

namespace korvane {

// Ends the store's input and lists every entry in store order.
inline std::vector<const uint8_t*> storeEntries(EntryStore& store) {
  store.finish();
  std::vector<const uint8_t*> entries;
  entries.reserve(store.count());
  store.forEach([&](const uint8_t* e) { entries.push_back(e); });
  return entries;
}

}  // namespace korvane
