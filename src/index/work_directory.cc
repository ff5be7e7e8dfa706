#include "index/work_directory.h"

#include "common/path.h"
#include "run/output.h"

namespace korvane {

namespace {

constexpr const char* kWorkPrefix = "KRVN";

}  // namespace

std::string WorkDirectory::under(const std::string& tmpPath) {
  if (!path_.empty() && parent_ == tmpPath && platform().isDirectory(path_)) return path_;
  remove();
  std::unique_ptr<Directory> above = platform().openDirectory(tmpPath.empty() ? "." : tmpPath);
  if (!above) return "";
  // A run that was killed left its directory; no live run holds it.
  for (const std::string& name : above->removeLeftovers(kWorkPrefix)) {
    sayWarning("Removed leftover \"%s\"\n", above->pathOf(name).c_str());
  }
  std::unique_ptr<Directory> made = above->makePrivateDirectory(kWorkPrefix);
  if (!made) return "";
  parent_ = tmpPath;
  path_ = tmpPath + fileNamePart(made->path()) + "/";
  above_ = std::move(above);
  held_ = std::move(made);
  return path_;
}

void WorkDirectory::remove() {
  if (path_.empty()) return;
  // Emptied through its own descriptor; its name goes only while it still
  // stands for it.
  const DirItem made = held_->identity();
  for (const DirItem& item : held_->list()) held_->removeTree(item.name);
  const std::string name = fileNamePart(held_->path());
  std::optional<DirItem> named = above_->examine(name);
  if (named && sameFile(*named, made)) above_->removeTree(name);
  parent_.clear();
  path_.clear();
  above_.reset();
  held_.reset();
}

}  // namespace korvane
