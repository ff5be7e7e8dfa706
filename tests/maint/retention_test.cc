/*
 * Checks which nodelist, difference and archive generations survive pruning, and how files.bbs,
 * the description list beside the archives, is edited as archives come and go. The fixture gives
 * tests a scratch directory, a captured console and a platform with a pinned clock, counted sleeps
 * and failures on demand. Generation tests scan the directory first, pass the result to a prune or
 * erase call and compare what is left. Description tests compare the exact bytes of files.bbs and
 * of its work copy files.bak, since padding, line ends and leftovers are part of the expected
 * result.
 */
#include "maint/retention.h"

#include <cerrno>

#include "common/path.h"
#include "maint/maint_fixtures.h"

namespace korvane::test {
namespace {

// Erase fails for names containing `stuck` (a file held open elsewhere).
class StuckErasePlatform : public FaultPlatform {
 public:
  std::string stuck;
  // Counts failed tries too, so a test can tell the number of attempts from the number of files
  // erased.
  int eraseCalls = 0;
  bool erase(const std::string& path) override {
    ++eraseCalls;
    // The empty check matters: find() with an empty string matches at position 0, so without it
    // every erase would fail by default. The flag is set anew on each call, so a later erase that
    // gets through does not report the old failure.
    stuckLast_ = !stuck.empty() && path.find(stuck) != std::string::npos;
    if (stuckLast_) return false;
    return FaultPlatform::erase(path);
  }
  // A stuck erase never reaches the base class, which therefore has no error code for it. EACCES
  // is supplied here and shows up in messages as "Permission denied".
  int lastError() const override { return stuckLast_ ? EACCES : FaultPlatform::lastError(); }

 private:
  bool stuckLast_ = false;
};

class Retention : public ::testing::Test {
 protected:
  // Extensions carry a day but no year, so results depend on today's date. Pinning it to day 40 of
  // 2026 keeps them the same whenever the tests run.
  void SetUp() override { fault.pinnedNow = dayOfYearDate(2026, 40); }
  GenerationScan archives(int32_t keep) {
    return valueOf(scanGenerations(archivers, GenerationKind::ListArchives,
                                   dir.file("NODELIST.???"),
                                   {.listIsDated = true, .keepCount = keep}));
  }
  void touchAll(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      dir.write(n, "x");
      setMTime(dir.file(n), dayOfYearDate(2026, 35));
    }
  }

  CapturedRun run;
  ScratchDir dir;
  StuckErasePlatform fault;
  // Must stay below fault: members are built in declaration order and destroyed in reverse, so the
  // platform exists before scoped takes it and outlives it.
  ScopedPlatform scoped{fault};
  ArchiverList archivers = realArchivers();
};

// The keep count is a number of days, not of files. With keep 2, days 30 and 23 stay, and day 23
// keeps both its A23 and Z23 archives; with keep 1 only A30 is left. A count of 0 removes all
// dated archives, while -1 removes none. INT32_MAX shows that a count far above the number of days
// also keeps everything.
TEST_F(Retention, ArchivesAreKeptByDistinctDays) {
  struct Case {
    int32_t keep;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {2, {"NODELIST.A23", "NODELIST.A30", "NODELIST.Z23", "NODELIST.ZIP", "files.bbs"}},
      {1, {"NODELIST.A30", "NODELIST.ZIP", "files.bbs"}},
      {0, {"NODELIST.ZIP", "files.bbs"}},  // fixed-name archives are never pruned
      {-1, {"NODELIST.A16", "NODELIST.A23", "NODELIST.A30", "NODELIST.Z16", "NODELIST.Z23",
            "NODELIST.ZIP", "files.bbs"}},
      {INT32_MAX, {"NODELIST.A16", "NODELIST.A23", "NODELIST.A30", "NODELIST.Z16",
                   "NODELIST.Z23", "NODELIST.ZIP", "files.bbs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    // The cases share one directory, so each one first puts back the archives the previous case
    // pruned and rewrites files.bbs.
    touchAll({"NODELIST.Z16", "NODELIST.A16", "NODELIST.Z23", "NODELIST.A23", "NODELIST.A30",
              "NODELIST.ZIP"});
    dir.write("files.bbs",
              "NODELIST.Z16 day 16\r\nNODELIST.A16 day 16\r\nNODELIST.Z23 day 23\r\n"
              "NODELIST.A30 day 30\r\nOTHER.ZIP    something else\r\n");
    pruneGenerations(archives(c.keep));
    std::vector<std::string> left;
    for (const auto& n : dir.list()) {
      // files.bak remains when an erased archive had no line in files.bbs, as A23 does with keep
      // 1. It is no part of what is compared here.
      if (n != "files.bak") left.push_back(n);
    }
    EXPECT_EQ(left, c.left);
    if (c.keep == 2) {
      EXPECT_EQ(dir.read("files.bbs"),
                "NODELIST.Z23 day 23\r\nNODELIST.A30 day 30\r\nOTHER.ZIP    something else\r\n");
      EXPECT_NE(run.console().find("Erased \"" + dir.file("NODELIST.A16") + "\"\n"),
                std::string::npos);
      EXPECT_NE(run.console().find("Erased \"" + dir.file("NODELIST.Z16") + "\"\n"),
                std::string::npos);
    }
    run.clear();
  }
}

// Of the lists only day 12 stays: 360 is the highest number, but with the clock at day 40 it
// belongs to last year. Difference files are measured against the reference instead: 005 and 012
// are not newer than day 12 and go, 019 is still to come and stays.
TEST_F(Retention, ListAndDiffFiles) {
  touchAll({"NODELIST.360", "NODELIST.012", "NODELIST.005", "NODEDIFF.005", "NODEDIFF.012",
            "NODEDIFF.019"});
  pruneGenerations(valueOf(scanGenerations(archivers, GenerationKind::ListFiles,
                                           dir.file("NODELIST.???"), {.listIsDated = true})));
  pruneGenerations(valueOf(scanGenerations(archivers, GenerationKind::DiffFiles,
                                           dir.file("NODEDIFF.???"),
                                           {.reference = 12, .listIsDated = true})));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"NODEDIFF.019", "NODELIST.012"}));
}

