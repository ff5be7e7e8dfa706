/*
 * Runs list maintenance on real files in a scratch directory, with the clock pinned, and checks
 * what is left on disk, the run's record, the errorlevel and the console text. A typical test lays
 * out lists, nodediffs and archives, builds a ListDef, asks hasNewFiles whether there is work, and
 * then calls maintainList or killSources. The fixture keeps a ListRun for each ListDef, and
 * nextRun carries only its stored state over, so one test can play several runs in a row. Because
 * files, record and run state all carry on between steps, the order of the steps within a test
 * matters.
 */
#include "maint/maintenance.h"

#include <filesystem>
#include <map>

#include "common/path.h"
#include "maint/generations.h"
#include "maint/maint_fixtures.h"
#include "maint/nodediff.h"
#include "run/errorlevels.h"

namespace korvane::test {
namespace {

// One sequence of nodediffs and the result it must give. The days are days of the year, and they
// become file extensions through threeDigits. The last two fields only set the pinned clock, which
// lies a few days after endDay in the chains defined below.
struct Chain {
  const char* folder;
  int startDay;
  int startYear;
  std::vector<int> diffDays;  // in order; a smaller day is in the next year
  int endDay;
  int todayYear;
  int today;
};

// Starts from tqwnet.002 and applies twelve nodediffs, all within 2026, so the year never advances
// in copyChain.
const Chain kChainA = {"chain-a", 2,   2026, {23, 30, 51, 65, 79, 93, 135, 142, 163, 184, 198, 233},
                       233,       2026, 240};
const Chain kChainB = {"chain-b", 17,  2025, {59, 115, 122, 136, 171, 199, 234, 290, 297, 311},
                       311,       2025, 320};
// Starts at the day on which chain B ends and crosses the new year: after 360 comes 2, so the last
// nodediff and the resulting list belong to 2026 although the chain starts in 2025.
const Chain kChainC = {"chain-c", 311, 2025, {325, 332, 339, 346, 353, 360, 2}, 2, 2026, 5};

// Gives the day in the form a dated file name carries as its extension: day 2 becomes "002", so
// the name is tqwnet.002.
std::string threeDigits(int day) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%03d", day);
  return buffer;
}

// Shared ground of the tests below. The lists are held through unique_ptr, so a ListDef keeps its
// address while the vector grows; the references handed out stay valid, and so do the keys of the
// runs map, which are those addresses.
class Maintenance : public ::testing::Test {
 protected:
  // The archivers are put in by hand and marked as loaded, so the tests work with the definitions
  // of realArchivers.
  void SetUp() override {
    config.global.archivers = realArchivers();
    config.global.archiversLoaded = true;
  }
  // Sets the clock that the code under test sees to noon of the given day of the year. For
  // example, day 240 of 2026 is 28 August, which mktime works out from "January 240".
  void pinToday(int year, int day) { fault.pinnedNow = dayOfYearDate(year, day); }

  // A dated list nl/tqwnet.??? with nodediffs nl/tqwdiff.???.
  // Paths below the scratch directory, inside the current subdirectory.
  std::string at(const std::string& rel) const { return dir.file(sub + rel); }
  // Takes the same subdirectory prefix as at(), so a path built by one and a listing read by the
  // other speak of the same place as long as sub is unchanged.
  std::vector<std::string> listing(const std::string& rel) const { return dir.list(sub + rel); }

  // The names are fixed when this is called, because at() reads sub at that moment. A test that
  // works in a subdirectory must therefore set sub first.
  ListDef& datedList(bool withDiffs = true) {
    auto list = std::make_unique<ListDef>();
    list->name = at("nl/tqwnet.???");
    list->variable = true;
    if (withDiffs) list->nodeDiff = at("nl/tqwdiff.???");
    lists.push_back(std::move(list));
    return *lists.back();
  }
  // A list owned by the test, for lists made in a loop.
  ListDef& plainList() {
    // A ListDef local to a loop body could get the same address in each pass, and runOf would then
    // hand back the record of the pass before. Keeping every definition in lists gives each one
    // its own key.
    lists.push_back(std::make_unique<ListDef>());
    return *lists.back();
  }
  // The run's record of a list, made from it when first asked for.
  ListRun& runOf(const ListDef& list) {
    // The record is made once and then found again, so what maintainList writes into it is there
    // for the checks that follow. A test may also change the record before the call to stage an
    // earlier run.
    auto found = runs.find(&list);
    if (found == runs.end()) found = runs.emplace(&list, makeListRun(list)).first;
    return found->second;
  }
  // What the next run sees: the stored state, and everything else as the
  // configuration names it.
  void nextRun(const ListDef& list) {
    ListRun& record = runOf(list);
    // The state has to be copied out first, since the next line overwrites the whole record,
    // including the resolved file name and the flags. Clearing the errorlevel and the console
    // afterwards makes later checks see only the new run.
    const ListState stored = record.state;
    record = makeListRun(list);
    record.state = stored;
    runState().errorlevel = 0;
    run.clear();
  }
  // Copies a chain's start list and nodediffs, each dated on its own day.
  void copyChain(const Chain& chain) {
    std::string start = std::string("tqwnet.") + threeDigits(chain.startDay);
    dir.copyFixture(std::string("tqwnet/") + chain.folder + "/" + start, sub + "nl/" + start);
    setMTime(at("nl/" + start), dayOfYearDate(chain.startYear, chain.startDay));
    int year = chain.startYear;
    int previous = chain.startDay;
    // The year is not part of a file name, so it is derived from the order: a day smaller than the
    // one before it means a new year. In chain C the days run 311, 325 up to 360 in 2025, then 2
    // is less than 360 and the year becomes 2026.
    for (int day : chain.diffDays) {
      if (day < previous) ++year;
      previous = day;
      std::string diff = "tqwdiff." + threeDigits(day);
      dir.copyFixture(std::string("tqwnet/") + chain.folder + "/" + diff, sub + "nl/" + diff);
      setMTime(at("nl/" + diff), diffTime(year, day));
    }
  }
  // Two hours after the noon that pinToday and the start lists use. A list made by a nodediff can
  // thus be told from one dated by dayOfYearDate, and the tests can check that it took over the
  // time of the nodediff.
  static uint32_t diffTime(int year, int day) { return dayOfYearDate(year, day) + 3600 * 2; }

