#include "index/work_directory.h"

#include "common/platform.h"

namespace korvane {

namespace {

struct WorkDirectory {
  std::string parent;  // the temporary directory it was made in
  std::string path;    // ending in "/"; empty while there is none
};

WorkDirectory& current() {
  static WorkDirectory directory;
  return directory;
}

}  // namespace

std::string runWorkDirectory(const std::string& tmpPath) {
  WorkDirectory& d = current();
  if (!d.path.empty() && d.parent == tmpPath && platform().isDirectory(d.path)) return d.path;
  removeRunWorkDirectory();
  std::string made = platform().makePrivateDirectory(tmpPath, "KRVN");
  if (made.empty()) return "";
  d.parent = tmpPath;
  d.path = made + "/";
  return d.path;
}

void removeRunWorkDirectory() {
  WorkDirectory& d = current();
  if (d.path.empty()) return;
  platform().removeTree(d.path);
  d = {};
}

}  // namespace korvane
