/*
 * Compiles a small nodelist with exports attached and checks the files that come out: which lines
 * are copied, how the files are named and dated, when an existing export is kept, and how exports
 * are packed into or restored from archives. Exports are added to the list before it is compiled;
 * the reader then copies the lines and the finishing step closes, dates and packs the files.
 * Archivers are not started in these tests: a recording platform notes the command and reports
 * success. Such a platform is put in place before the setup is built, because the setup already
 * reads the time from it.
 */
#include "compile/export_segments.h"

#include <gtest/gtest.h>

#include <string>

#include "common/path.h"
#include "compile/compile_fixture.h"
#include "maint/export_finish.h"

namespace korvane {
namespace {

using test::CapturedRun;
using test::CompileSetup;
using test::crlf;
using test::endsRunWith;
using test::FaultPlatform;
using test::RecordingPlatform;
using test::ScopedPlatform;

constexpr uint32_t kListTime = 1400000000u;  // even: file times have two-second steps

// Two regions each hold a node 1, so a selection that runs past its region would show. The comment
// lines, the Down entry and the entry numbered 0 appear in none of the expected exports. The
// checksum in the header is not the real one, which is why list() turns the check off.
const std::string kRegion24 = crlf({
    ";A FidoNet Nodelist for Day number 005 : 00000",
    ";S a comment",
    "Zone,2,Z,L,O,1-1,300,",
    "Region,24,R24,L,O,1-1,300,",
    "Host,241,H241,L,O,1-1,300,",
    ",1,N1,L,O,1-1,300,CM",
    "Down,2,D2,L,O,1-1,300,",
    ",0,Zero,L,O,1-1,300,",
    "Region,25,R25,L,O,1-1,300,",
    "Host,251,H251,L,O,1-1,300,",
    ",1,N1,L,O,1-1,300,",
});

struct ExportSetup : CompileSetup {
  // The start time comes from the platform in force at this moment, so a test with a pinned clock
  // must install it first.
  ExportSetup() { runState().startTime = platform().now(); }

  ListDef& list(const std::string& name = "NODELIST.005") {
    ListDef& l = addList(name, kRegion24);
    runOf(l).flags.verifyCrc = false;
    l.variable = true;
    runOf(l).state.listDay = 5;
    runOf(l).state.listTime = kListTime;
    // The file and the run state carry the same time, as exports are compared with it and dated by
    // it.
    test::setMTime(l.name, kListTime);
    return l;
  }