  CapturedRun run;
  ScratchDir dir;
  FaultPlatform fault;
  // Refers to fault, so fault must be declared before it; members are destroyed in reverse order,
  // which ends this one first.
  ScopedPlatform scoped{fault};
  Configuration config;
  std::vector<std::unique_ptr<ListDef>> lists;
  // What each list's record holds between calls, keyed by the address of its definition. Two
  // definitions with the same file name still have separate records.
  std::map<const ListDef*, ListRun> runs;
  std::string sub;  // "" or "name/"
};

// Goes through whole chains in one call each and compares the result with a stored list. Every
// chain works in a subdirectory of its own, so the files of one cannot turn up in the listing of
// another.
TEST_F(Maintenance, RealChainsGiveTheExpectedListByteForByte) {
  NEEDS_REAL_FIXTURES();
  for (const Chain* chain : {&kChainA, &kChainB, &kChainC}) {
    SCOPED_TRACE(chain->folder);
    sub = std::string(chain->folder) + "/";
    runState().errorlevel = 0;
    copyChain(*chain);
    pinToday(chain->todayYear, chain->today);
    ListDef& list = datedList();
    bool changed = false;
    // The record is fresh here, with nothing stored from an earlier run.
    EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, &changed);
    EXPECT_EQ(runState().errorlevel, 0);
    std::string endName = "tqwnet." + threeDigits(chain->endDay);
    // Only the last generation may be left: the start list, the lists in between and the applied
    // nodediffs are all gone.
    EXPECT_EQ(listing("nl"), std::vector<std::string>{endName});
    std::string expected = readFile(fixturePath(std::string("tqwnet/") + chain->folder +
                                                "/expected." + endName));
    // Compared inside EXPECT_TRUE so that a mismatch prints the file name and not two complete
    // nodelists.
    EXPECT_TRUE(readFile(at("nl/" + endName)) == expected) << "differs from expected." << endName;
    // An end day below the start day means the chain passed one new year. Chain C ends on 2 after
    // starting on 311, giving 2026; chain A ends on 233 after 2 and stays in its year.
    int endYear = chain->endDay < chain->startDay ? chain->startYear + 1 : chain->startYear;
    EXPECT_EQ(fileTime(at("nl/" + endName)), diffTime(endYear, chain->endDay));
    EXPECT_EQ(runOf(list).name, at("nl/" + endName));
    EXPECT_EQ(runOf(list).state.listDay, chain->endDay);
    EXPECT_EQ(runOf(list).state.listTime, fileTime(at("nl/" + endName)));
    EXPECT_EQ(runOf(list).state.rejectedDiffDay, 0);
    EXPECT_TRUE(changed);
    // The flag is down once nodediffs have been applied in this run, and the check at the end of
    // the loop finds it up in a run that had nothing to do.
    EXPECT_FALSE(runOf(list).flags.verifyCrc);
    EXPECT_TRUE(runOf(list).flags.maintained);

    // A second call in the same run, and the next run, do nothing.
    changed = false;
    // The record is still the same one and already marked as maintained, so this call must leave
    // changed alone. The nextRun below drops that mark, and from there on it is the stored state
    // that has to prevent repeated work.
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, &changed);
    EXPECT_FALSE(changed);
    nextRun(list);
    EXPECT_FALSE(hasNewFiles(config, list, runOf(list)));
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, &changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(run.console(), "");
    EXPECT_TRUE(runOf(list).flags.verifyCrc);
  }
}

// Checks the memory for refused nodediffs: a nodediff that belongs to another list is tried once,
// its day is stored, and it is passed over until something changes.
TEST_F(Maintenance, NodediffThatDoesNotFitIsRememberedUntilTheListMoves) {
  NEEDS_REAL_FIXTURES();
  pinToday(2026, 240);
  copyChain({"chain-a", 2, 2026, {23}, 23, 2026, 240});
  // A nodediff of another chain, dated day 30: it needs list 017.
  dir.copyFixture("tqwnet/chain-b/tqwdiff.059", "nl/tqwdiff.030");
  // This nodediff would be next after day 30. It shows that a refusal also holds back what comes
  // later, since 051 builds on the list that 030 should have made.
  dir.copyFixture("tqwnet/chain-a/tqwdiff.051", "nl/tqwdiff.051");
  ListDef& list = datedList();
  maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
  EXPECT_EQ(runOf(list).state.listDay, 23);
  EXPECT_EQ(runOf(list).state.rejectedDiffDay, 30);
  // The 030 comes from the name the file was given here, while the 017 comes from its origin: it
  // is the first nodediff of chain B, which starts at list 017.
  EXPECT_NE(run.console().find("Error: Diff 030 requires List 017, not existing 023 !\n"),
            std::string::npos);
  // Day 23 was applied and its nodediff erased; the refused one and its successor both stay on
  // disk.
  EXPECT_EQ(dir.list("nl"),
            (std::vector<std::string>{"tqwdiff.030", "tqwdiff.051", "tqwnet.023"}));
  EXPECT_EQ(runState().errorlevel, kLeftUndone);

  nextRun(list);
  // Two nodediffs newer than list 023 lie in the directory, yet the answer is no: day 30 is stored
  // as refused and 051 cannot be reached without it.
  EXPECT_FALSE(hasNewFiles(config, list, runOf(list)));
  maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
  EXPECT_EQ(run.console().find("Applying"), std::string::npos);

  // The right nodediff for day 30 arrives: it is applied, and so is 051.
  nextRun(list);
  // Overwrites the wrong nodediff under the same name. The stored day alone would still block it,
  // which is why the next line clears it by hand.
  dir.copyFixture("tqwnet/chain-a/tqwdiff.030", "nl/tqwdiff.030");
  runOf(list).state.rejectedDiffDay = 0;  // as after any successful application
  EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
  maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
  EXPECT_EQ(runOf(list).state.listDay, 51);
  EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"tqwnet.051"});
}

// A nodediff whose result has a wrong CRC is handled unlike one that does not fit: the day is not
// stored as refused. Whether the chain goes on past it depends on the continueOnCrcError option.
TEST_F(Maintenance, CrcErrorStopsTheListUnlessContinuing) {
  NEEDS_REAL_FIXTURES();
  pinToday(2026, 240);
  for (bool continuing : {false, true}) {
    SCOPED_TRACE(continuing);
    // The first pass leaves an updated list and unapplied nodediffs behind, so the second needs a
    // directory of its own with fresh copies.
    sub = continuing ? "r/" : "plain/";
    copyChain({"chain-a", 2, 2026, {23, 30, 51}, 51, 2026, 240});
    // Damage an added node line of the second nodediff.
    std::string diff = readFile(at("nl/tqwdiff.030"));
    // Finds the last line that starts with a comma, which is a node line with an empty keyword.
    // The character after the comma is replaced by an X; the length and the number of lines stay
    // the same, so the nodediff can still be applied and only the CRC is wrong.
    std::size_t line = diff.rfind("\n,");
    ASSERT_NE(line, std::string::npos);
    diff[line + 2] = 'X';
    writeFile(at("nl/tqwdiff.030"), diff);
    runState().errorlevel = 0;
    runState().options.continueOnCrcError = continuing;
    ListDef& list = datedList();
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
    // The errorlevel is the same in both passes: going on after the error does not hide it.
    EXPECT_EQ(runState().errorlevel, kDiffCrcError);
    EXPECT_EQ(runOf(list).state.rejectedDiffDay, 0);
    if (continuing) {
      EXPECT_EQ(runOf(list).state.listDay, 51);
      EXPECT_EQ(listing("nl"), std::vector<std::string>{"tqwnet.051"});
    } else {
      // The chain stops at the last good generation: 023 is in use, and the damaged 030 stays
      // together with 051 behind it.
      EXPECT_EQ(runOf(list).state.listDay, 23);
      EXPECT_EQ(listing("nl"),
                (std::vector<std::string>{"tqwdiff.030", "tqwdiff.051", "tqwnet.023"}));
      EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));  // the next run tries again
    }
  }
}

