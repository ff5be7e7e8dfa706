// Shared helpers of the test programs: scratch directories, the real
// fixtures, captured console output and a fault-injecting platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <type_traits>
#include <string>
#include <vector>

#include "common/memory_platform.h"
#include "common/platform.h"
#include "run/run_state.h"

namespace korvane::test {

// Whether the tests are built with AddressSanitizer, whose shadow memory
// makes the tests that bound a process's address space meaningless.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The platform a test program runs on, under every wrapper a test installs:
// the memory platform, or the POSIX one for the programs whose tests start
// real programs or need a real file system. Each test program links one of
// support/platform_choice/{memory,posix}.cc, which defines it.
enum class BasePlatform { Memory, Posix };
extern const BasePlatform kBasePlatform;

// That platform itself. The helpers below work on it directly: the files a
// test prepares or reads back are not counted among a FaultPlatform's
// operations, and a test does not care which platform is under it.
Platform& basePlatform();
// The memory platform under the tests; nullptr when they run on POSIX.
MemoryPlatform* memoryPlatform();

// What a test does to the file system that the program never does itself:
// links and fifos planted, modes and owners changed (on POSIX as root, who
// runs the tests; a link of Owner::OtherUser belongs to "nobody"). False
// when it cannot be done.
bool plantSymbolicLink(const std::string& target, const std::string& path,
                       Owner owner = Owner::Program, Platform& on = basePlatform());
bool plantHardLink(const std::string& existing, const std::string& path,
                   Platform& on = basePlatform());
bool plantFifo(const std::string& path, Platform& on = basePlatform());
// chmod, following a link; lchown, changing a link itself.
bool changeMode(const std::string& path, uint32_t mode, Platform& on = basePlatform());
bool changeOwner(const std::string& path, Owner owner, Platform& on = basePlatform());

// A fresh directory under the temporary directory of the base platform,
// removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  void write(const std::string& name, const std::string& content) const;
  // The file's content; a missing file is a test failure (see readFile).
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Names of the regular files in the directory (or a subdirectory), sorted.
  std::vector<std::string> list(const std::string& subdir = "") const;
  // Copies a fixture (path below ../shared/fixtures) into the directory.
  std::string copyFixture(const std::string& fixture, const std::string& name) const;

 private:
  std::unique_ptr<Directory> parent_;
  std::string path_;
};

// The real nodelists, nodediffs and archives live beside the source tree
// (../shared/fixtures) and are not part of the repository. A test that reads
// them starts with this line, in its body or in the SetUp of its fixture:
//
//   NEEDS_REAL_FIXTURES();
//
// Where they are missing the test is skipped with the reason; with
// KORVANE_REQUIRE_FIXTURES=1 in the environment (as CI sets it) it fails
// with it instead.
#define NEEDS_REAL_FIXTURES()                                                   \
  do {                                                                          \
    const std::string korvane_missing_ = ::korvane::test::missingRealFixtures(); \
    if (!korvane_missing_.empty()) {                                            \
      if (::korvane::test::realFixturesRequired()) FAIL() << korvane_missing_;  \
      GTEST_SKIP() << korvane_missing_;                                         \
    }                                                                           \
  } while (0)

// "" when the real fixtures are there, else "real fixtures not found at <path>".
std::string missingRealFixtures();
// True when KORVANE_REQUIRE_FIXTURES=1: missing fixtures fail the tests.
bool realFixturesRequired();
// Absolute path of a real fixture, e.g. fixturePath("fidonet/NODELIST.122").
// A fixture that is not there is a test failure naming it.
std::string fixturePath(const std::string& relative);
// A file of the source tree (a golden file, an example setup), read where
// it is; on the memory platform a copy is put under the same name first.
std::string sourcePath(const std::string& relative);
// The whole file; a file that cannot be read is a test failure naming it
// (and gives ""). Names are taken exactly as given (no other spelling of
// them is looked for) and links followed, as the C library does it.
std::string readFile(const std::string& path);
// The whole file, or "" when there is none: for tests where a missing file
// is one of the expected outcomes.
std::string readFileOrEmpty(const std::string& path);
// True when the entry stands under exactly that name: a file, a directory
// or a fifo, or a link to one of them.
bool pathExists(const std::string& path);
// Makes the directory and every one missing above it.
void makeDirectories(const std::string& path);
// What std::filesystem would do, on the base platform: an entry removed
// (a link as a link), a directory removed with everything in it, a file
// cut or grown (with zeros), an entry moved; false when it cannot be done.
bool removeEntry(const std::string& path);
bool removeDirectoryTree(const std::string& path);
bool resizeFile(const std::string& path, uint64_t size);
bool renameEntry(const std::string& from, const std::string& to);
// The names of every entry of the directory (hidden ones too), sorted.
std::vector<std::string> entryNames(const std::string& directory);
// The permission bits of the file (a link followed); 0 when it is not there.
uint32_t fileMode(const std::string& path);

// The text with the six random characters of every private directory the
// program names (".krvn" and six characters) shown as "*": the archiver
// reads a copy of the archive made in such a directory.
std::string privateNamesMasked(std::string text);
// Creates or replaces the file (a failure is a test failure).
void writeFile(const std::string& path, const std::string& content);
void setMTime(const std::string& path, uint32_t time);

