// The compilation scenario of the fault and break tests: the tqwNet list
// of day 2 compiled as generation 121 under killafter, then the FidoNet list
// of day 122 arrives; the tree just before the run under test is kept so
// that every faulted run starts from it, with the database before and after
// a clean run to compare with.
#pragma once

#include <algorithm>
#include <functional>
#include <set>

#include "common/path.h"
#include "hardening/hardening_support.h"

namespace korvane::test {

inline std::string configText(const std::string& root, bool fileMode) {
  std::string c;
  c += "statuslog " + root + "/korvane.log\n";
  c += "tmppath " + root + "/tmp\n";
  c += "killafter\n";
  if (fileMode) c += "FileMode\n";
  c += "dial\n  -  /\nend\n";
  c += "Version7 " + root + "/db NODEX SYSOP\n";
  c += "  FidoUserLst " + root + "/db/USERS.LST\n";
  c += "  SysOpLst\n";
  c += "  NodeList " + root + "/nl/NODELIST.???\n";
  return c;
}

inline const std::set<std::string> kDatabaseFiles = {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX", "USERS.LST"};

struct Outcome {
  int status;
  std::string message;  // must be on the console; empty: none to check
};

// The tqwNet list of day 2 compiled as generation 121, then the FidoNet
// list of day 122 arrives. `before` is the tree just before the run under
// test; `oldDb` and `newDb` the database before and after a clean run.
class CompileScenario {
 public:
  // newList: the contents of the second generation; the real list when
  // empty. wholeNewList: false for a list that a clean run cannot compile.
  explicit CompileScenario(bool fileMode, const std::string& newList = "", bool wholeNewList = true)
      : fileMode_(fileMode) {
    root_ = dir_.path();
    dir_.write("KORVANE.CFG", configText(root_, fileMode));
    setMTime(dir_.file("KORVANE.CFG"), noonOfDay(2026, 100));
    dir_.copyFixture("tqwnet/chain-a/tqwnet.002", "nl/NODELIST.121");
    setMTime(dir_.file("nl/NODELIST.121"), noonOfDay(2026, 121));
    FaultPlatform clock = platformAt();
    InProcessRun first = runInProcess({configArg()}, clock);
    EXPECT_EQ(first.status, 0) << first.console;
    oldDb_ = readTree(dir_.file("db"));
    if (newList.empty()) {
      dir_.copyFixture("fidonet/NODELIST.122", "nl/NODELIST.122");
    } else {
      dir_.write("nl/NODELIST.122", newList);
    }
    setMTime(dir_.file("nl/NODELIST.122"), noonOfDay(2026, 122));
    before_.save(root_);

    FaultPlatform counting = platformAt();
    cleanLog_.attach(counting);
    InProcessRun clean = runInProcess({configArg()}, counting);
    newDb_ = readTree(dir_.file("db"));
    if (!wholeNewList) return;
    EXPECT_EQ(clean.status, 0) << clean.console;
    EXPECT_EQ(newDb_.size(), kDatabaseFiles.size());
    for (const auto& [name, content] : newDb_) EXPECT_NE(content, oldDb_[name]) << name;
  }

  FaultPlatform platformAt() const {
    FaultPlatform p;
    p.fakeSync = true;
    p.pinnedNow = noonOfDay(2026, 130);
    return p;
  }
  std::string configArg() const { return "-c" + dir_.file("KORVANE.CFG"); }
  const OperationLog& cleanLog() const { return cleanLog_; }
  std::string dbFile(const std::string& name) const { return dir_.file("db/" + name); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const Tree& newDb() const { return newDb_; }
  const Tree& oldDb() const { return oldDb_; }
  void restore() const { before_.restore(); }

  // The outcomes documented for a failure of this operation.
  // `err`: the errno the fault gave, which messages about a file that could
  // not be opened, created, erased or renamed show as their reason.
  std::vector<Outcome> documented(const Operation& op, int err) const {
    const std::string name = fileNamePart(op.path);
    const std::string& k = op.kind;
    auto quoted = [&](const std::string& before, const std::string& after) {
      return before + "\"" + op.path + "\"" + after;
    };
    const std::string reason = " (" + failureReason(err) + ")";
    auto cannotRename = [&] {
      const bool toT = endsWith(name, ".DA$") || name == "USERS.LS$";
      std::string to = op.path.substr(0, op.path.size() - 1) + (toT ? "T" : "X");
      return "Cannot rename \"" + op.path + "\" to \"" + to + "\"" + reason + "\n";
    };
    std::vector<Outcome> ok = {{0, ""}};
    const Outcome cannotRead = {2, quoted("Cannot read ", "\n")};
    if (name == "KORVANE.CFG") {
      if (k == "open" || k == "read") return {{5, quoted("Cannot open configuration file ", reason + "\n")}};
      return ok;
    }
    if (name == "korvane.log") {
      if (k == "open") return {{2, quoted("\nError opening ", " !" + reason + "\n\n")}};
      return ok;  // write errors on the status log are ignored
    }
    // A state that cannot be saved, or an old list that cannot be pruned,
    // leaves the new database in place and something undone.
    if (name == "KORVANE.Dat") {
      if (k == "open") return {{0, ""}, {14, quoted("Cannot save data to ", reason + "\n")}};
      if (k == "read") return ok;  // the lists not read start afresh
      if (k == "write" || k == "close") return {{0, ""}, {14, quoted("Error writing ", "\n")}};
    }
    if (name == "NODELIST.121") {
      if (k == "erase") return {{14, quoted("Cannot erase ", reason + "\n")}};
      return ok;
    }
    if (name == "NODELIST.122") {
      // While the new list proves itself against the one in use, a list it
      // cannot read is refused and the list in use stays.
      const Outcome refused = {10, quoted("Could not read Nodelist File ", "\nNew list ")};
      if (k == "open") return {{13, quoted("Could not open Nodelist File ", reason + "\n")}, refused};
      if (k == "read") return {{13, quoted("Could not read Nodelist File ", "\n")}, refused};
      return ok;
    }
    if (name == "NODEX.DA$") {
      if (k == "open") return {{0, ""}, {12, cannotRename()}};  // retried; the flush
      if (k == "write") return {{4, "\n\nDisk Full writing nodelist files !\n\n"}, {4, "Disk Full\n"}};
      // Its close after the moves is not checked: it was on the disk before.
      if (k == "close") return {{4, "Disk Full\n"}, {12, cannotRename()}, {0, ""}};
      if (k == "sync") return {{12, cannotRename()}};
      return ok;  // the rename is retried
    }
    if (name == "NODEX.ND$" || name == "SYSOP.ND$") {
      const std::string aborted = "Processing of \"" + dir_.file("db/NODEX") + "\" aborted\n\n";
      if (k == "open") {
        return {{2, quoted("Cannot open ", reason + "\n")}, {2, aborted}, {12, cannotRename()}};
      }
      if (k == "read") return {cannotRead};
      if (k == "write") {
        return {{4, quoted("\nDisk Full writing ", "\n\n")}, {4, quoted("\nDisk Full building ", "\n\n")}};
      }
      if (k == "close") {
        return {{4, quoted("\nDisk Full building ", "\n\n")}, {12, cannotRename()}, {0, ""}};
      }
      if (k == "sync") return {{12, cannotRename()}};
      return ok;
    }
    if (name == "NODEX.DAT") {
      // Opened only to see whether another run holds it: a file that cannot
      // be looked at is held by no run.
      return ok;
    }
    if (name == "NODEX.NDX" || name == "SYSOP.NDX") {
      // The old index goes before the new database takes its place; the
      // erase is retried.
      if (k == "erase") return {{0, ""}, {12, quoted("Cannot erase ", reason + "\n")}};
      return ok;
    }
    if (name == "USERS.LS$") {
      if (k == "open") return {{2, quoted("Cannot open ", reason + "\n")}, {12, cannotRename()}};
      if (k == "write") return {{4, "\nDisk Full writing sysop name index !\n\n"}};
      if (k == "close") {
        return {{4, "\nDisk Full writing sysop name index !\n\n"}, {12, cannotRename()}, {0, ""}};
      }
      if (k == "sync") return {{12, cannotRename()}};
      return ok;  // the rename is retried
    }
    if (name == "NodexNdx.$$$" || name == "SysOpLst.$$$") {
      if (k == "open") {
        return {{2, quoted("Error opening ", reason + "\n")}, {2, quoted("Cannot open ", reason + "\n")},
                {2, quoted("Cannot open outfile ", reason + "\n")}};
      }
      if (k == "read") return {cannotRead};
      if (k == "write" || k == "close") {
        return {{4, "\n\nDisk Full writing nodelist files !\n\n"},
                {4, "\nDisk Full writing SysOpLst.$$$\n\n"},
                {4, quoted("\nDisk full writing ", "\n\n")},
                {0, ""}};  // closing a file that was only read
      }
      return ok;
    }
    if (name == "NODEXNDX.$$1") {
      if (k == "open") return {{2, quoted("Cannot open ", reason + "\n")}};
      if (k == "read") return {cannotRead};
      if (k == "write" || k == "close") return {{4, quoted("\nDisk Full writing ", "\n\n")}, {0, ""}};
      return ok;
    }
    if (name == "SYSOPNDX.$$$") {
      if (k == "open") return {{2, quoted("Cannot open ", reason + "\n")}};
      if (k == "read") return {cannotRead};
      if (k == "write" || k == "close") return {{4, "\nDisk Full writing sysop name index !\n\n"}, {0, ""}};
      return ok;
    }
    if (name.rfind("NDXTMP", 0) == 0) {
      if (k == "open") return {{2, quoted("Cannot open ", reason + "\n")}};
      if (k == "read") return {cannotRead};
      if (k == "write" || k == "close") return {{4, "\nDisk Full building V7 Index\n\n"}, {0, ""}};
      return ok;
    }
    if (name.rfind("SORT0", 0) == 0) {
      // Initial runs; as inputs of a merge a run that cannot be opened
      // makes the merge use fewer ways, or, below two, errorlevel 7.
      if (k == "open") {
        return {{2, quoted("Cannot open ", reason + "\n")}, {7, "\nError: Out Of Memory !\n"}, {0, ""}};
      }
      if (k == "read") return {cannotRead};
      if (k == "write" || k == "close") return {{4, quoted("\nDisk full writing ", "\n\n")}, {0, ""}};
      return ok;
    }
    if (name.rfind("SORT", 0) == 0) {  // merge output
      if (k == "open") return {{7, "\nError: Out Of Memory !\n"}};
      if (k == "write" || k == "close") return {{4, "\nDisk Full while merging !\n\n"}};
      if (k == "rename") {
        return {{4, "Cannot rename \"" + op.path + "\" to \"" + directoryPart(op.path) +
                        "SysOpLst.$$$\"" + reason + "\n"}};
      }
      return ok;
    }
    ADD_FAILURE() << "no documented outcome for " << k << " of " << op.path;
    return {};
  }

  // Checks one faulted run (the operation `op` of the clean run failed, or
  // with sticky faults every operation of its kind from there on).
  void check(const Operation& op, int err, const InProcessRun& run, bool exactOutcome) const {
    SCOPED_TRACE(op.kind + " " + std::to_string(op.number) + " of " + op.path);
    if (exactOutcome) {
      bool matched = false;
      const std::string console = withoutRunDirectories(run.console);
      for (const Outcome& o : documented(op, err)) {
        matched = matched ||
                  (run.status == o.status && contains(console, withoutRunDirectories(o.message)));
      }
      EXPECT_TRUE(matched) << "status " << run.status << ", console:\n" << run.console;
    } else {
      static const std::set<int> documentedLevels = {0, 2, 4, 7, 10, 12, 13, 14};
      EXPECT_TRUE(documentedLevels.count(run.status)) << run.status << "\n" << run.console;
    }
    const bool phaseOne = run.status == 5 || (run.status == 2 && op.path == dir_.file("korvane.log"));
    if (!phaseOne) {
      EXPECT_TRUE(endsWith(run.console, "\nTerminating with Errorlevel " +
                                            std::to_string(run.status) + ".\n"))
          << run.console;
    }
    if (run.status == 4) {
      EXPECT_TRUE(contains(run.console, "\nError: Disk Full !\n"));
    }
    EXPECT_TRUE(statusLogIsWhole(dir_.read("korvane.log")));

    // The database, the user list with it: the new one after an absorbed
    // fault or one that left only the state or the pruning undone, else
    // the old one byte for byte.
    Tree db = readTree(dir_.file("db"));
    const bool compiled = run.status == 0 || run.status == 14;
    for (const std::string& f : kDatabaseFiles) {
      const Tree& expected = compiled ? newDb_ : oldDb_;
      EXPECT_TRUE(db[f] == expected.at(f)) << f << " is not the "
                                           << (compiled ? "new" : "previous") << " generation";
    }
    for (const auto& [name, content] : db) {
      if (kDatabaseFiles.count(name)) continue;
      // A database that could not be given its final names stays as it is.
      EXPECT_TRUE(run.status == 12 && (endsWith(name, ".DA$") || endsWith(name, ".ND$") ||
                                       endsWith(name, ".LS$")))
          << "left in the database directory: " << name;
    }
    // The run's own temporary directory went with everything in it.
    EXPECT_TRUE(nothingLeftIn(dir_.file("tmp")));
  }

  // The next normal run ends with the new database; it has nothing new to
  // do only when the faulted run completed.
  void checkRecovery(int faultedStatus) const {
    FaultPlatform clean = platformAt();
    const std::set<std::string> tmpBefore = entriesOf(dir_.file("tmp"));
    InProcessRun next = runInProcess({configArg()}, clean);
    if (faultedStatus == 0 || faultedStatus == 14) {
      EXPECT_TRUE(next.status == 0 || next.status == 100) << next.console;
    } else {
      EXPECT_EQ(next.status, 0) << next.console;
    }
    EXPECT_TRUE(readTree(dir_.file("db")) == newDb_) << "the next run did not recover";
    // A run stopped without its end leaves its temporary directory; the
    // next run that compiles removes it with its own.
    if (next.status == 0) {
      EXPECT_TRUE(nothingLeftIn(dir_.file("tmp"))) << "the next run left temporary files";
    } else {
      EXPECT_TRUE(entriesOf(dir_.file("tmp")) == tmpBefore) << "the next run left temporary files";
    }
  }

  // Runs every fault point of the clean run; returns how many.
  int runAllFaults(const std::vector<int>& errnos, bool sticky, const std::vector<std::string>& kinds) {
    int covered = 0;
    for (const std::string& kind : kinds) {
      const int count = cleanLog_.count(kind);
      for (int n = 1; n <= count; ++n) {
        for (int err : errnos) {
          restore();
          FaultPlatform faults = platformAt();
          faults.failErrno = err;
          faults.sticky = sticky;
          failAt(faults, kind, n);
          InProcessRun run = runInProcess({configArg()}, faults);
          const Operation& op = *cleanLog_.find(kind, n);
          check(op, err, run, !sticky);
          SCOPED_TRACE("the run after " + kind + " " + std::to_string(n) + " of " + op.path);
          checkRecovery(run.status);
          ++covered;
          if (::testing::Test::HasFailure() && !std::getenv("HARDENING_ALL")) return covered;
        }
      }
    }
    return covered;
  }

 private:
  bool fileMode_;
  ScratchDir dir_;
  std::string root_;
  SavedTree before_;
  Tree oldDb_, newDb_;
  OperationLog cleanLog_;
};

// Runs the scenario's run with the given faults.
inline InProcessRun runWith(CompileScenario& s, const std::function<void(FaultPlatform&)>& setUp) {
  s.restore();
  FaultPlatform faults = s.platformAt();
  setUp(faults);
  return runInProcess({s.configArg()}, faults);
}

}  // namespace korvane::test
