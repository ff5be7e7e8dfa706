// Shared helpers of the test programs: scratch directories, the real
// fixtures, captured console output and a fault-injecting platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/platform.h"
#include "run/run_state.h"

namespace korvane::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Names of the regular files in the directory (or a subdirectory), sorted.
  std::vector<std::string> list(const std::string& subdir = "") const;
  // Copies a fixture (path below ../shared/fixtures) into the directory.
  std::string copyFixture(const std::string& fixture, const std::string& name) const;

 private:
  std::string path_;
};

// Absolute path of a real fixture, e.g. fixturePath("fidonet/NODELIST.122").
std::string fixturePath(const std::string& relative);
std::string readFile(const std::string& path);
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

// Runs fn; returns the errorlevel of an end-the-run, or -1 when fn returned.
int endsRunWith(const std::function<void()>& fn);

// A platform that forwards to the real one except where a test asks for a
// fault or a pinned clock. Install it with ScopedPlatform.
class FaultPlatform : public PlatformWrapper {
 public:
  FaultPlatform();

  // Pinned clock: now() returns this value (0: the real clock).
  uint32_t pinnedNow = 0;
  // Counts of the operations seen so far.
  int writes = 0, opens = 0, renames = 0, closes = 0, sleeps = 0, spawns = 0;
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

  std::unique_ptr<File> open(const std::string& path, Access access, Share share,
                             OpenOptions options = {}) override;
  int lastError() const override;
  bool rename(const std::string& from, const std::string& to) override;
  bool erase(const std::string& path) override;
  bool syncDirectory(const std::string& path) override;
  uint32_t now() override;
  void sleepSeconds(unsigned seconds) override;
  ProcessResult spawn(const std::vector<std::string>& argv) override;

  bool shouldFailRead(const std::string& path);
  bool shouldFailWrite(const std::string& path);
  bool shouldFailClose(const std::string& path = "");
  bool shouldFailSync(const std::string& path);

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
