// The real tqwNet chain (the list of day 2 and twelve nodediffs up to day
// 233) applied by a whole -p run, once per open, write, close, rename,
// erase and sync the run performs, that one operation failing. After each
// run: the documented message and errorlevel, exactly one list generation
// that is byte for byte the one a clean application gives for its day, the
// nodediffs not yet applied still there, no partial new list, whole
// status-log lines, and a next run that reaches the list of day 233.
#include <gtest/gtest.h>

#include <cerrno>

#include <iostream>
#include <map>

#include "common/path.h"
#include "hardening/hardening_support.h"
#include "maint/nodediff.h"

namespace korvane::test {
namespace {

const std::vector<int>& kDiffDays = kChainADays;
std::string diffName(int day) { return chainADiffName(day); }
std::string listName(int day) {
  char name[24];
  std::snprintf(name, sizeof name, "tqwnet.%03d", day);
  return name;
}

struct Outcome {
  int status;
  std::string message;
};

class NodediffScenario {
 public:
  NodediffScenario() {
    root_ = dir_.path();
    setUpChainA(dir_);
    before_.save(root_);
    generations_[2] = dir_.read("nl/tqwnet.002");
    expectedLast_ = readFile(fixturePath("tqwnet/chain-a/expected.tqwnet.233"));
    makeGenerations();

    FaultPlatform counting = platformAt();
    cleanLog_.attach(counting);
    InProcessRun clean = runInProcess({configArg(), "-p"}, counting);
    EXPECT_EQ(clean.status, 100) << clean.console;
    EXPECT_EQ(readTree(dir_.file("nl")), (Tree{{"tqwnet.233", expectedLast_}}));
  }

  FaultPlatform platformAt() const {
    FaultPlatform p;
    p.fakeSync = true;
    p.pinnedNow = noonOfDay(2026, 240);
    return p;
  }
  std::string configArg() const { return "-c" + dir_.file("KORVANE.CFG"); }
  const OperationLog& cleanLog() const { return cleanLog_; }
  void restore() const { before_.restore(); }

  // `err`: the errno the fault gave, which messages about a file that could
  // not be opened, created, erased or renamed show as their reason.
  std::vector<Outcome> documented(const Operation& op, int err) const {
    const std::string name = fileNamePart(op.path);
    const std::string& k = op.kind;
    auto quoted = [&](const std::string& before, const std::string& after) {
      return before + "\"" + op.path + "\"" + after;
    };
    const std::string reason = " (" + failureReason(err) + ")";
    const std::vector<Outcome> ok = {{100, ""}};
    if (name == "KORVANE.CFG") {
      if (k == "open" || k == "read") return {{5, quoted("Cannot open configuration file ", reason + "\n")}};
      return ok;
    }
    if (name == "korvane.log") {
      if (k == "open") return {{2, quoted("\nError opening ", " !" + reason + "\n\n")}};
      return ok;
    }
    if (name == "KORVANE.Dat") {
      if (k == "open") return {{100, ""}, {14, quoted("Cannot save data to ", reason + "\n")}};
      if (k == "write" || k == "close") return {{100, ""}, {14, quoted("Error writing ", "\n")}};
      return ok;
    }
    if (name == "tqwnet.$$$") {  // the new list while it is written
      // A new list that cannot be made is a write error only when the disk is full.
      if (k == "open" || k == "rename") {
        return {{err == ENOSPC ? 4 : 14, "Can't open \"" + dir_.file("nl/tqwnet.")}};
      }
      return {{4, "Disk Full\n"}};  // write, close, sync
    }
    if (name.rfind("tqwnet.", 0) == 0 || name.rfind("tqwdiff.", 0) == 0) {
      if (k == "open") return {{8, quoted("Error opening ", " !" + reason + "\n")}};
      if (k == "read") {
        // The first line of either file, or a line of the commands.
        return {{8, "Read Error on Old List file !\n"}, {8, "Read Error on Diff file !\n"},
                {8, "Read Error\n"}};
      }
      if (k == "erase") return {{14, quoted("Cannot erase ", reason + "\n")}};
      return ok;  // closing a file that was read
    }
    ADD_FAILURE() << "no documented outcome for " << k << " of " << op.path;
    return {};
  }

