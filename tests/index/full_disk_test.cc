// A real full disk: a small tmpfs as the temporary directory. Mounting needs
// root; elsewhere the test is skipped.
#include <gtest/gtest.h>

#include "index/driver_test_util.h"
#include "index/index_test_util.h"
#include "support/small_tmpfs.h"

namespace korvane::test {
namespace {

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
    DriverSetup s(false, false);
    s.sort.capacity = c.sortCapacity;
    SmallTmpfs tmpfs(s.config.global.tmpPath, c.size);
    if (!tmpfs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    s.addExistingList(fixturePath("fidonet/NODELIST.122"), 122);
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