// There is neither a list nor an archive to take one from, so maintainList ends the run with
// kListMissing. The message shows the name with its wildcards, as no day was ever found to fill
// them in.
TEST_F(Maintenance, MissingListEndsTheRun) {
  pinToday(2026, 100);
  ListDef& list = datedList();
  EXPECT_EQ(endsRunWith([&] {
              maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
            }),
            kListMissing);
  EXPECT_EQ(run.console(), "Cannot find \"" + dir.file("nl/tqwnet.???") + "\"\n");
}

TEST_F(Maintenance, ListDirectoryThatDisappears) {
  NEEDS_REAL_FIXTURES();
  pinToday(2026, 240);
  copyChain({"chain-a", 2, 2026, {23}, 23, 2026, 240});
  ListDef& list = datedList();
  maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
  // The stored state still speaks of list 023. A vanished directory must not count as news in
  // hasNewFiles, and the maintenance itself must end the run just as for a list that was never
  // there.
  std::filesystem::remove_all(dir.file("nl"));
  nextRun(list);
  EXPECT_FALSE(hasNewFiles(config, list, runOf(list)));
  EXPECT_EQ(endsRunWith([&] {
              maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
            }),
            kListMissing);
}

// An archive that supplied the list must not be packed again from that list. Its content stays
// byte for byte and only its time changes.
TEST_F(Maintenance, DatedArchiveIsUnpackedAndOnlyRedated) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("unzip");
  SKIP_WITHOUT("zip");
  pinToday(2026, 210);
  // The extension of a dated archive is a letter and the last two digits of the day, so .z05 can
  // stand for day 5, 105, 205 or 305. The time set below and the pinned day 210 point to 205.
  std::string archive = dir.copyFixture("tqwnet/zip/tqwnet.z05", "arc/tqwnet.z05");
  setMTime(archive, dayOfYearDate(2026, 205));
  const std::string packed = dir.read("arc/tqwnet.z05");
  ListDef& list = datedList(false);
  list.arcList = dir.file("arc/tqwnet.???");
  list.arcListKeep = 3;
  // Each method pairs an archiver with the letter that starts the extension of its dated archives;
  // with 'z' and day 205 the name is tqwnet.z05, the archive that is already there.
  list.hooks.arcMethod = {{archiverNamed(config.global.archivers, "ZIP"), 'z'}};
  bool changed = false;
  EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
  maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(runOf(list).state.listDay, 205);
  EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"tqwnet.205"});
  // Read after the maintenance, because the list did not exist before it was unpacked.
  uint32_t listTime = fileTime(dir.file("nl/tqwnet.205"));
  // The archive already holds this generation: it only gets the list's time.
  EXPECT_EQ(dir.list("arc"), std::vector<std::string>{"tqwnet.z05"});
  EXPECT_TRUE(dir.read("arc/tqwnet.z05") == packed);
  EXPECT_EQ(fileTime(archive), listTime);
  // The stored time has to cover the archive as it arrived as well as after it was re-dated, so
  // the later of the two is expected. An earlier value would make the same archive look new in the
  // next run.
  EXPECT_EQ(runOf(list).state.arcTime, std::max(listTime, dayOfYearDate(2026, 205)));

  nextRun(list);
  EXPECT_FALSE(hasNewFiles(config, list, runOf(list)));
}

TEST_F(Maintenance, FixedNameArchiveOfADatedList) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("unzip");
  SKIP_WITHOUT("zip");
  pinToday(2014, 125);
  std::string archive = dir.copyFixture("fidonet/nodelist.zip", "arc/nodelist.zip");
  // Ten minutes past midnight on 2 May, which is day 122 of 2014 (30 April is day 120).
  setMTime(archive, localDate(2014, 5, 2, 0, 10));
  auto list = std::make_unique<ListDef>();
  list->name = dir.file("nl/NODELIST.???");
  list->variable = true;
  list->arcList = dir.file("arc/NODELIST.???");
  list->arcListKeep = 2;
  list->arcListDesc = "FidoNet nodelist for %D (day %d)";
  list->hooks.arcMethod = {{archiverNamed(config.global.archivers, "ZIP"), 'Z'}};
  maintainList(config, *list, runOf(*list), MaintenancePhase::RunSequence, nullptr);
  EXPECT_TRUE(dir.read("nl/NODELIST.122") == readFile(fixturePath("fidonet/NODELIST.122")));
  EXPECT_EQ(runOf(*list).state.listDay, 122);
  // The list is packed into the dated series beside the fixed-name archive.
  EXPECT_EQ(dir.list("arc"),
            (std::vector<std::string>{"NODELIST.Z22", "files.bbs", "nodelist.zip"}));
  // The name is filled up to twelve characters and followed by a space; NODELIST.Z22 is exactly
  // twelve long. The description shows both placeholders: %D gives the date and %d the day of the
  // year.
  EXPECT_EQ(dir.read("arc/files.bbs"), "NODELIST.Z22 FidoNet nodelist for May 02, 2014 (day 122)\r\n");
  nextRun(*list);
  EXPECT_FALSE(hasNewFiles(config, *list, runOf(*list)));
  // A newer fixed-name archive counts as new.
  setMTime(archive, localDate(2014, 5, 3, 0, 10));
  EXPECT_TRUE(hasNewFiles(config, *list, runOf(*list)));
}

// The same archive as in the re-dating test, but with a keep count of zero: it is still used as
// the source of the list before it is erased, so the list must be there and the archive directory
// empty.
TEST_F(Maintenance, KeepCountZeroUnpacksAndErasesTheDatedArchives) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("unzip");
  pinToday(2026, 210);
  std::string archive = dir.copyFixture("tqwnet/zip/tqwnet.z05", "arc/tqwnet.z05");
  setMTime(archive, dayOfYearDate(2026, 205));
  ListDef& list = datedList(false);
  list.arcList = dir.file("arc/tqwnet.???");
  list.arcListKeep = 0;
  list.hooks.arcMethod = {{archiverNamed(config.global.archivers, "ZIP"), 'z'}};
  maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
  EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"tqwnet.205"});
  EXPECT_TRUE(dir.list("arc").empty());
}

