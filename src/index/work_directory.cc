#include "index/work_directory.h"

#include <memory>

#include "common/path.h"
#include "common/platform.h"
#include "run/output.h"

namespace korvane {

namespace {

constexpr const char* kWorkPrefix = "KRVN";

struct WorkDirectory {
  std::string parent;  // the temporary directory it was made in
  std::string path;    // ending in "/"; empty while there is none
  std::unique_ptr<Directory> above;  // the temporary directory, opened once
  std::unique_ptr<Directory> held;   // the work directory, held while it is the run's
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
  std::unique_ptr<Directory> above = platform().openDirectory(tmpPath.empty() ? "." : tmpPath);
  if (!above) return "";
  // A run that was killed left its directory; no live run holds it.
  for (const std::string& name : above->removeLeftovers(kWorkPrefix)) {
    sayWarning("Removed leftover \"%s\"\n", above->pathOf(name).c_str());
  }
  std::unique_ptr<Directory> made = above->makePrivateDirectory(kWorkPrefix);
  if (!made) return "";
  d.parent = tmpPath;
  d.path = tmpPath + fileNamePart(made->path()) + "/";
  d.above = std::move(above);
  d.held = std::move(made);
  return d.path;
}

void removeRunWorkDirectory() {
  WorkDirectory& d = current();
  if (d.path.empty()) return;
  // Emptied through its own descriptor; its name goes only while it still
  // stands for it.
  const DirItem made = d.held->identity();
  for (const DirItem& item : d.held->list()) d.held->removeTree(item.name);
  const std::string name = fileNamePart(d.held->path());
  std::optional<DirItem> named = d.above->examine(name);
  if (named && sameFile(*named, made)) d.above->removeTree(name);
  d = {};
}

}  // namespace korvane