// Starts a test with a fresh RunState and captures the console; restores
// standard output when it goes.
class CapturedRun {
 public:
  CapturedRun();
  ~CapturedRun();
  const std::string& console() const { return console_; }
  void clear() { console_.clear(); }

 private:
  std::string console_;
};

// What a driver does with the result a step gave back: a failure that ends
// the run is told and ends it (RunEnded); one after which the run goes on
// is told and recorded.
void endRunAsDriver(const Result& step);
template <typename T>
void endRunAsDriver(const ResultWith<T>& step) {
  endRunAsDriver(step.result);
}

// The value of a step, taken as a driver takes its result: a failure that
// ends the run ends it (RunEnded), as it did where it was met.
template <typename T>
T valueOf(ResultWith<T> step) {
  endRunAsDriver(step.result);
  return std::move(step.value);
}

int endsRunWithCall(const std::function<void()>& fn);
// Runs fn; returns the errorlevel of an end-the-run, or -1 when fn returned.
// A Result (or ResultWith) that fn returns is taken as a driver takes it.
template <typename Fn>
int endsRunWith(Fn&& fn) {
  return endsRunWithCall([&] {
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
      fn();
    } else {
      endRunAsDriver(fn());
    }
  });
}

// The clock of every test program (the platform in force until a test
// installs its own): it starts on 15 June 2026, 12:00 UTC, when the program
// starts, and runs on in real seconds (on the memory platform: as its waits
// advance it).
uint32_t pinnedClockNow();

// A platform that forwards to the base platform except where a test asks
// for a fault or a pinned clock. Install it with ScopedPlatform.
class FaultPlatform : public PlatformWrapper {
 public:
  FaultPlatform();

  // Pinned clock: now() returns this value (0: the clock every test runs
  // on, pinnedClockNow()).
  uint32_t pinnedNow = 0;
  // Counts of the operations seen so far.
  int writes = 0, opens = 0, renames = 0, closes = 0, sleeps = 0, spawns = 0;
  // The waits of less than a second, added up; none of them is slept.
  uint64_t sleptMilliseconds = 0;
  // The Nth (1-based) write / open / rename / close fails; 0 = never.
  int failWriteAt = 0, failOpenAt = 0, failRenameAt = 0, failCloseAt = 0;
  int failErrno = 28;  // ENOSPC
  // Opens of paths containing this text fail with a sharing violation
  // for the first lockedTries attempts (-1: always).
  std::string lockedPath;
  int lockedTries = -1;
  // Only writes to paths containing this text count for failWriteAt (empty: all).
  std::string writeFilter;
  // Called before each write that counts; may set userBreak.
  std::function<void(int)> onWrite;
  // Reads, erases and syncs, counted and failed like the others (a failed
  // read returns -1).
  int reads = 0, erases = 0, syncs = 0;
  int failReadAt = 0, failEraseAt = 0, failSyncAt = 0;
  // Syncs of files and directories succeed without waiting for the disk
  // (tests that only look at the order of operations run much faster).
  bool fakeSync = false;
  // A fault that stays: once the Nth operation of a kind has failed, every
  // later one of that kind fails too (a disk that stays full).
  bool sticky = false;
  // Called for every counted operation ("open", "read", "write", "close",
  // "rename", "erase", "sync") with its number within its kind and the
  // path; may set userBreak.
  std::function<void(const char* operation, int number, const std::string& path)> onOperation;
  // Called for every counted write with its number, the path, the offset
  // it writes at and its size: a test finds the write it means to fail in
  // a clean run instead of counting on an ordinal.
  std::function<void(int number, const std::string& path, int64_t at, std::size_t size)> onWriteAt;

  std::unique_ptr<File> open(const std::string& path, Access access, Share share,
                             OpenOptions options = {}) override;
  int lastError() const override;
  // The directory's opens, renames and erases (and those of the private
  // directories made in it) are counted and failed like the platform's.
  std::unique_ptr<Directory> openDirectory(const std::string& path) override;
  bool rename(const std::string& from, const std::string& to) override;
  bool erase(const std::string& path) override;
  bool syncDirectory(const std::string& path) override;
  uint32_t now() override;
  void sleepSeconds(unsigned seconds) override;
  void sleepMilliseconds(unsigned milliseconds) override;
  ProcessResult spawn(const std::vector<std::string>& argv) override;

  bool shouldFailRead(const std::string& path);
  bool shouldFailWrite(const std::string& path, int64_t at = -1, std::size_t size = 0);
  bool shouldFailClose(const std::string& path = "");
  bool shouldFailSync(const std::string& path);
  // The fault of the next open of path, if any (counted as an open); 0
  // when it is to go ahead.
  int openFault(const std::string& path);
  // The fault of the next rename or erase (counted), 0 when none.
  int renameFault(const std::string& from);
  int eraseFault(const std::string& path);
  // lastError() tells this fault from now on (0: the real platform's error).
  void reportFault(int fault) {
    ownError_ = fault;
    useOwnError_ = fault != 0;
  }

 private:
  int ownError_ = 0;
  bool useOwnError_ = false;
};

class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& p) : previous_(setPlatform(&p)) {}
  ~ScopedPlatform() { setPlatform(previous_); }

 private:
  Platform* previous_;
};

}  // namespace korvane::test