TEST_F(Maintenance, FixedListIsPackedAndRestoredFromItsArchive) {
  SKIP_WITHOUT("unzip");
  SKIP_WITHOUT("zip");
  pinToday(2026, 100);
  const std::string text = makeNodelist(0, {",1,Point,Town,Sysop,-Unpublished-,300,CM"});
  dir.write("nl/POINTS.TXT", text);
  uint32_t listTime = localDate(2026, 4, 1);
  setMTime(dir.file("nl/POINTS.TXT"), listTime);
  auto list = std::make_unique<ListDef>();
  list->name = dir.file("nl/POINTS.TXT");
  list->arcList = dir.file("arc/POINTS.???");
  list->arcListKeep = 2;
  list->hooks.arcMethod = {{archiverNamed(config.global.archivers, "ZIP"), 'Z'}};
  bool changed = false;
  EXPECT_TRUE(hasNewFiles(config, *list, runOf(*list)));
  maintainList(config, *list, runOf(*list), MaintenancePhase::RunSequence, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(dir.list("arc"), std::vector<std::string>{"POINTS.ZIP"});
  // The archive gets the time of the list it holds. That is what lets the next run see that both
  // belong together.
  EXPECT_EQ(fileTime(dir.file("arc/POINTS.ZIP")), listTime);
  EXPECT_EQ(runOf(*list).state.arcTime, listTime);
  EXPECT_EQ(runOf(*list).state.listDay, -1);

  // Nothing new next time; the file deleted: still nothing new, but a forced
  // maintenance unpacks it again although the archive's time equals ArcTime.
  nextRun(*list);
  EXPECT_FALSE(hasNewFiles(config, *list, runOf(*list)));
  std::filesystem::remove(dir.file("nl/POINTS.TXT"));
  EXPECT_FALSE(hasNewFiles(config, *list, runOf(*list)));
  changed = false;
  // maintainList does not ask hasNewFiles itself, so a caller can force it. With the list gone,
  // the archive has to serve as the source again even though its time is already known.
  maintainList(config, *list, runOf(*list), MaintenancePhase::RunSequence, &changed);
  EXPECT_EQ(dir.read("nl/POINTS.TXT"), text);
  EXPECT_EQ(dir.list("arc"), std::vector<std::string>{"POINTS.ZIP"});

  // A changed list is packed anew.
  nextRun(*list);
  // Only the time moves, by one week; the text is unchanged. For a fixed list that is enough to be
  // packed again, and the archive then takes the new time.
  setMTime(dir.file("nl/POINTS.TXT"), listTime + 7 * 86400);
  EXPECT_TRUE(hasNewFiles(config, *list, runOf(*list)));
  maintainList(config, *list, runOf(*list), MaintenancePhase::RunSequence, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(fileTime(dir.file("arc/POINTS.ZIP")), listTime + 7 * 86400);
}

// Mixes both forms of nodediffs in one chain. The archived ones must be unpacked before the first
// is applied, since the chain needs 023 and 030 ahead of the plain 051.
TEST_F(Maintenance, ArchivedNodediffsAreUnpackedPlainOnesPackedAllApplied) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("unzip");
  SKIP_WITHOUT("zip");
  pinToday(2026, 60);
  copyChain({"chain-a", 2, 2026, {23, 30, 51}, 51, 2026, 60});
  // 023 and 030 arrive packed, 051 plain.
  for (int day : {23, 30}) {
    std::string diff = dir.file("nl/tqwdiff." + threeDigits(day));
    // Drops the first digit of the day to form the extension: "023" becomes "23" and the archive
    // is tqwdiff.z23.
    std::string archive = dir.file("arc/tqwdiff.z" + threeDigits(day).substr(1));
    std::filesystem::create_directories(dir.file("arc"));
    // The plain file must exist until here, as zip reads it; it is removed below so that the
    // archive is the only source for that day.
    ASSERT_EQ(std::system(("zip -j -q " + archive + " " + diff).c_str()), 0);
    setMTime(archive, diffTime(2026, day));
    std::filesystem::remove(diff);
  }
  ListDef& list = datedList();
  list.arcDiff = dir.file("arc/tqwdiff.???");
  list.arcDiffKeep = 2;
  list.hooks.arcDiffMethod = {{archiverNamed(config.global.archivers, "ZIP"), 'z'}};
  std::string log = dir.file("hooks.log");
  ScratchDir tools;
  // The recorder notes each argument in brackets, which makes an empty argument visible in the
  // log. The placeholders are filled in by the code under test.
  list.hooks.beforeUnArcDiff = writeArgsRecorder(tools, "before", log) + " %a %f";
  list.hooks.afterEdit = writeArgsRecorder(tools, "afteredit", log) + " %a %f";
  EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
  maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
  EXPECT_EQ(runState().errorlevel, 0);
  EXPECT_EQ(runOf(list).state.listDay, 51);
  EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"tqwnet.051"});
  // The plain nodediff was packed; the keep count of two days was applied
  // before that, so three days of archives stand now.
  EXPECT_EQ(dir.list("arc"),
            (std::vector<std::string>{"tqwdiff.z23", "tqwdiff.z30", "tqwdiff.z51"}));
  EXPECT_EQ(fileTime(dir.file("arc/tqwdiff.z51")), diffTime(2026, 51));
  // The log proves the order. First come both unpackings, each with its archive and the pattern as
  // arguments; then afterEdit runs once after each applied nodediff, with the new list as the
  // first argument and an empty second one.
  EXPECT_EQ(readFile(log), "[" + dir.file("arc/tqwdiff.z23") + "]\n[tqwdiff.???]\n---\n[" +
                               dir.file("arc/tqwdiff.z30") + "]\n[tqwdiff.???]\n---\n[" +
                               dir.file("nl/tqwnet.023") + "]\n[]\n---\n[" +
                               dir.file("nl/tqwnet.030") + "]\n[]\n---\n[" +
                               dir.file("nl/tqwnet.051") + "]\n[]\n---\n");
  nextRun(list);
  EXPECT_FALSE(hasNewFiles(config, list, runOf(list)));
}

// Goes through the reasons for which a dated list counts as new, one at a time. Each case differs
// from the quiet situation by a single file or by the stored state.
TEST_F(Maintenance, HasNewFilesTestsInOrder) {
  pinToday(2026, 100);
  dir.write("nl/tqwnet.050", "x");
  setMTime(dir.file("nl/tqwnet.050"), dayOfYearDate(2026, 50));
  struct Case {
    const char* label;
    std::vector<std::string> files;  // besides nl/tqwnet.050
    ListState state;
    bool expected;
  };
  // The second value is the time of the list, the fourth its day and the fifth the day of a
  // refused nodediff. This state matches tqwnet.050 on disk exactly, so without further files
  // there is nothing new.
  const ListState current{0, dayOfYearDate(2026, 50), 0, 50, 0};
  const Case cases[] = {
      {"never maintained (also -i)", {}, ListState{}, true},
      {"nothing new", {}, current, false},
      {"newer list", {"nl/tqwnet.057"}, current, true},
      {"newer nodediff", {"nl/tqwdiff.057"}, current, true},
      {"rejected nodediff", {"nl/tqwdiff.057"}, {0, dayOfYearDate(2026, 50), 0, 50, 57}, false},
      {"older nodediff", {"nl/tqwdiff.043"}, current, false},
      {"newer list archive", {"arc/tqwnet.z57"}, current, true},
      {"newer nodediff archive", {"arc/tqwdiff.z57"}, current, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& f : c.files) {
      // The content is a single character, so the answers can rest only on names, days and times.
      // All added files are dated day 57, even the nodediff of day 43, which is ruled out by the
      // day in its name.
      dir.write(f, "x");
      setMTime(dir.file(f), dayOfYearDate(2026, 57));
    }
    ListDef& list = datedList();
    list.arcList = dir.file("arc/tqwnet.???");
    list.arcDiff = dir.file("arc/tqwdiff.???");
    runOf(list).state = c.state;
    EXPECT_EQ(hasNewFiles(config, list, runOf(list)), c.expected);
    // Leaves tqwnet.050 as the only file, so that no case sees the arrivals of the one before it.
    for (const auto& f : c.files) std::filesystem::remove(dir.file(f));
  }
}

