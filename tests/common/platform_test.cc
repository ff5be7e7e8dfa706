// What the POSIX platform does with the system itself: real fifos, times on
// disk, locks of other programs, programs started. What every platform
// promises is held against it in platform_contract_test.cc.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/path.h"
#include "common/platform.h"
#include "support/test_support.h"

namespace korvane {
namespace {

using test::ScratchDir;

TEST(PosixPlatform, OddTimesOnDiskAreReadAsTheEvenSecondBefore) {
  ScratchDir dir;
  dir.write("a", "x");
  test::setMTime(dir.file("a"), 1000000003);
  EXPECT_EQ(platform().fileTime(dir.file("a")), 1000000002u);
  auto file = platform().open(dir.file("a"), Access::Read, Share::DenyNone);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->modificationTime(), 1000000002u);
}

TEST(PosixPlatform, SpawnReportsExitCodesAndMissingPrograms) {
  ProcessResult ok = platform().spawn({"sh", "-c", "exit 3"});
  EXPECT_TRUE(ok.started);
  EXPECT_EQ(ok.exitCode, 3);
  ProcessResult killed = platform().spawn({"sh", "-c", "kill -TERM $$"});
  // The shell kills itself with SIGTERM, number 15; a death by signal is reported as 128 plus the
  // number, here 143.
  EXPECT_EQ(killed.exitCode, 128 + 15);
  ProcessResult missing = platform().spawn({"no-such-program-korvane"});
  EXPECT_FALSE(missing.started);
}

// Opens the fifo for writing when a second and a half has passed, so that
// an open that waits for a writer ends (with a file) instead of hanging the
// test; one that does not wait ends it sooner.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path)
      : thread_([this, path] {
          for (int i = 0; i < 150 && !done_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) ::close(fd);
        }) {}
  ~FifoWriter() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// No open waits for the other end of a real fifo.
TEST(PosixPlatform, OpensNoFifoWithoutWaiting) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.file("files.bbs").c_str(), 0666), 0);
  const auto start = std::chrono::steady_clock::now();
  {
    FifoWriter unblock(dir.file("files.bbs"));
    EXPECT_FALSE(platform().open(dir.file("files.bbs"), Access::Read, Share::DenyWrite));
    EXPECT_EQ(platform().lastError(), kNotRegularFile);
    EXPECT_FALSE(platform().open(dir.file("files.bbs"), Access::Append, Share::DenyAll));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_TRUE(platform().open(dir.file("files.bbs"), Access::Write, Share::DenyAll));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("files.bbs")));
}

// A leftover that another run is removing is held by it (flock); one whose
// directories an archiver left without rights for their owner is removed
// all the same.
TEST(PosixPlatform, LeftoversHeldByAnotherProgramStay) {
  ScratchDir dir;
  std::unique_ptr<Directory> tmp = platform().openDirectory(dir.path());
  ASSERT_TRUE(tmp);
  dir.write("KRVNbusy00/x", "");
  const int busy = ::open(dir.file("KRVNbusy00").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  dir.write("KRVNshut00/sub/x", "");
  ASSERT_EQ(::chmod(dir.file("KRVNshut00/sub").c_str(), 0), 0);
  EXPECT_EQ(tmp->removeLeftovers("KRVN"), std::vector<std::string>{"KRVNshut00"});
  EXPECT_TRUE(std::filesystem::exists(dir.file("KRVNbusy00/x")));
  ::close(busy);
  EXPECT_EQ(tmp->removeLeftovers("KRVN"), std::vector<std::string>{"KRVNbusy00"});
}

}  // namespace
}  // namespace korvane
