// A list archive unpacked and a nodediff applied by a whole -p run, with
// every file operation of the run failing once, and with the user break set
// at every one: whatever ended the run, no quarantine and no work file is
// left, the list directory holds one whole generation, and the next run
// reaches the list of day 163.
#include <gtest/gtest.h>

#include <iostream>

#include "common/path.h"
#include "hardening/hardening_support.h"

namespace korvane::test {
namespace {

// One directory tree with a configuration, the list of day 135, an archive with day 142 and a
// nodediff of day 163. The constructor saves the tree, then makes one run without faults; its
// operation log tells the test which operations to disturb. Call restore() before a disturbed run,
// then check(), then checkRecovery(), which works on what that run left.
class UnpackScenario {
 public:
  UnpackScenario() {
    const std::string root = dir_.path();
    fs::copy_file(std::string(KORVANE_SOURCE_DIR) + "/examples/archivers.cfg", dir_.file("archivers.cfg"));
    dir_.write("KORVANE.CFG", "statuslog " + root + "/korvane.log\n"
                              "CompressCfg " + root + "/archivers.cfg\n"
                              "dial\n  -  /\nend\n"
                              "Version7 " + root + "/db NODEX\n"
                              "  NodeList " + root + "/nl/tqwnet.???\n"
                              "  NodeDiff " + root + "/in/tqwdiff.???\n"
                              "  ArcList " + root + "/arc/tqwnet.??? 2\n");
    // The expected content by day, unpacked here with unzip, so that check() compares against
    // bytes that did not pass through the program under test.
    generations_[135] = member("tqwnet.z35", "tqwnet.135");
    generations_[142] = member("tqwnet.z42", "tqwnet.142");
    generations_[163] = member("tqwnet.z63", "tqwnet.163");
    dir_.write("nl/tqwnet.135", generations_[135]);
    setMTime(dir_.file("nl/tqwnet.135"), noonOfDay(2026, 135));
    dir_.copyFixture("tqwnet/zip/tqwnet.z42", "arc/tqwnet.z42");
    setMTime(dir_.file("arc/tqwnet.z42"), noonOfDay(2026, 142));
    dir_.copyFixture("tqwnet/chain-a/tqwdiff.163", "in/tqwdiff.163");
    setMTime(dir_.file("in/tqwdiff.163"), noonOfDay(2026, 163));
    // Saved before the clean run, because that run changes the tree: afterwards day 163 is the one
    // list in nl.
    before_.save(root);

    FaultPlatform counting = platformAt();
    clean_.attach(counting);
    InProcessRun clean = runInProcess({configArg(), "-p"}, counting);
    EXPECT_EQ(clean.status, 100) << clean.console;
    EXPECT_EQ(readTree(dir_.file("nl")), (Tree{{"tqwnet.163", generations_[163]}}));
  }

  // A new platform for every run, so that operation numbers start again at 1 and match those of
  // the clean run. The clock stands at day 164 of 2026, one day after the newest list.
  FaultPlatform platformAt() const {
    FaultPlatform p;
    p.fakeSync = true;
    p.pinnedNow = noonOfDay(2026, 164);
    return p;
  }
  std::string configArg() const { return "-c" + dir_.file("KORVANE.CFG"); }
  const OperationLog& clean() const { return clean_; }
  void restore() const { before_.restore(); }

  // What any run leaves: no quarantine, one whole generation of a day the
  // run can reach (and a work file only when its erase was the fault).
  void check(const InProcessRun& run, const std::string& erased) const {
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      // rfind with position 0 tests for a prefix: it gives 0 when the name starts with .krvn, and
      // something else otherwise.
      EXPECT_NE(e.path().filename().string().rfind(".krvn", 0), 0u) << "left: " << e.path();
    }
    std::vector<std::string> lists;
    for (const auto& [name, content] : readTree(dir_.file("nl"))) {
      // An empty name matches no file, so nothing is excused unless an erase was the fault.
      if (name == erased) continue;
      lists.push_back(name);
      // The day starts after the seven characters of "tqwnet.", so tqwnet.142 gives 142. A name
      // without digits there gives 0, which is no known generation.
      const int day = std::atoi(name.c_str() + 7);
      EXPECT_TRUE(generations_.count(day) && generations_.at(day) == content) << name << " is not whole";
    }
    EXPECT_EQ(lists.size(), 1u) << ::testing::PrintToString(lists) << "\n" << run.console;
    EXPECT_TRUE(statusLogIsWhole(readFileOrEmpty(dir_.file("korvane.log"))));
  }

