// The name under which a file stands on disk. Names are built from the
// configured patterns ("NODELIST.ZIP") while the files may have arrived in
// another case ("nodelist.zip"); the platform resolves such names for this
// program, but an archiver or a hook started with the name needs the real
// one.
#pragma once

#include <string>

namespace korvane {

// The path with its file name as found in its directory: the exact name when
// it exists, else the one entry matching it without regard to case, else
// the path unchanged.
std::string nameOnDisk(const std::string& path);

}  // namespace korvane
