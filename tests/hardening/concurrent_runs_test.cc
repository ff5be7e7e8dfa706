// Two runs of the real program started at once on the same configuration,
// as two cron jobs that overlap. The second is refused or waits through
// the share modes; the status log keeps whole lines, and the state file
// and the database are each either the old complete file or the new
// complete one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "hardening/compile_scenario.h"
#include "support/binary_runner.h"

namespace korvane::test {
namespace {

struct Child {
  pid_t pid;
  std::string out;
};

Child launch(const std::string& binary, const std::string& directory, const std::string& outPath) {
  Child c{fork(), outPath};
  if (c.pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int devNull = open("/dev/null", O_RDWR);
    dup2(out, 1);
    dup2(devNull, 2);
    dup2(devNull, 0);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return c;
}

// The end of a console output (the progress counters make it long).
std::string tail(const std::string& out) { return out.substr(out.size() > 800 ? out.size() - 800 : 0); }

int waitFor(const Child& c) {
  int status = 0;
  waitpid(c.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char* const kConfig =
    "tmppath tmp\n"
    "killafter\n"
    "dial\n  -  /\nend\n"
    "Version7 db NODEX SYSOP\n"
    "  FidoUserLst db/USERS.LST\n"
    "  SysOpLst\n"
    "  NodeList nl/NODELIST.???\n";

// Runs two programs at once over the same tree, after a first generation
// was compiled; returns their exit statuses and outputs.
struct Overlap {
  ScratchDir dir;
  Tree oldDb, newDb;
  std::string oldState, newState;
  int status[2] = {-1, -1};
  std::string out[2];

  Overlap(const std::string& binary, bool statusLog) {
    std::string config = (statusLog ? std::string("statuslog korvane.log\n") : std::string()) + kConfig;
    const std::string small = syntheticList(121, 20, 50, "CM");
    const std::string large = syntheticList(122, 3000, 100, "CM");
    // The result of one run alone, in another directory.
    ScratchDir alone;
    for (ScratchDir* d : {&dir, &alone}) {
      d->write("KORVANE.CFG", config);
      setMTime(d->file("KORVANE.CFG"), noonOfDay(2026, 100));
      d->write("nl/NODELIST.121", small);
      setMTime(d->file("nl/NODELIST.121"), noonOfDay(2026, 121));
      EXPECT_EQ(runKorvaneBinary(d->path(), {}, BinaryOptions{.binary = binary}).status, 0);
      d->write("nl/NODELIST.122", large);
      setMTime(d->file("nl/NODELIST.122"), noonOfDay(2026, 122));
    }
    oldDb = readTree(dir.file("db"));
    oldState = dir.read("KORVANE.Dat");
    EXPECT_EQ(runKorvaneBinary(alone.path(), {}, BinaryOptions{.binary = binary}).status, 0);
    newDb = readTree(alone.file("db"));
    newState = alone.read("KORVANE.Dat");

    Child a = launch(binary, dir.path(), dir.file("out0.txt"));
    Child b = launch(binary, dir.path(), dir.file("out1.txt"));
    status[0] = waitFor(a);
    status[1] = waitFor(b);
    out[0] = readFile(a.out);
    out[1] = readFile(b.out);
  }

  // Each database file and the state file is the old or the new one, whole,
  // and the files of one database belong together.
  void expectWholeFiles() {
    Tree db = readTree(dir.file("db"));
    bool allOld = true, allNew = true;
    for (const auto& [name, content] : db) {
      bool isOld = oldDb.count(name) && oldDb.at(name) == content;
      bool isNew = newDb.count(name) && newDb.at(name) == content;
      EXPECT_TRUE(isOld || isNew) << name << " is neither the old nor the new file";
      allOld = allOld && isOld;
      allNew = allNew && isNew;
    }
    EXPECT_EQ(db.size(), newDb.size()) << "temporary database files were left";
    EXPECT_TRUE(allOld || allNew) << "the database mixes two generations";
    std::string state = dir.read("KORVANE.Dat");
    EXPECT_TRUE(state == oldState || state == newState) << "the state file is torn";
  }
};

class ConcurrentRuns : public ::testing::TestWithParam<const char*> {};

// The status log is held with other writers denied for the whole run: the
// run that comes second cannot open it and ends at once with errorlevel 2.
TEST_P(ConcurrentRuns, WithAStatusLogTheSecondRunIsRefused) {
  Overlap o(GetParam(), true);
  std::cout << "two runs with a status log: statuses " << o.status[0] << " and " << o.status[1] << "\n";
  int refused = -1;
  for (int i = 0; i < 2; ++i) {
    if (o.status[i] == 2) refused = i;
  }
  if (refused < 0) {
    // The second started only after the first had ended.
    EXPECT_TRUE((o.status[0] == 0 && o.status[1] == 100) || (o.status[0] == 100 && o.status[1] == 0))
        << tail(o.out[0]) << "\n----\n" << tail(o.out[1]);
  } else {
    EXPECT_EQ(o.status[1 - refused], 0) << tail(o.out[1 - refused]);
    EXPECT_EQ(o.out[refused], "\nError opening \"" + o.dir.file("korvane.log") +
                                  "\" ! (locked by another program)\n\n");
  }
  o.expectWholeFiles();
  EXPECT_TRUE(readTree(o.dir.file("db")) == o.newDb);
  std::string log = o.dir.read("korvane.log");
  EXPECT_TRUE(statusLogIsWhole(log));
  // The first generation's run, then one or both of the two.
  std::size_t runs = 0;
  for (std::size_t at = log.find("KRVN Begin, "); at != std::string::npos;
       at = log.find("KRVN Begin, ", at + 1)) {
    ++runs;
  }
  EXPECT_EQ(runs, refused >= 0 ? 2u : 3u) << "the refused run wrote to the log";
}

// Without a status log nothing holds the whole run: the second run waits
// for the data file and the two compilations follow each other; whatever
// the order, the database is one whole generation.
TEST_P(ConcurrentRuns, WithoutAStatusLogTheFilesStayWhole) {
  Overlap o(GetParam(), false);
  std::cout << "two runs without a status log: statuses " << o.status[0] << " and " << o.status[1]
            << "\n";
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(o.status[i] == 0 || o.status[i] == 100 || o.status[i] == 2)
        << o.status[i] << "\n" << tail(o.out[i]);
  }
  o.expectWholeFiles();
}

// The second run starts while the first builds its indexes, and a newer
// list has arrived in the meantime: it must wait until the first run's
// database is in place and then build its own, never write into the data
// file the first run is about to move.
TEST_P(ConcurrentRuns, ASecondRunDuringTheIndexStepWaitsForTheFirst) {
  const std::string binary = GetParam();
  const std::string config = std::string(kConfig);
  const std::string small = syntheticList(121, 20, 50, "CM");
  const std::string first = syntheticList(122, 3000, 100, "CM");
  const std::string second = syntheticList(123, 2000, 100, "CM");
  // The database of the newer list, compiled alone.
  ScratchDir alone;
  alone.write("KORVANE.CFG", config);
  alone.write("nl/NODELIST.123", second);
  ASSERT_EQ(runKorvaneBinary(alone.path(), {}, BinaryOptions{.binary = binary}).status, 0);
  const Tree newest = readTree(alone.file("db"));

  ScratchDir dir;
  dir.write("KORVANE.CFG", config);
  dir.write("nl/NODELIST.121", small);
  ASSERT_EQ(runKorvaneBinary(dir.path(), {}, BinaryOptions{.binary = binary}).status, 0);
  dir.write("nl/NODELIST.122", first);
  Child a = launch(binary, dir.path(), dir.file("out0.txt"));
  // The first run has read its list when its address index appears.
  bool indexing = false;
  for (int i = 0; i < 30000 && !indexing; ++i) {
    indexing = fileExists(dir.file("db/NODEX.ND$"));
    if (!indexing) usleep(1000);
  }
  ASSERT_TRUE(indexing);
  dir.write("nl/NODELIST.123", second);
  Child b = launch(binary, dir.path(), dir.file("out1.txt"));
  int statusA = waitFor(a), statusB = waitFor(b);
  std::string outA = readFile(a.out), outB = readFile(b.out);
  EXPECT_EQ(statusA, 0) << tail(outA);
  EXPECT_EQ(statusB, 0) << tail(outB);
  EXPECT_TRUE(readTree(dir.file("db")) == newest) << "the database is not the newer list's";
}

// A run that gives up waiting for the data file another run holds ends
// with errorlevel 2 and leaves that run's temporary database alone.
TEST(ConcurrentRunsInProcess, ARunThatCannotHaveTheDataFileLeavesTheOtherRunsFiles) {
  NEEDS_REAL_FIXTURES();
  CompileScenario s(false);
  s.restore();
  writeFile(s.dbFile("NODEX.DA$"), "the other run's data file");
  writeFile(s.dbFile("NODEX.ND$"), "the other run's index");
  FaultPlatform held = s.platformAt();
  held.lockedPath = "NODEX.DA$";
  InProcessRun run = runInProcess({s.configArg()}, held);
  EXPECT_EQ(run.status, 2) << run.console;
  EXPECT_TRUE(contains(run.console, "Error opening \"" + s.dbFile("NODEX.DA$") +
                                          "\" (locked by another program)\n"));
  EXPECT_EQ(held.sleeps, 15);
  EXPECT_EQ(readFile(s.dbFile("NODEX.DA$")), "the other run's data file");
  EXPECT_EQ(readFile(s.dbFile("NODEX.ND$")), "the other run's index");
  for (const char* f : {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}) {
    EXPECT_TRUE(readFile(s.dbFile(f)) == s.oldDb().at(f)) << f;
  }
}

// The other run has moved its new data file into place and still holds it
// while its indexes follow. This run waits for it before it writes a file of
// its own beside them: had it gone on, its new address index would have
// taken the name of the other run's one before that was moved (errorlevel
// 12 there, and a database without its address index).
TEST(ConcurrentRunsInProcess, ARunWaitsWhileAnotherHoldsTheDataFileItHasJustPlaced) {
  NEEDS_REAL_FIXTURES();
  {
    CompileScenario s(false);
    s.restore();
    writeFile(s.dbFile("NODEX.ND$"), "the other run's index");
    FaultPlatform held = s.platformAt();
    held.lockedPath = "NODEX.DAT";
    InProcessRun run = runInProcess({s.configArg()}, held);
    EXPECT_EQ(run.status, 2) << run.console;
    EXPECT_TRUE(contains(run.console, "Error opening \"" + s.dbFile("NODEX.DA$") +
                                          "\" (locked by another program)\n"));
    EXPECT_EQ(held.sleeps, 15);
    EXPECT_FALSE(fileExists(s.dbFile("NODEX.DA$")));
    EXPECT_EQ(readFile(s.dbFile("NODEX.ND$")), "the other run's index");
  }
  {
    CompileScenario s(false);
    s.restore();
    FaultPlatform held = s.platformAt();
    held.lockedPath = "NODEX.DAT";
    held.lockedTries = 3;
    InProcessRun run = runInProcess({s.configArg()}, held);
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(held.sleeps, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ConcurrentRuns, ::testing::Values(KORVANE_BINARY, KORVANE16_BINARY));

}  // namespace
}  // namespace korvane::test
