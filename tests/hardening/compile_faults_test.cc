// A whole run that compiles a new nodelist generation over the database of
// the previous one, with killafter, once per open, write, close, rename,
// erase and sync it performs, that one operation failing. After each run:
// the documented message and errorlevel, the previous database byte for
// byte (or the new one when the fault was absorbed), no temporary file but
// those documented to stay, whole status-log lines, and a next normal run
// that ends with the new database.
#include <gtest/gtest.h>

#include <iostream>

#include "hardening/compile_scenario.h"

namespace korvane::test {
namespace {

// The index writer goes on when an index file cannot be created; the
// compilation must then not move a database without its index into place.
TEST(CompileFaults, IndexThatCannotBeCreatedKeepsThePreviousDatabase) {
  NEEDS_REAL_FIXTURES();
  for (bool fileMode : {false, true}) {
    for (const char* index : {"NODEX.ND$", "SYSOP.ND$"}) {
      SCOPED_TRACE(std::string(index) + (fileMode ? " file mode" : " memory mode"));
      CompileScenario s(fileMode);
      InProcessRun run = runWith(s, [&](FaultPlatform& f) { f.lockedPath = index; });
      EXPECT_EQ(run.status, 2) << run.console;
      EXPECT_TRUE(contains(run.console, "Processing of \"" + s.dbFile("NODEX") + "\" aborted\n\n"));
      for (const char* f : {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}) {
        EXPECT_TRUE(readFile(s.dbFile(f)) == s.oldDb().at(f)) << f;
      }
      EXPECT_FALSE(fileExists(s.dbFile("NODEX.DA$")));
      s.checkRecovery(run.status);
    }
  }
}

// A new file whose flush to disk fails must not replace the old one, and
// no new file may replace its old one before every new file is on disk.
TEST(CompileFaults, FailedFlushMovesNothing) {
  NEEDS_REAL_FIXTURES();
  for (int failing = 1; failing <= 3; ++failing) {
    CompileScenario s(false);
    InProcessRun run = runWith(s, [&](FaultPlatform& f) {
      f.failSyncAt = failing;
      f.failErrno = EIO;
    });
    EXPECT_EQ(run.status, 12) << run.console;
    EXPECT_TRUE(contains(run.console, "Cannot rename \""));
    for (const char* f : {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}) {
      EXPECT_TRUE(readFile(s.dbFile(f)) == s.oldDb().at(f)) << f << " after sync " << failing;
    }
    s.checkRecovery(run.status);
  }
}

// A database that could not be given its final names is compiled again by
// the next run, which otherwise would find nothing new.
TEST(CompileFaults, DatabaseThatWasNotMovedIsCompiledAgain) {
  NEEDS_REAL_FIXTURES();
  CompileScenario s(false);
  InProcessRun run = runWith(s, [](FaultPlatform& f) {
    f.failRenameAt = 1;
    f.sticky = true;
  });
  EXPECT_EQ(run.status, 12) << run.console;
  EXPECT_TRUE(contains(run.console, "Cannot rename \"" + s.dbFile("NODEX.DA$") + "\" to \"" +
                                        s.dbFile("NODEX.DAT") + "\" (No space left on device)\n"));
  EXPECT_TRUE(readFile(s.dbFile("NODEX.DAT")) == s.oldDb().at("NODEX.DAT"));
  s.checkRecovery(run.status);
}

// The number of the first operation of a kind on a file in the clean run.
int firstOn(const CompileScenario& s, const std::string& kind, const std::string& name) {
  for (const Operation& o : s.cleanLog().operations) {
    if (o.kind == kind && fileNamePart(o.path) == name) return o.number;
  }
  ADD_FAILURE() << "no " << kind << " of " << name;
  return 0;
}

// A read error in a level of the index writer used to end that level's
// input early: a short index passed for a whole one, with errorlevel 0.
TEST(CompileFaults, ReadErrorInAnIndexLevelIsNoShortIndex) {
  NEEDS_REAL_FIXTURES();
  CompileScenario s(true);
  for (const char* level : {"NODEXNDX.$$1", "NDXTMP00.$$$", "SYSOPNDX.$$$"}) {
    SCOPED_TRACE(level);
    int read = firstOn(s, "read", level);
    InProcessRun run = runWith(s, [&](FaultPlatform& f) { f.failReadAt = read; });
    EXPECT_EQ(run.status, 2) << run.console;
    EXPECT_TRUE(namesWorkFile(run.console, "Cannot read ", s.file("tmp"), level)) << run.console;
    EXPECT_TRUE(contains(run.console, "Processing of \"" + s.dbFile("NODEX") + "\" aborted\n\n"));
    for (const char* f : {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}) {
      EXPECT_TRUE(readFile(s.dbFile(f)) == s.oldDb().at(f)) << f;
    }
    s.checkRecovery(run.status);
  }
}

// The message of a sort run that cannot be read named a file through a
// reference into the run slots, which were released first.
TEST(CompileFaults, SortRunThatCannotBeReadIsNamed) {
  NEEDS_REAL_FIXTURES();
  CompileScenario s(true);
  for (const char* sortRun : {"SORT0000.$$$", "SORT0002.$$$"}) {
    int read = firstOn(s, "read", sortRun);
    InProcessRun run = runWith(s, [&](FaultPlatform& f) { f.failReadAt = read; });
    EXPECT_EQ(run.status, 2) << run.console;
    EXPECT_TRUE(namesWorkFile(run.console, "Cannot read ", s.file("tmp"), sortRun)) << run.console;
    s.checkRecovery(run.status);
  }
}

// The user list used to be written in place; a disk that filled while it
// was written left it cut short, looking like a whole list. It is written
// beside the old one now and replaces it with the database or not at all.
TEST(CompileFaults, UserListCutShortNeverReplacesTheOldOne) {
  NEEDS_REAL_FIXTURES();
  for (bool fileMode : {false, true}) {
    CompileScenario s(fileMode);
    int second = 0;
    for (const Operation& o : s.cleanLog().operations) {
      if (o.kind == "write" && fileNamePart(o.path) == "USERS.LS$" && ++second == 2) {
        second = o.number;
        break;
      }
    }
    InProcessRun run = runWith(s, [&](FaultPlatform& f) { f.failWriteAt = second; });
    EXPECT_EQ(run.status, 4) << run.console;
    EXPECT_TRUE(contains(run.console, "\nDisk Full writing sysop name index !\n\n"));
    EXPECT_TRUE(readFile(s.dbFile("USERS.LST")) == s.oldDb().at("USERS.LST"));
    EXPECT_FALSE(fileExists(s.dbFile("USERS.LS$")));
    s.checkRecovery(run.status);
  }
}

const std::vector<std::string> kAllKinds = {"open", "read", "write", "close", "rename", "erase", "sync"};
const std::vector<int> kErrnos = {ENOSPC, EIO, EACCES};

TEST(CompileFaults, EveryOperationOfAMemoryModeRunFailsOnce) {
  NEEDS_REAL_FIXTURES();
  CompileScenario s(false);
  int covered = s.runAllFaults(kErrnos, false, kAllKinds);
  std::cout << "compile, memory mode: " << covered << " fault points (" << covered / 3
            << " operations x ENOSPC, EIO, EACCES)\n";
}

TEST(CompileFaults, EveryOperationOfAFileModeRunFailsOnce) {
  NEEDS_REAL_FIXTURES();
  CompileScenario s(true);
  int covered = s.runAllFaults(kErrnos, false, kAllKinds);
  std::cout << "compile, file mode: " << covered << " fault points (" << covered / 3
            << " operations x ENOSPC, EIO, EACCES)\n";
}

// A disk that stays full: from the Nth write on every write fails, the
// status log's included.
TEST(CompileFaults, DiskStaysFullFromEveryWriteOn) {
  NEEDS_REAL_FIXTURES();
  for (bool fileMode : {false, true}) {
    CompileScenario s(fileMode);
    int covered = s.runAllFaults({ENOSPC}, true, {"write"});
    std::cout << "compile, " << (fileMode ? "file" : "memory") << " mode, disk full from write N on: "
              << covered << " fault points\n";
  }
}

}  // namespace
}  // namespace korvane::test
