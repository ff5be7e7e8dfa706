// The two builds of Korvane differ only in this profile: the large-memory
// build ("DOS 32") keeps index work in memory by default and has the -t
// option; the small-memory build ("DOS 16") always works through temporary
// files and uses smaller stream buffers.
#pragma once

#include <cstddef>

namespace korvane {

struct BuildProfile {
  bool smallMemory;          // always file mode, no -t option
  std::size_t streamBuffer;  // buffer of the data file, entry files, lists
  const char* identity;      // "Korvane 1.31 DOS 32": log lines, sender, tear line
  const char* banner;        // "Korvane ver. 1.31 DOS 32"
};

const BuildProfile& buildProfile();

}  // namespace korvane