  // The list directory after any run: one generation, exactly as a clean
  // application makes it for its day (an older one only when its erase
  // failed), every nodediff newer than it, no work file (unless its erase
  // failed). Returns the day of the newest generation.
  int checkListDirectory(const std::string& erased) const {
    Tree nl = readTree(dir_.file("nl"));
    int newest = -1;
    for (const auto& [name, content] : nl) {
      if (name.rfind("tqwnet.", 0) != 0 || name == "tqwnet.$$$") continue;
      int day = std::atoi(name.c_str() + 7);
      EXPECT_TRUE(generations_.count(day) && generations_.at(day) == content)
          << name << " is not the list a clean application gives";
      EXPECT_TRUE(nodelistIsWhole(content)) << name;
      if (day > newest) newest = day;
    }
    EXPECT_GE(newest, 2) << "no list generation left";
    for (const auto& [name, content] : nl) {
      if (name == erased) continue;
      if (name.rfind("tqwnet.", 0) == 0) {
        EXPECT_EQ(name, listName(newest)) << "a second generation or a work file was left";
      } else {
        EXPECT_GT(std::atoi(name.c_str() + 8), newest) << "an applied nodediff was left: " << name;
      }
    }
    for (int day : kDiffDays) {
      if (day > newest) {
        EXPECT_TRUE(nl.count(diffName(day))) << diffName(day) << " was lost";
      }
    }
    return newest;
  }

  void check(const Operation& op, int err, const InProcessRun& run, bool exactOutcome) const {
    SCOPED_TRACE(op.kind + " " + std::to_string(op.number) + " of " + op.path);
    if (exactOutcome) {
      bool matched = false;
      for (const Outcome& o : documented(op, err)) {
        matched = matched || (run.status == o.status && contains(run.console, o.message));
      }
      EXPECT_TRUE(matched) << "status " << run.status << ", console:\n" << run.console;
    } else {
      EXPECT_TRUE(run.status == 100 || run.status == 4 || run.status == 2 || run.status == 8 ||
                  run.status == 14)
          << run.console;
    }
    // A write error says so: the disk was full, or the new list could not be made.
    if (run.status == 4) {
      EXPECT_TRUE(contains(run.console, "Disk Full\n") || contains(run.console, "Can't open \""))
          << run.console;
    }
    EXPECT_TRUE(statusLogIsWhole(readFileOrEmpty(dir_.file("korvane.log"))));
    checkListDirectory(op.kind == "erase" ? fileNamePart(op.path) : "");
  }

  // A file whose erase failed stays until the list is maintained again.
  void checkRecovery(const std::string& erased) const {
    FaultPlatform clean = platformAt();
    InProcessRun next = runInProcess({configArg(), "-p"}, clean);
    EXPECT_EQ(next.status, 100) << next.console;
    Tree nl = readTree(dir_.file("nl"));
    nl.erase(erased);
    EXPECT_TRUE(nl == (Tree{{"tqwnet.233", expectedLast_}})) << "the next run did not reach day 233";
  }

  int runAllFaults(const std::vector<int>& errnos, bool sticky, const std::vector<std::string>& kinds) {
    int covered = 0;
    for (const std::string& kind : kinds) {
      for (int n = 1; n <= cleanLog_.count(kind); ++n) {
        for (int err : errnos) {
          restore();
          FaultPlatform faults = platformAt();
          faults.failErrno = err;
          faults.sticky = sticky;
          failAt(faults, kind, n);
          InProcessRun run = runInProcess({configArg(), "-p"}, faults);
          const Operation& op = *cleanLog_.find(kind, n);
          check(op, err, run, !sticky);
          SCOPED_TRACE("the run after " + kind + " " + std::to_string(n) + " of " + op.path);
          checkRecovery(kind == "erase" ? fileNamePart(op.path) : "");
          ++covered;
          if (::testing::Test::HasFailure() && !std::getenv("HARDENING_ALL")) return covered;
        }
      }
    }
    return covered;
  }

