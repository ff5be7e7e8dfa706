// Phone numbers to dial strings, and the cost and fee of a call, from the
// dial table, the cost table and the local-exchange rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compile/data_record.h"
#include "config/config_types.h"

namespace korvane {

// Matches prefix against the start of phone, stepping over every '-' on
// either side; on a match, the rest of the phone after the prefix (dashes
// directly after the matched part skipped).
std::optional<std::string_view> matchDialPrefix(std::string_view phone, std::string_view prefix);

// Deletes from flagList the first whole flag equal to each comma-separated
// name of toRemove, with the ',' after it; a deleted last flag leaves the
// ',' before it (removing XA from CM,XA leaves CM,).
void removeFlags(std::string& flagList, std::string_view toRemove);

// True when one of the comma-separated flags of flagList equals name.
bool hasFlag(std::string_view flagList, std::string_view name);
// True when one of the flags of flagList is CM in any case: what
// hasFlag(list, "CM") says of the upper-cased list, without upper-casing.
bool hasCmFlag(std::string_view flagList);

// True when a cost entry that translatePhone may pick takes flags off the
// flag list; when none does, the list stays as the entry has it.
bool mayRemoveFlags(const GlobalConfig& global);

// The dial string is kept in place: it is built once per entry and read
// once, by the data record (or the route of a coordinator), so a string of
// its own would only add a copy.
struct PhoneTranslation {
  char dial[kMaxDialString] = {};
  std::size_t dialLength = 0;
  uint16_t cost = 0;
  uint16_t fee = 0;

  // Empty for a null phone; valid until the next translation.
  std::string_view dialString() const { return {dial, dialLength}; }
};

// Translates the phone of one entry that is not redirected. flagList is the
// entry's (upper-cased) flag list; a cost entry may remove flags from it.
// out is written over.
void translatePhone(const GlobalConfig& global, std::string_view phone, bool nullPhone,
                    std::string& flagList, PhoneTranslation& out);

}  // namespace korvane
