/*
 * Looks a file name up in its directory and hands back the spelling found there; a wildcard
 * pattern or an empty name comes back as given.
 */
#include "maint/disk_name.h"

#include <vector>

#include "common/path.h"
#include "common/platform.h"

namespace korvane {

std::string nameOnDisk(const std::string& path) {
  const std::string name = fileNamePart(path);
  if (name.empty() || name.find_first_of("*?") != std::string::npos) return path;
  std::vector<std::string> matches;
  for (const DirEntry& entry : platform().findFiles(path)) {
    if (entry.name == name) return path;
    if (equalsIgnoreCase(entry.name, name)) matches.push_back(entry.name);
  }
  // Two entries differing only in case leave the choice open, so the path stays unchanged.
  return matches.size() == 1 ? directoryPart(normalizeSeparators(path)) + matches[0] : path;
}

}  // namespace korvane
