// The level of a nodelist entry, fixed by the keyword of its data line.
// IncCoord is such a level: an entry that an address filter drops stays in
// the database when its level is IncCoord or above.
#pragma once

namespace korvane {

enum EntryLevel : int {
  kLevelPlain = 0,  // also IncCoord unset
  kLevelNode = 1,
  kLevelBoss = 2,
  kLevelHub = 3,
  kLevelHost = 4,
  kLevelRegion = 5,
  kLevelZone = 6,
  kLevelAboveZone = 7,  // IncCoord set by IncAddr or ExcAddr: no level reaches it
};

}  // namespace korvane
