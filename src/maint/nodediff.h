// Applying one nodediff to the current list generation. The nodediff names
// the list it applies to (day and CRC in its first line) and then, line by
// line, says which lines of the old list to copy (C n), to drop (D n) and
// which new lines to add (A n). The new list is checked against the CRC its
// first line declares and gets the nodediff's date and time. The
// computation itself is applyDiff (maint/nodediff_core.h); this is the
// driver that talks, records errorlevels and commits.
#pragma once

#include <string>

#include "config/config_types.h"
#include "run/failures.h"

namespace korvane {

// Results of applyNodediff.
inline constexpr int kDiffApplied = 0;
inline constexpr int kDiffDoesNotFit = 1;  // nothing changed
inline constexpr int kDiffFailed = -1;     // old list and nodediff left in place

struct DiffJob {
  Command beforeCommand;    // BeforeEdit, empty = none
  Command afterCommand;     // AfterEdit, empty = none
  std::string listPattern;  // dated NodeList name
  std::string diffPattern;  // dated NodeDiff name
  int oldDay = 0;           // day of the current list generation
  int diffDay = 0;          // day of the nodediff
  // Filled in by applyNodediff.
  std::string oldListName;
  std::string diffName;
  std::string newListName;
};

// Applies the nodediff; gives kDiffApplied (also after a CRC mismatch
// under -r), kDiffDoesNotFit or kDiffFailed, and records errorlevels 4, 8,
// 9 as it goes; a user break is Failure::kUserBreak. A new list
// that does not prove itself as a newer list would (list_proof.h: header,
// CRC, a system) fails like one whose CRC does not match (errorlevel 9).
// The current list generation is never lost: on failure the partly written
// new list is erased and the old one stays.
ResultWith<int> applyNodediff(DiffJob& job);

}  // namespace korvane