  const std::map<int, std::string>& generations() const { return generations_; }
  std::string listFile(int day) const { return dir_.file("nl/" + listName(day)); }

 private:
  // Every generation of the chain, applied one nodediff at a time.
  void makeGenerations() {
    ScratchDir work;
    work.write("tqwnet.002", generations_[2]);
    int day = 2;
    FaultPlatform clock = platformAt();
    ScopedPlatform installed(clock);
    CapturedRun quiet;
    for (int next : kDiffDays) {
      work.copyFixture("tqwnet/chain-a/" + diffName(next), diffName(next));
      DiffJob job;
      job.listPattern = work.file("tqwnet.???");
      job.diffPattern = work.file("tqwdiff.???");
      job.oldDay = day;
      job.diffDay = next;
      ASSERT_EQ(valueOf(applyNodediff(job)), kDiffApplied) << quiet.console();
      day = next;
      generations_[day] = work.read(listName(day));
    }
    EXPECT_EQ(generations_[233], expectedLast_);
  }

  ScratchDir dir_;
  std::string root_;
  SavedTree before_;
  OperationLog cleanLog_;
  std::map<int, std::string> generations_;
  std::string expectedLast_;
};

// A new list reaches the disk before it gets its name, and the old list is
// erased only after that; a flush that fails keeps the old list.
TEST(NodediffFaults, NewListReachesTheDiskBeforeItsName) {
  NEEDS_REAL_FIXTURES();
  NodediffScenario s;
  const auto& ops = s.cleanLog().operations;
  int applied = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind != "rename") continue;
    ++applied;
    bool synced = false;
    for (std::size_t j = i; j-- > 0 && !(ops[j].kind == "open" && ops[j].path == ops[i].path);) {
      synced = synced || (ops[j].kind == "sync" && ops[j].path == ops[i].path);
    }
    EXPECT_TRUE(synced) << "renamed without a flush to disk: " << ops[i].path;
  }
  EXPECT_EQ(applied, 12);

  s.restore();
  FaultPlatform faults = s.platformAt();
  faults.failSyncAt = 1;
  faults.failErrno = EIO;
  InProcessRun run = runInProcess({s.configArg(), "-p"}, faults);
  EXPECT_EQ(run.status, 4) << run.console;
  EXPECT_TRUE(contains(run.console, "Disk Full\nErasing \"" + s.listFile(23) + "\"\n"));
  EXPECT_EQ(readFile(s.listFile(2)), s.generations().at(2));
  EXPECT_FALSE(fileExists(s.listFile(23)));
}

const std::vector<std::string> kAllKinds = {"open", "read", "write", "close", "rename", "erase", "sync"};

TEST(NodediffFaults, EveryOperationOfTheChainFailsOnce) {
  NEEDS_REAL_FIXTURES();
  NodediffScenario s;
  int covered = s.runAllFaults({ENOSPC, EIO, EACCES}, false, kAllKinds);
  std::cout << "nodediff chain: " << covered << " fault points (" << covered / 3
            << " operations x ENOSPC, EIO, EACCES)\n";
}

TEST(NodediffFaults, DiskStaysFullFromEveryWriteOn) {
  NEEDS_REAL_FIXTURES();
  NodediffScenario s;
  int covered = s.runAllFaults({ENOSPC}, true, {"write", "close"});
  std::cout << "nodediff chain, disk full from write or close N on: " << covered
            << " fault points\n";
}

}  // namespace
}  // namespace korvane::test
