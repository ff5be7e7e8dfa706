// The program killed at every point of a run: a child process runs the
// whole program in-process and ends abruptly (as by SIGKILL: no run-ending
// routine, nothing buffered reaches its file) just before its Nth
// operation on the file system. What it leaves must never pass for more
// than it is: the database is the old or the new generation, every list
// generation is whole, the state file is the old one, the new one or
// empty, and the next normal run ends with the right result.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>

#include "hardening/compile_scenario.h"

namespace korvane::test {
namespace {

constexpr int kKilled = 99;

// Runs the program in a child that ends at once before its nth counted
// operation; returns the child's exit status (kKilled when it got there).
int runKilledBefore(std::size_t n, const std::vector<std::string>& args, FaultPlatform platform) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    std::size_t seen = 0;
    platform.onOperation = [&](const char*, int, const std::string&) {
      if (seen++ == n) _exit(kKilled);
    };
    InProcessRun run = runInProcess(args, platform);
    _exit(run.status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Crash, AtEveryPointOfACompilation) {
  NEEDS_REAL_FIXTURES();
  for (bool fileMode : {false, true}) {
    CompileScenario s(fileMode);
    const auto& ops = s.cleanLog().operations;
    s.restore();
    const std::string oldState = readFile(s.file("KORVANE.Dat"));
    // The state file a whole run writes.
    s.restore();
    ASSERT_EQ(runKilledBefore(ops.size(), {s.configArg()}, s.platformAt()), 0);
    const std::string newState = readFile(s.file("KORVANE.Dat"));
    int points = 0, withoutIndex = 0;
    for (std::size_t n = 0; n <= ops.size(); ++n) {
      SCOPED_TRACE("killed before operation " + std::to_string(n) +
                   (n < ops.size() ? " (" + ops[n].kind + " of " + ops[n].path + ")" : ""));
      s.restore();
      int status = runKilledBefore(n, {s.configArg()}, s.platformAt());
      ++points;
      EXPECT_TRUE(n == ops.size() ? status == 0 : status == kKilled) << status;
      // Each file is one generation whole, the user list included; with an
      // address index in place the database is one generation, else readers
      // refuse it.
      Tree db = readTree(s.file("db"));
      for (const char* f : {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX", "USERS.LST"}) {
        const bool mayBeMissing = std::string(f) != "NODEX.DAT" && std::string(f) != "USERS.LST";
        if (mayBeMissing && !db.count(f)) continue;
        EXPECT_TRUE(db[f] == s.oldDb().at(f) || db[f] == s.newDb().at(f)) << f << " is torn";
      }
      if (db.count("NODEX.NDX")) {
        const Tree& generation = db["NODEX.NDX"] == s.oldDb().at("NODEX.NDX") ? s.oldDb() : s.newDb();
        for (const char* f : {"NODEX.DAT", "SYSOP.NDX"}) {
          EXPECT_TRUE(db.count(f) && db[f] == generation.at(f)) << "the database mixes two generations";
        }
      } else {
        ++withoutIndex;
      }
      std::string state = readFile(s.file("KORVANE.Dat"));
      EXPECT_TRUE(state == oldState || state == newState || state.empty()) << "state file torn";
      EXPECT_TRUE(statusLogIsWhole(readFile(s.file("korvane.log"))));
      // With the new state saved the next run has nothing new to do.
      s.checkRecovery(state == newState ? 0 : 1);
      if (::testing::Test::HasFailure()) break;
    }
    std::cout << "crash, " << (fileMode ? "file" : "memory") << " mode compilation: " << points
              << " points, " << withoutIndex << " of them leaving no address index\n";
  }
}

TEST(Crash, AtEveryPointOfTheNodediffChain) {
  NEEDS_REAL_FIXTURES();
  ScratchDir dir;
  const std::string root = dir.path();
  setUpChainA(dir);
  const std::vector<int>& days = kChainADays;
  auto diffName = chainADiffName;
  SavedTree before;
  before.save(root);
  FaultPlatform clock;
  clock.pinnedNow = noonOfDay(2026, 240);
  clock.fakeSync = true;
  const std::string cfg = "-c" + dir.file("KORVANE.CFG");

  // Every generation of the chain, from a clean run that keeps a copy of
  // each new list as it gets its name.
  std::map<int, std::string> generations{{2, dir.read("nl/tqwnet.002")}};
  OperationLog clean;
  {
    FaultPlatform counting = clock;
    clean.attach(counting);
    ASSERT_EQ(runInProcess({cfg, "-p"}, counting).status, 100);
  }
  before.restore();
  {
    FaultPlatform keeping = clock;
    keeping.onOperation = [&](const char* kind, int, const std::string& path) {
      // The old list is erased just after the new one got its name.
      if (std::string(kind) != "erase" || fileNamePart(path).rfind("tqwnet.", 0) != 0) return;
      for (int day : days) {
        char name[32];
        std::snprintf(name, sizeof name, "nl/tqwnet.%03d", day);
        if (!generations.count(day) && fileExists(dir.file(name))) generations[day] = dir.read(name);
      }
    };
    ASSERT_EQ(runInProcess({cfg, "-p"}, keeping).status, 100);
  }
  ASSERT_EQ(generations.size(), days.size() + 1);
  const std::string expected = readFile(fixturePath("tqwnet/chain-a/expected.tqwnet.233"));
  ASSERT_EQ(generations[233], expected);

  const auto& ops = clean.operations;
  int points = 0;
  for (std::size_t n = 0; n <= ops.size(); ++n) {
    SCOPED_TRACE("killed before operation " + std::to_string(n) +
                 (n < ops.size() ? " (" + ops[n].kind + " of " + ops[n].path + ")" : ""));
    before.restore();
    int status = runKilledBefore(n, {cfg, "-p"}, clock);
    ++points;
    EXPECT_TRUE(n == ops.size() ? status == 100 : status == kKilled) << status;
    Tree nl = readTree(dir.file("nl"));
    int newest = -1;
    for (const auto& [name, content] : nl) {
      if (name.rfind("tqwnet.", 0) != 0 || name == "tqwnet.$$$") continue;
      int day = std::atoi(name.c_str() + 7);
      EXPECT_TRUE(generations.count(day) && generations[day] == content) << name << " is torn";
      newest = std::max(newest, day);
    }
    EXPECT_GE(newest, 2) << "no list generation left";
    for (int day : days) {
      if (day > newest) {
        EXPECT_TRUE(nl.count(diffName(day))) << diffName(day) << " was lost";
      }
    }
    EXPECT_TRUE(statusLogIsWhole(readFileOrEmpty(dir.file("korvane.log"))));
    EXPECT_EQ(runInProcess({cfg, "-p"}, clock).status, 100);
    Tree after = readTree(dir.file("nl"));
    after.erase("tqwnet.$$$");  // a work file of the killed run stays until the next nodediff
    EXPECT_TRUE(after == (Tree{{"tqwnet.233", expected}})) << "the next run did not reach day 233";
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "crash, nodediff chain: " << points << " points\n";
}

}  // namespace
}  // namespace korvane::test