TEST_F(Retention, EraseAllGenerationsLeavesOtherFiles) {
  // NODEDIFF.TXT matches the wildcard as well; it survives because its extension is not a day
  // number.
  touchAll({"NODEDIFF.005", "NODEDIFF.012", "NODEDIFF.TXT"});
  eraseAllGenerations(valueOf(scanGenerations(archivers, GenerationKind::DiffFiles,
                                              dir.file("NODEDIFF.???"), {.listIsDated = true})));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"NODEDIFF.TXT"});
}

TEST_F(Retention, EraseFileMessages) {
  touchAll({"A.TXT"});
  eraseFile(dir.file("A.TXT"));
  eraseFileIfThere(dir.file("B.TXT"));  // missing: nothing said
  eraseFile(dir.file("C.TXT"));
  EXPECT_EQ(run.console(), "Erased \"" + dir.file("A.TXT") + "\"\nCannot erase \"" +
                               dir.file("C.TXT") + "\" (No such file or directory)\n");
}

TEST_F(Retention, EraseWithRetriesWaitsASecondBetweenTries) {
  touchAll({"HELD.TXT"});
  fault.stuck = "HELD";
  endRunAsDriver(eraseWithRetries(dir.file("HELD.TXT"), 15));
  // One first try plus 15 retries makes 16 erases, with a sleep between tries but none after the
  // last. The message comes once, after the final failure.
  EXPECT_EQ(fault.eraseCalls, 16);
  EXPECT_EQ(fault.sleeps, 15);
  EXPECT_EQ(run.console(), "Cannot erase \"" + dir.file("HELD.TXT") + "\" (Permission denied)\n");
  run.clear();
  fault.stuck.clear();
  // Zero retries still means one try. Success is silent here, unlike eraseFile, which reports
  // "Erased".
  endRunAsDriver(eraseWithRetries(dir.file("HELD.TXT"), 0));
  EXPECT_EQ(run.console(), "");
  EXPECT_FALSE(dir.exists("HELD.TXT"));
}

TEST_F(Retention, EraseArchiveWithoutOrOutsideTheDescriptions) {
  touchAll({"NODELIST.Z23", "NODELIST.Z30"});
  eraseArchive(dir.file("NODELIST.Z23"));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"NODELIST.Z30"});  // no files.bak made
  dir.write("files.bbs", "OTHER.ZIP    kept\r\n");
  eraseArchive(dir.file("NODELIST.Z30"));
  EXPECT_EQ(dir.read("files.bbs"), "OTHER.ZIP    kept\r\n");
  // With no matching line files.bbs is left untouched, but the finished copy stays behind as
  // files.bak.
  EXPECT_EQ(dir.read("files.bak"), "OTHER.ZIP    kept\r\n");
  EXPECT_EQ(run.console(), "Erased \"" + dir.file("NODELIST.Z23") + "\"\nErased \"" +
                               dir.file("NODELIST.Z30") + "\"\n");
}