  // Runs without faults on the tree as it stands, with no restore before it, and must still end
  // with 100 and the list of day 163. The file whose erase had failed is left out of the
  // comparison.
  void checkRecovery(const std::string& erased) const {
    FaultPlatform next = platformAt();
    InProcessRun run = runInProcess({configArg(), "-p"}, next);
    EXPECT_EQ(run.status, 100) << run.console;
    Tree nl = readTree(dir_.file("nl"));
    nl.erase(erased);
    EXPECT_TRUE(nl == (Tree{{"tqwnet.163", generations_.at(163)}})) << "the next run did not reach day 163";
  }

 private:
  static std::string member(const std::string& archive, const std::string& name) {
    ScratchDir work;
    const std::string command = "cd " + work.path() + " && unzip -qq " +
                                fixturePath("tqwnet/zip/" + archive) + " " + name;
    EXPECT_EQ(std::system(command.c_str()), 0);
    return work.read(name);
  }

  ScratchDir dir_;
  SavedTree before_;
  OperationLog clean_;
  std::map<int, std::string> generations_;
};

const std::vector<std::string> kKinds = {"open", "read", "write", "close", "rename", "erase", "sync"};

TEST(UnpackFaults, EveryOperationFailsOnceAndEveryOneIsABreak) {
  NEEDS_REAL_FIXTURES();
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is needed";
  UnpackScenario s;
  int faults = 0, breaks = 0;
  for (const std::string& kind : kKinds) {
    for (int n = 1; n <= s.clean().count(kind); ++n) {
      const Operation& op = *s.clean().find(kind, n);
      // Only a failed erase can leave its own file behind. For the other kinds the name stays
      // empty and check() accepts no extra file.
      const std::string erased = kind == "erase" ? fileNamePart(op.path) : "";
      {
        SCOPED_TRACE(kind + " " + std::to_string(n) + " of " + op.path + " fails");
        s.restore();
        FaultPlatform p = s.platformAt();
        failAt(p, kind, n);
        InProcessRun run = runInProcess({s.configArg(), "-p"}, p);
        ++faults;
        s.check(run, erased);
        s.checkRecovery(erased);
      }
      {
        SCOPED_TRACE("break at " + kind + " " + std::to_string(n) + " of " + op.path);
        s.restore();
        FaultPlatform p = s.platformAt();
        p.onOperation = [kind, n](const char* k, int number, const std::string&) {
          if (kind == k && number == n) runState().userBreak = true;
        };
        InProcessRun run = runInProcess({s.configArg(), "-p"}, p);
        ++breaks;
        // Both endings are right: a break set after the last place that looks at the flag no
        // longer stops the run, which then ends with 100.
        EXPECT_TRUE(run.status == 11 || run.status == 100) << run.console;
        if (run.status == 11) {
          EXPECT_TRUE(endsWith(run.console, "\n!!! User Break !!!\n\nTerminating with Errorlevel 11.\n"));
        }
        s.check(run, "");
        s.checkRecovery("");
      }
      // Stops at the first operation with a failure, so that one fault is not reported again for
      // the operations after it.
      if (::testing::Test::HasFailure()) {
        std::cout << "stopped at " << kind << " " << n << "\n";
        return;
      }
    }
  }
  std::cout << "unpack and nodediff: " << faults << " faults, " << breaks << " breaks\n";
}

}  // namespace
}  // namespace korvane::test