  ExportDef& addExport(ListDef& l, const std::string& name, bool variable = false,
                       std::vector<AddressPattern> selection = {}) {
    auto e = std::make_unique<ExportDef>();
    e->name = dir.file(name);
    e->variable = variable;
    e->selection = std::move(selection);
    ExportDef& ref = *e;
    l.exports.push_back(std::move(e));
    return ref;
  }
};

// The head names the list by its full path, so callers pass list.name and not the bare file name.
std::string exported(const std::string& listName, std::initializer_list<const char*> lines) {
  return "; Exported from \"" + listName + "\"\r\n;\r\n" + crlf(lines);
}

TEST(ExportSegments, RegionPatternTakesItsLinesBeforeTheAddressFilter) {
  CapturedRun run;
  ExportSetup setup;
  ListDef& list = setup.list();
  // A region pattern takes the Region line and what follows it up to the next Region, so net 241
  // comes along although the pattern does not name it.
  ExportDef& region = setup.addExport(list, "REGION24.TXT", false, {{2, 24, -1, -1}});
  ExportDef& all = setup.addExport(list, "ALL.TXT");
  // Excludes 2:241/1 from the compiled data. Its line is still expected in both exports, and the
  // excluded count of 1 below shows that the filter did apply.
  list.overrides.excAddr = {{2, 241, 1, -1}};
  list.options.incCoord = kLevelAboveZone;
  ASSERT_TRUE(setup.compile(list));
  EXPECT_EQ(setup.dir.read("REGION24.TXT"),
            exported(list.name, {"Region,24,R24,L,O,1-1,300,", "Host,241,H241,L,O,1-1,300,",
                                 ",1,N1,L,O,1-1,300,CM"}));
  EXPECT_EQ(setup.dir.read("ALL.TXT"),
            exported(list.name, {"Zone,2,Z,L,O,1-1,300,", "Region,24,R24,L,O,1-1,300,",
                                 "Host,241,H241,L,O,1-1,300,", ",1,N1,L,O,1-1,300,CM",
                                 "Region,25,R25,L,O,1-1,300,", "Host,251,H251,L,O,1-1,300,",
                                 ",1,N1,L,O,1-1,300,"}));
  EXPECT_EQ(setup.context.excluded, 1u);
  // Closed by finishExports and dated with the list's time.
  const ExportRun& regionRun = setup.exportRun(region);
  const ExportRun& allRun = setup.exportRun(all);
  EXPECT_EQ(regionRun.openFile, nullptr);
  EXPECT_EQ(fileTime(regionRun.actualName), kListTime);
  EXPECT_EQ(fileTime(allRun.actualName), kListTime);
  EXPECT_NE(run.console().find("Exporting to \"" + regionRun.actualName + "\"\n"), std::string::npos);
  EXPECT_NE(setup.reportSink.text.find("Exporting to \"" + allRun.actualName + "\"\n"),
            std::string::npos);
  // Neither export is marked as needed before the kill, so the compile does not ask for one.
  EXPECT_FALSE(setup.exportNeeded);
}

TEST(ExportSegments, DatedExportReplacesEveryEarlierGeneration) {
  CapturedRun run;
  ExportSetup setup;
  ListDef& list = setup.list();
  // Day 364 and day 12 both give way to day 5: a higher day number does not protect a file. "TXT"
  // also fits the three question marks but is no day number, so that file stays.
  setup.dir.write("NET241.364", "old\r\n");
  setup.dir.write("NET241.012", "old\r\n");
  setup.dir.write("NET241.TXT", "not a generation\r\n");
  ExportDef& net = setup.addExport(list, "NET241.???", true, {{2, 241, -1, -1}});
  net.archiving.exportNeededBeforeKill = true;
  ASSERT_TRUE(setup.compile(list));
  EXPECT_EQ(setup.exportRun(net).actualName, setup.dir.file("NET241.005"));
  EXPECT_EQ(setup.dir.list(), (std::vector<std::string>{"NET241.005", "NET241.TXT",
                                                         "NODELIST.005", "NODEX.DAT"}));
  EXPECT_EQ(setup.dir.read("NET241.005"),
            exported(list.name, {"Host,241,H241,L,O,1-1,300,", ",1,N1,L,O,1-1,300,CM"}));
  EXPECT_NE(run.console().find("Erased \"" + setup.dir.file("NET241.364") + "\""), std::string::npos);
  // The flag set on the export above comes back through the compile.
  EXPECT_TRUE(setup.exportNeeded);
}

TEST(ExportSegments, ExportsOfThisGenerationAreNotWrittenAgainUnlessIgnoringState) {
  for (bool ignoreState : {false, true}) {
    CapturedRun run;
    runState().options.ignoreState = ignoreState;
    ExportSetup setup;
    ListDef& list = setup.list();
    ExportDef& fixed = setup.addExport(list, "FIXED.TXT");
    ExportDef& dated = setup.addExport(list, "NET241.???", true);
    setup.dir.write("FIXED.TXT", "earlier\r\n");
    // An export with a fixed name counts as current when its time equals the list's time.
    test::setMTime(setup.dir.file("FIXED.TXT"), kListTime);
    // A dated export is recognised by the day in its name; its file time is left alone here and
    // does not match the list's.
    setup.dir.write("NET241.005", "earlier\r\n");
    ASSERT_TRUE(setup.compile(list));
    // The old text survives exactly when the state is not ignored, so each pass of the loop
    // expects the opposite result.
    EXPECT_EQ(setup.dir.read("FIXED.TXT") == "earlier\r\n", !ignoreState);
    EXPECT_EQ(setup.dir.read("NET241.005") == "earlier\r\n", !ignoreState);
    EXPECT_EQ(run.console().find("Exporting to") != std::string::npos, ignoreState);
    // The run's record is filled in whether or not the export was written. A fixed name carries no
    // day, hence -1.
    EXPECT_EQ(setup.exportRun(fixed).stampTime, kListTime);
    EXPECT_EQ(setup.exportRun(dated).day, 5);
    EXPECT_EQ(setup.exportRun(fixed).day, -1);
  }
}

TEST(ExportSegments, FixedExportWhoseArchiveCarriesTheListTimeIsNotWrittenAgain) {
  // The export keeps a plain pointer to this archiver, so it is declared outside the loop and
  // outlives each setup.
  ArchiverDef zip;
  zip.name = "ZIP";
  zip.extension = "ZIP";
  zip.addCommand = "zip %a %f";
  for (bool archiveThere : {true, false}) {
    CapturedRun run;
    RecordingPlatform recorder;
    ScopedPlatform scoped(recorder);
    ExportSetup setup;
    ListDef& list = setup.list();
    ExportDef& fixed = setup.addExport(list, "FIXED.TXT");
    fixed.arcExport = setup.dir.file("FIXED.???");
    fixed.archiving.arcExportMethod = {{&zip, 'Z'}};
    if (archiveThere) {
      setup.dir.write("FIXED.ZIP", "PK");
      // The archive's time stands in for the time of the missing export: with the list's time on
      // FIXED.ZIP, FIXED.TXT is not made at all.
      test::setMTime(setup.dir.file("FIXED.ZIP"), kListTime);
    }
    ASSERT_TRUE(setup.compile(list));
    EXPECT_EQ(setup.dir.exists("FIXED.TXT"), !archiveThere) << archiveThere;
    // Written: packed into the archive by finishExports.
    EXPECT_EQ(recorder.started.size(), archiveThere ? 0u : 1u) << archiveThere;
    if (!archiveThere) {
      EXPECT_EQ(recorder.started[0].front(), "zip");
    }
  }
}

TEST(ExportSegments, AppendedSegmentsOfOneRun) {
  CapturedRun run;
  ExportSetup setup;
  ListDef& first = setup.list("NODELIST.005");
  ListDef& second = setup.list("POINTS.005");
  // Both lists export to the same file, each through a definition of its own.
  for (ListDef* l : {&first, &second}) {
    ExportDef& e = setup.addExport(*l, "SEGMENT.TXT", false, {{2, 25, -1, -1}});
    e.append = true;
  }
  setup.dir.write("SEGMENT.TXT", "left from an earlier run\r\n");
  // A time long before the start of the run marks the file as left over, so the first segment
  // replaces it instead of being added after it.
  test::setMTime(setup.dir.file("SEGMENT.TXT"), 1000000000u);
  ASSERT_TRUE(setup.compile(first));
  // The file now comes from this run, so the second list adds its segment behind a separator.
  ASSERT_TRUE(setup.compile(second));
  const char* lines[] = {"Region,25,R25,L,O,1-1,300,", "Host,251,H251,L,O,1-1,300,",
                         ",1,N1,L,O,1-1,300,"};
  std::string segment = crlf({lines[0], lines[1], lines[2]});
  EXPECT_EQ(setup.dir.read("SEGMENT.TXT"),
            "; Exported from \"" + first.name + "\"\r\n;\r\n" + segment +
                ";\r\n; Start of New Export Segment\r\n;\r\n"
                "; Exported from \"" + second.name + "\"\r\n;\r\n" + segment);
  // An appended export keeps its own time.
  EXPECT_NE(fileTime(setup.dir.file("SEGMENT.TXT")), kListTime);
}

TEST(ExportSegments, ExportThatCannotBeCreatedIsSkipped) {
  CapturedRun run;
  ExportSetup setup;
  ListDef& list = setup.list();
  // The directory does not exist. The compile still succeeds, and the next export is written as
  // usual.
  ExportDef& missing = setup.addExport(list, "NO/SUCH/DIR/X.TXT");
  setup.addExport(list, "ALL.TXT");
  ASSERT_TRUE(setup.compile(list));
  EXPECT_NE(run.console().find("Cannot open \"" + setup.exportRun(missing).actualName +
                                "\" (No such file or directory)\n"), std::string::npos);
  EXPECT_TRUE(setup.dir.exists("ALL.TXT"));
}

TEST(ExportSegments, WriteFailuresEndWith4) {
  for (bool bigList : {false, true}) {
    // The small list runs first, so without the real fixtures that half of the test has already
    // been done when the macro skips the rest.
    if (bigList) NEEDS_REAL_FIXTURES();
    CapturedRun run;
    FaultPlatform faults;
    faults.writeFilter = "ALL.TXT";
    faults.failWriteAt = 1;
    ScopedPlatform scoped(faults);
    ExportSetup setup;
    ListDef& list = bigList ? setup.addList("NODELIST.122", test::readFile(test::fixturePath(
                                                                "fidonet/NODELIST.122")))
                            : setup.list();
    ExportDef& all = setup.addExport(list, "ALL.TXT");
    // The full disk ends the run instead of coming back as a false result, so the compile is
    // wrapped to catch the exit code.
    EXPECT_EQ(endsRunWith([&] { setup.compile(list); }), kDiskFull);
    // A small export only meets the full disk when it is closed.
    std::string message = bigList ? "Error writing to \"" : "Cannot close \"";
    EXPECT_NE(run.console().find(message + setup.exportRun(all).actualName + "\"\n"),
              std::string::npos)
        << bigList;
  }
}

TEST(ExportFinish, PrunesToOneDayFewerThenPacks) {
  ArchiverDef zip;
  zip.name = "ZIP";
  zip.extension = "ZIP";
  zip.addCommand = "zip %a %f";
  CapturedRun run;
  RecordingPlatform recorder;
  // The clock is pinned to one day after the list, so the result does not depend on the day the
  // test is run.
  recorder.pinnedNow = kListTime + 86400;
  ScopedPlatform scoped(recorder);
  ExportSetup setup;
  ListDef& list = setup.list();
  ExportDef& net = setup.addExport(list, "NET241.???", true, {{2, 241, -1, -1}});
  net.arcExport = setup.dir.file("NET241.???");
  // One archive is to be kept and a new one is about to be made, so pruning leaves 1 - 1 = 0 old
  // ones and both files below must go.
  net.arcExportKeep = 1;
  net.archiving.arcExportMethod = {{&zip, 'Z'}};
  setup.dir.write("NET241.Z98", "PK");
  setup.dir.write("NET241.Z03", "PK");
  ASSERT_TRUE(setup.compile(list));
  EXPECT_FALSE(setup.dir.exists("NET241.Z98"));
  EXPECT_FALSE(setup.dir.exists("NET241.Z03"));
  // The archiver packs in a directory of its own beside the archives,
  // where the archive is a bare name.
  ASSERT_EQ(recorder.started.size(), 1u);
  // The archive's extension is the method's letter and two digits of the day: day 5 gives Z05,
  // while the export itself keeps three digits, 005.
  EXPECT_EQ(recorder.started[0], (std::vector<std::string>{"zip", "NET241.Z05", "NET241.005"}));
}

TEST(ExportFinish, RestoresAMissingNeededExportFromItsNewestArchive) {
  ArchiverDef zip;
  zip.name = "ZIP";
  zip.extension = "ZIP";
  zip.signature = {'P', 'K'};
  zip.extractCommand = "unzip %a %f";
  auto zipDef = std::make_shared<ArchiverDef>(zip);
  // The directory has to be noted while the archiver is being started, since it is removed before
  // restoreNeededExports returns.
  struct CwdRecorder : RecordingPlatform {
    ProcessResult spawn(const std::vector<std::string>& argv) override {
      directories.push_back(currentDirectory());
      return RecordingPlatform::spawn(argv);
    }
    std::vector<std::string> directories;
  };
  CapturedRun run;
  CwdRecorder recorder;
  ScopedPlatform scoped(recorder);
  ExportSetup setup;
  setup.config.global.archivers = {zipDef};
  ListDef& list = setup.list();
  ExportDef& net = setup.addExport(list, "OUT/NET241.???", true);
  net.arcExport = setup.dir.file("ARC/NET241.???");
  net.archiving.exportNeededBeforeKill = true;
  // The content begins with the two bytes of the signature set above, by which the archive can be
  // matched to its archiver.
  setup.dir.write("ARC/NET241.Z05", "PK archive");
  std::string before = platform().currentDirectory();

  // Restoring is called directly, without a compile. runOf() picks up the export added above, so
  // it must be asked after addExport.
  EXPECT_TRUE(restoreNeededExports(setup.config, list, setup.runOf(list)).ok());
  ASSERT_EQ(recorder.started.size(), 1u);
  std::vector<std::string> started = recorder.started[0];
  // The private directory's name differs from run to run, so it is masked before the comparison.
  for (std::string& word : started) word = test::privateNamesMasked(word);
  // The archiver reads a copy of the archive made beside the export.
  EXPECT_EQ(started, (std::vector<std::string>{"unzip", setup.dir.file("OUT/.krvn*/NET241.Z05"),
                                               "NET241.???"}));
  // The archiver runs in a quarantine inside the export's directory, which
  // is gone afterwards.
  EXPECT_EQ(directoryPart(recorder.directories[0]), setup.dir.file("OUT/"));
  EXPECT_EQ(fileNamePart(recorder.directories[0]).rfind(".krvn", 0), 0u);
  EXPECT_FALSE(platform().isDirectory(recorder.directories[0]));
  // The change of directory must not outlast the call, as it holds for the whole process.
  EXPECT_EQ(platform().currentDirectory(), before);

  // Present exports, or exports not needed before the kill, stay alone.
  setup.dir.write("OUT/NET241.004", "there\r\n");
  EXPECT_TRUE(restoreNeededExports(setup.config, list, setup.runOf(list)).ok());
  net.archiving.exportNeededBeforeKill = false;
  // With the export gone again, the cleared flag is the one reason left not to restore it.
  platform().erase(setup.dir.file("OUT/NET241.004"));
  EXPECT_TRUE(restoreNeededExports(setup.config, list, setup.runOf(list)).ok());
  // Still the single start from the first call: neither of the two later calls ran an archiver.
  EXPECT_EQ(recorder.started.size(), 1u);
}

}  // namespace
}  // namespace korvane
