// Files that arrive from the network cut short (a download or an unpack
// that stopped): a real nodediff cut at every length, and the real
// nodelist cut at many lengths, never cost the current list generation or
// database and never pass for whole ones.
#include <gtest/gtest.h>

#include <iostream>

#include "hardening/compile_scenario.h"
#include "maint/nodediff.h"

namespace korvane::test {
namespace {

TEST(TornInput, NodediffCutAtEveryLength) {
  NEEDS_REAL_FIXTURES();
  // The list of day 23, made from the fixtures.
  ScratchDir make;
  make.copyFixture("tqwnet/chain-a/tqwnet.002", "tqwnet.002");
  make.copyFixture("tqwnet/chain-a/tqwdiff.023", "tqwdiff.023");
  DiffJob first;
  first.listPattern = make.file("tqwnet.???");
  first.diffPattern = make.file("tqwdiff.???");
  first.oldDay = 2;
  first.diffDay = 23;
  {
    CapturedRun quiet;
    ASSERT_EQ(valueOf(applyNodediff(first)), kDiffApplied) << quiet.console();
  }
  const std::string list023 = make.read("tqwnet.023");
  const std::string diff = readFile(fixturePath("tqwnet/chain-a/tqwdiff.030"));
  ScratchDir applied;
  applied.write("tqwnet.023", list023);
  applied.write("tqwdiff.030", diff);
  DiffJob whole;
  whole.listPattern = applied.file("tqwnet.???");
  whole.diffPattern = applied.file("tqwdiff.???");
  whole.oldDay = 23;
  whole.diffDay = 30;
  {
    CapturedRun quiet;
    ASSERT_EQ(valueOf(applyNodediff(whole)), kDiffApplied) << quiet.console();
  }
  const std::string list030 = applied.read("tqwnet.030");

  int applies = 0;
  for (std::size_t length = 0; length < diff.size(); ++length) {
    SCOPED_TRACE("nodediff cut to " + std::to_string(length) + " bytes");
    ScratchDir dir;
    dir.write("tqwnet.023", list023);
    dir.write("tqwdiff.030", diff.substr(0, length));
    CapturedRun run;
    DiffJob job = whole;
    job.listPattern = dir.file("tqwnet.???");
    job.diffPattern = dir.file("tqwdiff.???");
    int result = endsRunWith([&] { return applyNodediff(job); });
    EXPECT_EQ(result, -1) << "the run ended";
    if (dir.exists("tqwnet.030")) {
      // Only a cut that loses nothing but the line end of the last command
      // applies, and gives the same list.
      EXPECT_EQ(dir.read("tqwnet.030"), list030) << run.console();
      EXPECT_FALSE(dir.exists("tqwnet.023"));
      ++applies;
    } else {
      EXPECT_EQ(dir.read("tqwnet.023"), list023);
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"tqwdiff.030", "tqwnet.023"})) << run.console();
    }
  }
  std::cout << "torn nodediff: " << diff.size() << " lengths, " << applies << " applied\n";
}

TEST(TornInput, NodelistCutShortKeepsThePreviousDatabase) {
  NEEDS_REAL_FIXTURES();
  const std::string list = readFile(fixturePath("fidonet/NODELIST.122"));
  int runs = 0;
  for (bool fileMode : {false, true}) {
    // Cut after the header line: a list cut inside its header has no CRC
    // to check, like a private list, and is not a case of this test.
    const std::size_t header = list.find('\n') + 1;
    for (std::size_t length : {header, header + 60, std::size_t(4096), list.size() / 3,
                               list.size() / 2, list.size() - 2000, list.size() - 10}) {
      SCOPED_TRACE("list cut to " + std::to_string(length) + " bytes");
      CompileScenario s(fileMode, list.substr(0, length), false);
      s.restore();
      FaultPlatform p = s.platformAt();
      InProcessRun run = runInProcess({s.configArg()}, p);
      ++runs;
      // The cut list does not prove itself against the whole one in use,
      // which stays: nothing is compiled.
      EXPECT_EQ(run.status, 10) << run.console;
      EXPECT_TRUE(contains(run.console, "CRC ERROR: actual/expected CRC: ") ||
                  contains(run.console, "Empty Nodelist File "))
          << run.console;
      EXPECT_TRUE(contains(run.console, "New list \"" + s.file("nl/NODELIST.122") +
                                            "\" refused, \"" + s.file("nl/NODELIST.121") +
                                            "\" stays in use\n"))
          << run.console;
      EXPECT_TRUE(fileExists(s.file("nl/NODELIST.121")));
      for (const std::string& f : kDatabaseFiles) {
        if (f == "USERS.LST") continue;  // not touched: the compilation stops before it
        EXPECT_TRUE(readFile(s.dbFile(f)) == s.oldDb().at(f)) << f;
      }
      EXPECT_FALSE(fileExists(s.dbFile("NODEX.DA$")));
      EXPECT_FALSE(fileExists(s.dbFile("NODEX.ND$")));
    }
  }
  std::cout << "torn nodelist: " << runs << " runs\n";
}

}  // namespace
}  // namespace korvane::test