TEST_F(Maintenance, FixedListIsNewWhenItsTimeChanged) {
  pinToday(2026, 100);
  dir.write("nl/POINTS.TXT", "x");
  uint32_t t = localDate(2026, 4, 1);
  setMTime(dir.file("nl/POINTS.TXT"), t);
  ListDef list;
  list.name = dir.file("nl/POINTS.TXT");
  runOf(list).state.listTime = t;
  EXPECT_FALSE(hasNewFiles(config, list, runOf(list)));
  // A stored time that differs by two seconds is enough, although the file itself was not touched.
  runOf(list).state.listTime = t - 2;
  EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
  // The record's name decides which file is looked at, not the name in the definition. The stored
  // time is still two seconds off here, so the answer would be yes if the file existed.
  runOf(list).name = dir.file("nl/GONE.TXT");
  EXPECT_FALSE(hasNewFiles(config, list, runOf(list)));
}

// In the kill phase a list is maintained only if it is marked as needed and has not been
// maintained in this run. One list here fails the first condition and the other the second.
TEST_F(Maintenance, KillPhaseMaintainsOnlyNeededListsOnce) {
  NEEDS_REAL_FIXTURES();
  pinToday(2026, 240);
  copyChain({"chain-a", 2, 2026, {23}, 23, 2026, 240});
  config.noCompile = std::make_unique<NoCompileGroup>();
  auto needed = std::make_unique<ListDef>();
  needed->name = dir.file("nl/tqwnet.???");
  needed->variable = true;
  needed->nodeDiff = dir.file("nl/tqwdiff.???");
  needed->hooks.neededBeforeKill = true;
  auto other = std::make_unique<ListDef>();
  other->name = dir.file("nl/OTHER.???");  // would end the run if maintained
  other->variable = true;
  // Taken before the unique_ptr is moved away. The ListDef itself does not move, so this
  // reference, and the key it gives to runOf, stay valid.
  ListDef& neededRef = *needed;
  config.noCompile->lists.push_back(std::move(needed));
  auto def = std::make_unique<CompileDef>();
  def->lists.push_back(std::move(other));
  config.compileDefs.push_back(std::move(def));

  maintainList(config, neededRef, runOf(neededRef), MaintenancePhase::KillPhase, nullptr);
  EXPECT_EQ(runOf(neededRef).state.listDay, 23);
  run.clear();
  RunPlan plan = makeRunPlan(config);
  // A new plan has fresh records. Putting in the one that was just used tells the kill phase that
  // this list is already done; the index matches its place in config.noCompile.
  plan.noCompile[0] = std::move(runOf(neededRef));
  endRunAsDriver(runKillPhase(config, plan));
  EXPECT_EQ(run.console(), "");
  EXPECT_FALSE(plan.compiles[0].lists[0].flags.maintained);
}

