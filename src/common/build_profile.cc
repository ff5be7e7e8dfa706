/*
 * Picks one constant profile at compile time from KORVANE_SMALL_MEMORY, which must be defined even
 * for the large-memory build, as 0.
 */
#include "common/build_profile.h"

#ifndef KORVANE_SMALL_MEMORY
#error "KORVANE_SMALL_MEMORY selects the build"
#endif

namespace korvane {

const BuildProfile& buildProfile() {
#if KORVANE_SMALL_MEMORY
  static const BuildProfile profile{true, 4096, "Korvane 1.31 DOS 16", "Korvane ver. 1.31 DOS 16"};
#else
  static const BuildProfile profile{false, 16384, "Korvane 1.31 DOS 32", "Korvane ver. 1.31 DOS 32"};
#endif
  return profile;
}

}  // namespace korvane
