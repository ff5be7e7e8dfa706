// A small tmpfs mounted over a directory for the life of the object: a real
// file system that fills up. Mounting needs root; mounted() tells whether it
// worked, and the tests that need it are skipped otherwise.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace korvane::test {

class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& path, const char* size) : path_(path) {
    std::string options = std::string("size=") + size;
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace korvane::test