// Sources are erased only where an archive of their day exists. For the list itself there is more
// to meet: it must have been maintained in this run, and if it takes nodediffs it needs an
// ArcMethod too.
TEST_F(Maintenance, KillSourcesErasesWhatHasArchives) {
  pinToday(2026, 100);
  const PackMethod zip{archiverNamed(config.global.archivers, "ZIP"), 'Z'};
  struct Case {
    const char* label;
    bool nodeDiff;
    bool arcMethod;
    bool maintained;
    std::vector<std::string> archives;
    std::vector<std::string> left;
  };
  // One archive for each source file written below: the list of day 50 and the nodediffs of days
  // 43 and 57. In the last case Z49 does not cover day 50 and there is no Z43, so only the
  // nodediff of day 57 goes.
  const std::vector<std::string> all = {"tqwnet.Z50", "tqwdiff.Z43", "tqwdiff.Z57"};
  const Case cases[] = {
      {"no nodediffs", false, false, true, all, {"tqwdiff.043", "tqwdiff.057"}},
      {"nodediffs without ArcMethod", true, false, true, all, {"tqwnet.050"}},
      {"nodediffs with ArcMethod", true, true, true, all, {}},
      {"not maintained in this run", true, true, false, all, {"tqwnet.050"}},
      // Packing failed: what has no archive of its day stays.
      {"archives missing", true, true, true, {"tqwnet.Z49", "tqwdiff.Z57"},
       {"tqwdiff.043", "tqwnet.050"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* f : {"nl/tqwnet.050", "nl/tqwdiff.043", "nl/tqwdiff.057"}) dir.write(f, "x");
    for (const std::string& a : c.archives) {
      dir.write("arc/" + a, "x");
      setMTime(dir.file("arc/" + a), dayOfYearDate(2026, 60));
    }
    ListDef& list = datedList(c.nodeDiff);
    list.arcList = dir.file("arc/tqwnet.???");
    list.arcListKeep = 3;
    list.arcDiff = dir.file("arc/tqwdiff.???");
    if (c.arcMethod) list.hooks.arcMethod = {zip};
    list.hooks.arcDiffMethod = {zip};
    if (c.maintained) {
      // Stands in for a call of maintainList: the flag, the day and the resolved name are set as
      // it would leave them. Without this the name still ends in wildcards and names no single
      // generation.
      runOf(list).flags.maintained = true;
      runOf(list).state.listDay = 50;
      setDayExtension(runOf(list).name, 50);
    }
    endRunAsDriver(killSources(config, list, runOf(list), ListOwner::NoCompile));
    EXPECT_EQ(dir.list("nl"), c.left);
    std::filesystem::remove_all(dir.file("nl"));
    std::filesystem::remove_all(dir.file("arc"));
  }
}

// Exports belong to compiled lists, so whether they are erased depends on the owner passed in.
// Only an export with an arcExport pattern is affected.
TEST_F(Maintenance, KillSourcesErasesArchivedExportsOfCompiledLists) {
  pinToday(2026, 100);
  const PackMethod zip{archiverNamed(config.global.archivers, "ZIP"), 'Z'};
  for (const char* f : {"out/EXPORT.050", "out/EXPORT.057", "out/FIXED.TXT", "out/PLAIN.TXT"}) {
    dir.write(f, "x");
  }
  ListDef list;
  list.name = dir.file("nl/LIST.TXT");
  auto dated = std::make_unique<ExportDef>();
  dated->name = dir.file("out/EXPORT.???");
  dated->variable = true;
  dated->arcExport = dir.file("arc/EXPORT.???");
  dated->archiving.arcExportMethod = {zip};
  auto fixed = std::make_unique<ExportDef>();
  fixed->name = dir.file("out/FIXED.TXT");
  fixed->arcExport = dir.file("arc/FIXED.???");
  fixed->archiving.arcExportMethod = {zip};
  auto plain = std::make_unique<ExportDef>();  // no archives: stays
  plain->name = dir.file("out/PLAIN.TXT");
  list.exports.push_back(std::move(dated));
  list.exports.push_back(std::move(fixed));
  list.exports.push_back(std::move(plain));
  // This call has to come first: it must leave all four files, which the second call with a
  // compiling owner then needs as its input.
  endRunAsDriver(killSources(config, list, runOf(list), ListOwner::NoCompile));
  EXPECT_EQ(dir.list("out").size(), 4u);
  endRunAsDriver(killSources(config, list, runOf(list), ListOwner::Version7));
  // Both generations of the dated export are erased, along with the fixed one.
  EXPECT_EQ(dir.list("out"), std::vector<std::string>{"PLAIN.TXT"});
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// Three weeks of a list kept as dated archives (two days kept) with its
// nodediffs packed beside it, and descriptions in files.bbs.
TEST_F(Maintenance, WeeklyCycle) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("zip");
  SKIP_WITHOUT("unzip");
  const ArchiverDef* zip = archiverNamed(config.global.archivers, "ZIP");
  // Week 1: the list of day 2 arrives packed.
  pinToday(2026, 5);
  // With no nodediffs given, this copies only the start list. It is then packed and removed, so
  // the first week has nothing but the archive to begin from.
  copyChain({"chain-a", 2, 2026, {}, 2, 2026, 5});
  std::filesystem::create_directories(at("arc"));
  ASSERT_EQ(std::system(("zip -j -q " + at("arc/tqwnet.z02") + " " + at("nl/tqwnet.002")).c_str()),
            0);
  setMTime(at("arc/tqwnet.z02"), dayOfYearDate(2026, 2));
  std::filesystem::remove(at("nl/tqwnet.002"));

  ListDef& list = datedList();
  list.arcList = at("arc/tqwnet.???");
  // Applies to the list archives only. No count is set for the nodediff archives, and the expected
  // names show that those pile up from week to week.
  list.arcListKeep = 2;
  list.arcListDesc = "tqwnet list of %D";
  list.arcDiff = at("arc/tqwdiff.???");
  list.arcDiffDesc = "tqwnet diff for day %d";
  list.hooks.arcMethod = {{zip, 'z'}};
  list.hooks.arcDiffMethod = {{zip, 'z'}};

  struct Week {
    int today;
    int diffDay;  // 0: none arrives
    int listDay;
    std::vector<std::string> archives;
  };
  const Week weeks[] = {
      {5, 0, 2, {"tqwnet.z02"}},  // already packed: only re-dated, no description
      {26, 23, 23, {"files.bbs", "tqwdiff.z23", "tqwnet.z02", "tqwnet.z23"}},
      {33, 30, 30, {"files.bbs", "tqwdiff.z23", "tqwdiff.z30", "tqwnet.z23", "tqwnet.z30"}},
  };
  // files.bak is the copy left by a description removal that found nothing.
  auto archives = [&] {
    std::vector<std::string> names = listing("arc");
    std::erase(names, "files.bak");
    return names;
  };
  for (const Week& week : weeks) {
    SCOPED_TRACE(week.today);
    // Comes before the clock is moved and the new nodediff is laid down, so every week begins with
    // a fresh record that knows only the stored state.
    nextRun(list);
    pinToday(2026, week.today);
    if (week.diffDay) {
      std::string diff = "tqwdiff." + threeDigits(week.diffDay);
      dir.copyFixture("tqwnet/chain-a/" + diff, sub + "nl/" + diff);
      setMTime(at("nl/" + diff), diffTime(2026, week.diffDay));
    }
    EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
    bool changed = false;
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(runState().errorlevel, 0);
    EXPECT_EQ(runOf(list).state.listDay, week.listDay);
    EXPECT_EQ(listing("nl"), std::vector<std::string>{"tqwnet." + threeDigits(week.listDay)});
    EXPECT_EQ(archives(), week.archives);
    // Nothing is redone until something arrives.
    nextRun(list);
    EXPECT_FALSE(hasNewFiles(config, list, runOf(list)));
    changed = false;
    // Forced although there is no news: the archives must not be packed or pruned a second time.
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, &changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(archives(), week.archives);
  }
  // The lines stand in the order in which the archives were made: within a week the nodediff comes
  // before the list that it produced. Names are filled up to the same column, so tqwdiff.z23 is
  // followed by two spaces and tqwnet.z23 by three.
  EXPECT_EQ(readFile(at("arc/files.bbs")),
            "tqwdiff.z23  tqwnet diff for day 023\r\n"
            "tqwnet.z23   tqwnet list of Jan 23, 2026\r\n"
            "tqwdiff.z30  tqwnet diff for day 030\r\n"
            "tqwnet.z30   tqwnet list of Jan 30, 2026\r\n");
}

// A new archive that cannot be unpacked leaves the current generation in
// use. Being newer than the list, it is tried again by the next run.
TEST_F(Maintenance, BrokenNewArchiveLeavesTheCurrentList) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("unzip");
  pinToday(2026, 40);
  copyChain({"chain-a", 2, 2026, {}, 2, 2026, 40});
  const std::string current = readFile(at("nl/tqwnet.002"));
  std::string zip = readFile(fixturePath("tqwnet/zip/tqwnet.z05"));
  std::filesystem::create_directories(at("arc"));
  // The beginning of the archive survives, so its signature is still recognized, but the central
  // directory at the end of a ZIP file is lost and unzip fails. The other file fails earlier,
  // since no archiver's signature matches it.
  writeFile(at("arc/tqwnet.z23"), zip.substr(0, zip.size() / 3));  // cut short
  writeFile(at("arc/tqwnet.a30"), "not an archive of any kind");
  for (const char* name : {"arc/tqwnet.z23", "arc/tqwnet.a30"}) {
    SCOPED_TRACE(name);
    setMTime(at(name), dayOfYearDate(2026, 35));
    ListDef& list = datedList(false);
    list.arcList = at("arc/tqwnet.???");
    // The list's own day and time are stored as they are on disk, so only the archive can make
    // hasNewFiles say yes.
    runOf(list).state = {0, fileTime(at("nl/tqwnet.002")), 0, 2, 0};
    EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
    bool changed = false;
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, &changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(runOf(list).state.listDay, 2);
    EXPECT_TRUE(readFile(at("nl/tqwnet.002")) == current);
    EXPECT_EQ(listing("nl"), std::vector<std::string>{"tqwnet.002"});
    nextRun(list);
    // The failed archive is not noted in the stored state, so it counts as new again; the second
    // attempt must leave the list just as untouched as the first.
    EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, &changed);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(readFile(at("nl/tqwnet.002")) == current);
    // Both files lie in the directory during the first pass. Removing this one leaves the second
    // pass with the unrecognized file alone.
    std::filesystem::remove(at(name));
  }
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

const std::vector<std::string> kProofBody = {",1,Node_One,Town,John_Sysop,1-555-0001,9600,CM",
                                             ",2,Node_Two,Town,Jane_Sysop,1-555-0002,9600,CM"};

// Gives the same bytes on every call, so a failure can be repeated. The multiplier is odd, so 256
// bytes in a row take every value once: the sequence starts 13, 252, 235, and 300 bytes are sure
// to hold zero bytes, line ends and the end-of-file character.
std::string junkBytes(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>((i * 7919 + 13) % 256);
  return out;
}

