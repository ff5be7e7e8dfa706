// A real full disk: a small tmpfs as the temporary directory. Mounting needs
// root; elsewhere the test is skipped.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "index/driver_test_util.h"
#include "index/index_test_util.h"

namespace korvane::test {
namespace {

class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& path, const char* size) : path_(path) {
    std::string options = std::string("size=") + size;
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST(FullDisk, TemporaryFilesOnAFullFileSystemEndTheRunCleanly) {
  NEEDS_REAL_FIXTURES();
  struct Case {
    const char* size;
    std::size_t sortCapacity;  // 0: the real one
    const char* message;
  } cases[] = {
      // The address entries fit, but not once more beside themselves.
      {"48k", 0, "\nDisk Full writing \""},
      // Runs of 500 entries fill the disk while the input is still there.
      {"56k", 500, "\nDisk full writing \""},
  };
  for (const Case& c : cases) {
    CapturedRun run;
    ScopedSortCapacity capacity(c.sortCapacity);
    DriverSetup s(false, false);
    SmallTmpfs tmpfs(s.config.global.tmpPath, c.size);
    if (!tmpfs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    s.addExistingList(fixturePath("fidonet/NODELIST.122")).state.listDay = 122;
    EXPECT_EQ(s.compile(), kDiskFull) << c.size;
    EXPECT_NE(run.console().find(c.message), std::string::npos) << c.size << "\n"
                                                                << run.console();
    for (const std::string& name : s.temporaryFiles()) {
      EXPECT_EQ(name.find("SORT"), std::string::npos) << c.size;
    }
  }
}

}  // namespace
}  // namespace korvane::test