TEST_F(Retention, DescriptionCopyThatCannotBeWritten) {
  touchAll({"NODELIST.Z23"});
  dir.write("files.bbs", "NODELIST.Z23 day 23\r\n");
  fault.lockedPath = "files.bak";
  eraseArchive(dir.file("NODELIST.Z23"));
  EXPECT_EQ(dir.read("files.bbs"), "NODELIST.Z23 day 23\r\n");
  EXPECT_NE(run.console().find("Error deleting description for \"" + dir.file("NODELIST.Z23") +
                               "\"\n"),
            std::string::npos);
  // The second argument is the path without extension; .bbs and .bak are added to it. A copy that
  // cannot be written is told apart from a missing description file, which counts as NoneFound.
  EXPECT_EQ(removeDescription("NODELIST.Z23", dir.file("files")), DescriptionRemoval::CopyFailed);
  EXPECT_EQ(removeDescription("NODELIST.Z23", dir.file("nothere")), DescriptionRemoval::NoneFound);
}

// The copy is a work file: a link standing under its name is replaced, the
// file it points to stays as it was.
TEST_F(Retention, TheDescriptionCopyNeverWritesThroughALink) {
  ScratchDir outside;
  outside.write("target", "precious");
  ASSERT_TRUE(plantSymbolicLink(outside.file("target"), dir.file("files.bak")));
  dir.write("files.bbs", "NODELIST.Z23 day 23\r\nOTHER.ZIP    kept\r\n");
  // Z30 has no line, so the copy is not moved over files.bbs and can be inspected under its own
  // name.
  EXPECT_EQ(removeDescription("NODELIST.Z30", dir.file("files")), DescriptionRemoval::NoneFound);
  EXPECT_EQ(dir.read("files.bak"), "NODELIST.Z23 day 23\r\nOTHER.ZIP    kept\r\n");
  EXPECT_EQ(outside.read("target"), "precious");
}

// Another user of the archive directory swaps files.bbs for a link to a
// file of the program's user just as it is opened: the file is not read
// through the link, nor copied beside the archives.
TEST_F(Retention, AFilesBbsSwappedForALinkIsNotReadThroughIt) {
  ScratchDir outside;
  outside.write("secret", "not for the download area\r\n");
  changeMode(outside.file("secret"), 0600);
  dir.write("files.bbs", "NODELIST.Z23 day 23\r\n");
  bool swapped = false;
  fault.onOperation = [&](const char* kind, int, const std::string& path) {
    if (swapped || std::string(kind) != "open" || fileNamePart(path) != "files.bbs") return;
    // Set before the rename so that the swap is done once, even if the operations below or later
    // opens reach this hook again.
    swapped = true;
    renameEntry(dir.file("files.bbs"), dir.file("files.old"));
    ASSERT_TRUE(plantSymbolicLink(outside.file("secret"), dir.file("files.bbs"), Owner::OtherUser));
  };
  EXPECT_EQ(removeDescription("NODELIST.Z23", dir.file("files")), DescriptionRemoval::NoneFound);
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(dir.exists("files.bak"));
  EXPECT_EQ(outside.read("secret"), "not for the download area\r\n");
  EXPECT_NE(run.console().find("Error: \"" + dir.file("files.bbs") +
                               "\" left alone (a symbolic link stands under the name)\n"),
            std::string::npos)
      << run.console();
}

// The copy is readable by no more users than the file it copies, and so is
// the file it becomes.
TEST_F(Retention, TheCopyTakesTheModeOfTheDescriptions) {
  auto mode = [&](const char* name) { return fileMode(dir.file(name)) & 0777; };
  dir.write("files.bbs", "NODELIST.Z23 day 23\r\nOTHER.ZIP    kept\r\n");
  changeMode(dir.file("files.bbs"), 0640);
  EXPECT_EQ(removeDescription("NODELIST.Z30", dir.file("files")), DescriptionRemoval::NoneFound);
  EXPECT_EQ(mode("files.bak"), 0640u);
  changeMode(dir.file("files.bbs"), 0600);
  // The files.bak left by the first call still has mode 0640. Ending with 0600 shows that the mode
  // is taken from files.bbs each time and not from the old copy.
  EXPECT_EQ(removeDescription("NODELIST.Z23", dir.file("files")), DescriptionRemoval::Removed);
  EXPECT_EQ(mode("files.bbs"), 0600u);
  EXPECT_EQ(dir.read("files.bbs"), "OTHER.ZIP    kept\r\n");
}

// Names match without regard to case, but only at the start of a line, so the indented line stays.
// The rewritten file has CR LF throughout and keeps its upper-case name, though it was asked for
// as "files".
TEST_F(Retention, RemoveDescriptionKeepsOtherLinesAndAcceptsLf) {
  dir.write("FILES.BBS", "nodelist.z23 old line\nKEEP.ME      yes\r\n NODELIST.Z23 indented\n");
  EXPECT_EQ(removeDescription("NODELIST.Z23", dir.file("files")), DescriptionRemoval::Removed);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"FILES.BBS"});
  EXPECT_EQ(dir.read("FILES.BBS"), "KEEP.ME      yes\r\n NODELIST.Z23 indented\r\n");
}