// The generations on disk when a dated list is maintained: the current one
// (day 116, with a CRC) and what arrived. A newer one is taken only when it
// proves itself; what is refused stays, never costs the current list, and
// is refused again next time.
TEST_F(Maintenance, ANewGenerationMustProveItselfBeforeItReplacesTheCurrentOne) {
  pinToday(2026, 140);
  const std::string sound116 = makeNodelist(116, kProofBody);
  // Has a comment line but no CRC in it. A current list like this sets no standard, and the last
  // case shows that even junk then replaces it.
  const std::string privateList = ";Private list\r\n" + kProofBody[0] + "\r\n";
  const std::string sound123 = makeNodelist(123, {kProofBody[0]});
  const std::string sound130 = makeNodelist(130, {kProofBody[1]});
  const std::string junk = junkBytes(300);
  std::string damaged123 = sound123;
  // Changes one letter from upper to lower case after the header was made. The list still reads as
  // a list with a system in it, and only its CRC no longer matches.
  damaged123[damaged123.find("Node_One")] = 'n';
  struct Case {
    const char* label;
    std::string current;
    std::map<int, std::string> arrived;
    bool continueOnCrcError;
    int listDay;
    std::vector<std::string> left;
    int errorlevel;
  };
  // The current list is the fallback, and each arrival is judged on its own: junk at 123 does not
  // keep a sound 130 from being taken and is then erased as an older generation. Junk at 130 after
  // a sound 123 stays on disk and sets the errorlevel.
  const Case cases[] = {
      {"sound newer list", sound116, {{123, sound123}}, false, 123, {"tqwnet.123"}, 0},
      {"junk newer list", sound116, {{123, junk}}, false, 116, {"tqwnet.116", "tqwnet.123"}, 10},
      // -r takes a list whose CRC fails, never one without a system.
      {"damaged list taken under -r", sound116, {{123, damaged123}}, true, 123, {"tqwnet.123"}, 10},
      {"junk refused under -r", sound116, {{123, junk}}, true, 116, {"tqwnet.116", "tqwnet.123"},
       10},
      {"junk, then a sound later one", sound116, {{123, junk}, {130, sound130}}, false, 130,
       {"tqwnet.130"}, 0},
      {"sound, then a junk later one", sound116, {{123, sound123}, {130, junk}}, false, 123,
       {"tqwnet.123", "tqwnet.130"}, 10},
      {"current list without a CRC", privateList, {{123, junk}}, false, 123, {"tqwnet.123"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sub = std::string(c.label) + "/";
    runState().errorlevel = 0;
    runState().options.continueOnCrcError = c.continueOnCrcError;
    dir.write(sub + "nl/tqwnet.116", c.current);
    for (const auto& [day, text] : c.arrived) dir.write(sub + "nl/tqwnet." + threeDigits(day), text);
    ListDef& list = datedList(false);
    // Presents list 116 as already known, with its true time, so that the arrived days are the
    // only news.
    runOf(list).state = {0, fileTime(at("nl/tqwnet.116")), 0, 116, 0};
    EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
    EXPECT_EQ(runOf(list).state.listDay, c.listDay);
    EXPECT_EQ(runOf(list).name, at("nl/tqwnet." + threeDigits(c.listDay)));
    EXPECT_EQ(listing("nl"), c.left);
    EXPECT_EQ(runState().errorlevel, c.errorlevel);
    if (c.listDay == 116) {
      EXPECT_TRUE(readFile(at("nl/tqwnet.116")) == c.current);
      EXPECT_NE(run.console().find("New list \"" + at("nl/tqwnet.123") + "\" refused, \"" +
                                   at("nl/tqwnet.116") + "\" stays in use\n"),
                std::string::npos)
          << run.console();
      // Next time it is refused again, and still costs nothing.
      nextRun(list);
      // A refusal of a list leaves no mark in the state, unlike that of a nodediff, so the same
      // file is examined and reported in every run until it is gone or replaced.
      EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
      maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
      EXPECT_EQ(runOf(list).state.listDay, 116);
      EXPECT_EQ(runState().errorlevel, kListCrcError);
      EXPECT_NE(run.console().find("refused"), std::string::npos);
      EXPECT_EQ(listing("nl"), c.left);
    }
    run.clear();
  }
  runState().options.continueOnCrcError = false;
}

// A list archive of a newer day whose list does not prove itself (also one
// whose member bears the current list's own name) is unpacked and refused;
// the current list stays, and the archive of the current day is not pruned
// on its behalf. A sound archive later takes over and the count applies.
TEST_F(Maintenance, AListArchiveThatDoesNotProveItselfCostsNoOlderArchive) {
  SKIP_WITHOUT("zip");
  SKIP_WITHOUT("unzip");
  pinToday(2026, 140);
  const std::string sound116 = makeNodelist(116, kProofBody);
  // Packs the text under the given member name in a directory of its own, so the archive's name
  // and the name of the list inside can disagree. The -j option keeps the path of that directory
  // out of the archive.
  auto zipHolding = [&](const std::string& archive, const std::string& member,
                        const std::string& text) {
    ScratchDir work;
    work.write(member, text);
    std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
    ASSERT_EQ(std::system(("zip -j -q " + archive + " " + work.file(member)).c_str()), 0);
  };
  // The second name is the harder case: unpacking the member straight into the list directory
  // would overwrite the current list, so the comparison of the bytes below matters most there.
  for (const char* member : {"tqwnet.123", "tqwnet.116"}) {
    SCOPED_TRACE(member);
    sub = std::string(member) + "/";
    runState().errorlevel = 0;
    dir.write(sub + "nl/tqwnet.116", sound116);
    zipHolding(at("arc/tqwnet.z16"), "tqwnet.116", sound116);
    setMTime(at("arc/tqwnet.z16"), dayOfYearDate(2026, 116));
    zipHolding(at("arc/tqwnet.z23"), member, junkBytes(300));
    setMTime(at("arc/tqwnet.z23"), dayOfYearDate(2026, 123));
    ListDef& list = datedList(false);
    list.arcList = at("arc/tqwnet.???");
    // With a count of one, counting the refused z23 as a kept generation would erase z16, the only
    // archive of the list in use.
    list.arcListKeep = 1;
    list.hooks.arcMethod = {{archiverNamed(config.global.archivers, "ZIP"), 'z'}};
    runOf(list).state = {0, fileTime(at("nl/tqwnet.116")), 0, 116, 0};
    EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
    EXPECT_EQ(runOf(list).state.listDay, 116);
    EXPECT_EQ(runState().errorlevel, kListCrcError);
    EXPECT_EQ(listing("nl"), std::vector<std::string>{"tqwnet.116"});
    EXPECT_TRUE(readFile(at("nl/tqwnet.116")) == sound116);
    EXPECT_EQ(listing("arc"), (std::vector<std::string>{"tqwnet.z16", "tqwnet.z23"}));
    EXPECT_NE(run.console().find("New list \"" + std::string(member) + "\" of \"" +
                                 at("arc/tqwnet.z23") + "\" refused"),
              std::string::npos)
        << run.console();

    nextRun(list);
    zipHolding(at("arc/tqwnet.z30"), "tqwnet.130", makeNodelist(130, kProofBody));
    setMTime(at("arc/tqwnet.z30"), dayOfYearDate(2026, 130));
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
    EXPECT_EQ(runState().errorlevel, 0) << run.console();
    EXPECT_EQ(runOf(list).state.listDay, 130);
    EXPECT_EQ(listing("nl"), std::vector<std::string>{"tqwnet.130"});
    // Now that day 130 has proved itself the count of one applies again, and both the old archive
    // and the refused one go.
    EXPECT_EQ(listing("arc"), std::vector<std::string>{"tqwnet.z30"});
    run.clear();
  }
}

// A nodediff refused as not fitting the list of day 2 is tried again once
// the list of day 23 that it needs is current; so is its archive, which the
// refusal kept from being unpacked.
TEST_F(Maintenance, ARejectedNodediffIsTriedAgainWhenAnotherGenerationIsCurrent) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("zip");
  SKIP_WITHOUT("unzip");
  pinToday(2026, 40);
  // Day 23 is left out on purpose: nodediff 030 is made against list 023, so it cannot fit list
  // 002.
  copyChain({"chain-a", 2, 2026, {30}, 30, 2026, 40});
  // The list of day 23, as its nodediff makes it.
  std::string list023;
  {
    // Builds list 023 in a separate directory by calling applyNodediff directly, so the inbound
    // files of the test are untouched. The result is read before the block ends, because the
    // directory goes with it, and the inner capture keeps this output apart.
    ScratchDir work;
    work.copyFixture("tqwnet/chain-a/tqwnet.002", "tqwnet.002");
    work.copyFixture("tqwnet/chain-a/tqwdiff.023", "tqwdiff.023");
    DiffJob job;
    job.listPattern = work.file("tqwnet.???");
    job.diffPattern = work.file("tqwdiff.???");
    job.oldDay = 2;
    job.diffDay = 23;
    CapturedRun quiet;
    ASSERT_EQ(valueOf(applyNodediff(job)), kDiffApplied);
    list023 = work.read("tqwnet.023");
  }
  for (bool archived : {false, true}) {
    SCOPED_TRACE(archived ? "nodediff in its archive" : "plain nodediff");
    ListDef& list = datedList();
    if (archived) {
      list.arcDiff = at("arc/tqwdiff.???");
      list.hooks.arcDiffMethod = {{archiverNamed(config.global.archivers, "ZIP"), 'z'}};
    }
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
    EXPECT_EQ(runOf(list).state.listDay, 2);
    EXPECT_EQ(runOf(list).state.rejectedDiffDay, 30);
    if (archived) {
      // Packed, then gone from the inbound, as KillSource leaves it.
      ASSERT_EQ(listing("arc"), std::vector<std::string>{"tqwdiff.z30"});
      // The refused nodediff was packed all the same. With the plain file gone, the later success
      // can come only from unpacking z30.
      std::filesystem::remove(at("nl/tqwdiff.030"));
    }

    nextRun(list);
    EXPECT_FALSE(hasNewFiles(config, list, runOf(list)));
    // A new generation becomes current, and with it the stored refusal loses its ground: the day
    // 30 was refused for list 002, not for 023. One call then takes the list and applies the
    // nodediff.
    dir.write(sub + "nl/tqwnet.023", list023);
    setMTime(at("nl/tqwnet.023"), dayOfYearDate(2026, 23));
    EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
    EXPECT_EQ(runOf(list).state.listDay, 30) << run.console();
    EXPECT_EQ(runOf(list).state.rejectedDiffDay, 0);
    EXPECT_EQ(listing("nl"), std::vector<std::string>{"tqwnet.030"});
    EXPECT_EQ(runState().errorlevel, 0);

    // Prepares the pass with the archive: a new directory with list 002 and nodediff 030 again,
    // because this pass has used them up.
    sub = "archived/";
    copyChain({"chain-a", 2, 2026, {30}, 30, 2026, 40});
  }
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// A fixed list with a CRC is replaced from its archive only by a list that
// proves itself.
TEST_F(Maintenance, AFixedListIsReplacedFromItsArchiveOnlyByASoundList) {
  SKIP_WITHOUT("zip");
  SKIP_WITHOUT("unzip");
  pinToday(2026, 100);
  const std::string current = makeNodelist(0, {",1,Point,Town,Sysop,-Unpublished-,300,CM"});
  const std::string sound = makeNodelist(0, {",2,Point,Town,Sysop,-Unpublished-,300,CM"});
  for (const std::string& arrived : {junkBytes(300), sound}) {
    // The sound list differs from the current one in its node number, 2 instead of 1, so the
    // comparison below can tell a replacement from a list left alone.
    const bool isSound = arrived == sound;
    SCOPED_TRACE(isSound ? "sound" : "junk");
    sub = isSound ? "sound/" : "junk/";
    runState().errorlevel = 0;
    dir.write(sub + "nl/POINTS.TXT", current);
    dir.write(sub + "new/POINTS.TXT", arrived);
    std::filesystem::create_directories(at("arc"));
    ASSERT_EQ(std::system(("zip -j -q " + at("arc/POINTS.ZIP") + " " + at("new/POINTS.TXT")).c_str()), 0);
    ListDef& list = plainList();
    list.name = at("nl/POINTS.TXT");
    list.arcList = at("arc/POINTS.???");
    // The time of the list matches the file, so the list itself is not news. The third value lies
    // far before the archive's time, and the -1 says that a fixed list has no day.
    runOf(list).state = {0, fileTime(at("nl/POINTS.TXT")), 1, -1, 0};
    EXPECT_TRUE(hasNewFiles(config, list, runOf(list)));
    maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
    EXPECT_TRUE(readFile(at("nl/POINTS.TXT")) == (isSound ? sound : current));
    EXPECT_EQ(runState().errorlevel, isSound ? 0 : kListCrcError);
    EXPECT_EQ(listing("nl"), std::vector<std::string>{"POINTS.TXT"});
  }
}

// The operator's list directory may be a link: archives are unpacked into
// it and nodediffs applied there as in any directory.
TEST_F(Maintenance, AListDirectoryThatIsALinkKeepsWorking) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("zip");
  SKIP_WITHOUT("unzip");
  pinToday(2026, 40);
  // The files are laid out in real/nl first; nl at the top of the scratch directory does not exist
  // until the link is made.
  sub = "real/";
  copyChain({"chain-a", 2, 2026, {23, 30}, 30, 2026, 40});
  std::filesystem::create_directories(dir.file("arc"));
  ASSERT_EQ(std::system(("zip -j -q " + dir.file("arc/tqwdiff.z30") + " " + at("nl/tqwdiff.030")).c_str()), 0);
  setMTime(dir.file("arc/tqwdiff.z30"), diffTime(2026, 30));
  std::filesystem::remove(at("nl/tqwdiff.030"));
  // Must come before sub is reset: at("nl") still names the real directory here, whereas
  // afterwards it would name the link itself.
  ASSERT_EQ(::symlink(at("nl").c_str(), dir.file("nl").c_str()), 0);
  sub = "";
  ListDef& list = datedList();
  list.arcDiff = dir.file("arc/tqwdiff.???");
  // Nodediff 023 is applied through the link, and 030 is first unpacked through it.
  maintainList(config, list, runOf(list), MaintenancePhase::RunSequence, nullptr);
  EXPECT_EQ(runState().errorlevel, 0) << run.console();
  EXPECT_EQ(runOf(list).state.listDay, 30);
  EXPECT_EQ(dir.list("real/nl"), std::vector<std::string>{"tqwnet.030"});
  // The link must survive: a routine that replaced the directory, and not the files in it, would
  // leave a plain directory here.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("nl")));
}

}  // namespace
}  // namespace korvane::test