TEST_F(Retention, AddDescriptionReplacesTheLineAndPadsTheName) {
  dir.write("files.bbs", "nodelist.z23 old description\r\nOTHER.ZIP    kept\r\n");
  endRunAsDriver(addDescription(dir.file("NODELIST.Z23"), "Nodelist for day %d", 23, "ZIP"));
  // The name is padded to 12 characters plus a space, and control characters in the text become
  // spaces.
  endRunAsDriver(addDescription(dir.file("NL.A23"), "short\x01name\t", -1, "ARJ"));
  EXPECT_EQ(dir.read("files.bbs"),
            "OTHER.ZIP    kept\r\nNODELIST.Z23 Nodelist for day 023\r\nNL.A23       short name \r\n");
  // A new files.bbs is made when there is none.
  ScratchDir other;
  endRunAsDriver(addDescription(other.file("X.Z01"), "x", 1, "ZIP"));
  EXPECT_EQ(other.read("files.bbs"), "X.Z01        x\r\n");
}

TEST_F(Retention, AddDescriptionAfterALastLineWithoutLineEnd) {
  // Edited by hand, the file often lacks the final line end: the new line
  // must not be glued to the last description.
  dir.write("files.bbs", "OTHER.ZIP    kept");
  endRunAsDriver(addDescription(dir.file("NODELIST.Z23"), "day %d", 23, "ZIP"));
  EXPECT_EQ(dir.read("files.bbs"), "OTHER.ZIP    kept\r\nNODELIST.Z23 day 023\r\n");
  dir.write("files.bbs", "OTHER.ZIP    kept\n");
  endRunAsDriver(addDescription(dir.file("NODELIST.Z23"), "day %d", 23, "ZIP"));
  EXPECT_EQ(dir.read("files.bbs"), "OTHER.ZIP    kept\nNODELIST.Z23 day 023\r\n");
}

TEST_F(Retention, DescriptionLineIsCutTo254Characters) {
  std::string longText(300, 'd');
  endRunAsDriver(addDescription(dir.file("NODELIST.Z23"), longText, 23, "ZIP"));
  std::string line = dir.read("files.bbs");
  // The 254 characters include the 13 for name and space, leaving 241 for the text; CR LF comes on
  // top.
  EXPECT_EQ(line.size(), 254u + 2);
  EXPECT_EQ(line.substr(0, 13), "NODELIST.Z23 ");
}

TEST_F(Retention, LockedDescriptionFileIsRetriedTenTimes) {
  fault.lockedPath = "files.bbs";
  fault.lockedTries = 3;  // the lookup for old lines takes one of them
  endRunAsDriver(addDescription(dir.file("NODELIST.Z23"), "day %d", 23, "ZIP"));
  EXPECT_EQ(dir.read("files.bbs"), "NODELIST.Z23 day 023\r\n");
  // Of the three locked tries the lookup uses one without sleeping; the other two each cost a
  // sleep before the write succeeds.
  EXPECT_EQ(fault.sleeps, 2);

  fault.lockedTries = -1;
  fault.sleeps = 0;
  run.clear();
  endRunAsDriver(addDescription(dir.file("NODELIST.Z30"), "day %d", 30, "ZIP"));
  EXPECT_EQ(fault.sleeps, 10);
  // Held for good, the description is left out: said, and the run does not end 0.
  EXPECT_EQ(run.console(), "Error adding description for \"" + dir.file("NODELIST.Z30") +
                               "\" (locked by another program)\n");
  EXPECT_EQ(runState().errorlevel, kLeftUndone);
  EXPECT_EQ(dir.read("files.bbs"), "NODELIST.Z23 day 023\r\n");
}

TEST_F(Retention, TemplateExpansion) {
  fault.pinnedNow = localDate(1996, 1, 5);
  struct Case {
    const char* text;
    int day;
    const char* expected;
  };
  const Case cases[] = {
      {"Nodelist for %D (day %d) made by %a", 5, "Nodelist for Jan 05, 1996 (day 005) made by ZIP"},
      {"%L", 5, "01/05/96"},
      {"100%% sure%", 5, "100% sure"},
      {"%D %L %d by %a %x", -1, "D L d by ZIP x"},
      {"late %D", 360, "late Dec 26, 1995"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expandDescription(c.text, c.day, "ZIP"), c.expected);
  }
  // Expansion has its own limit of 255 characters, separate from the 254 for the finished line.
  EXPECT_EQ(expandDescription(std::string(300, 'a'), 5, "ZIP").size(), 255u);
}

}  // namespace
}  // namespace korvane::test
