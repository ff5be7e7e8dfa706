// Listings and export segments of the real FidoNet list, written by the real
// program: the listings against their golden files, region, net and hub
// exports checked line by line against the source list, dated and appended
// exports over several runs, export archives with their keep counts and
// files.bbs, and a needed export brought back from its archive before the
// BeforeKillSource command runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "e2e/e2e_setup.h"

namespace korvane::test {
namespace {

const uint32_t kListTime = utc(2014, 5, 2, 0, 10);  // the list's day, 122

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

bool startsWith(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

// The data lines a segment export must hold: comments, Down lines and the
// end-of-file character are never exported.
bool exported(const std::string& line) {
  return !line.empty() && line[0] != ';' && line[0] != '\x1a' && !startsWith(line, "Down,");
}

// The lines of a segment of the list found by its heading lines: after the
// first line beginning with each of `path` in turn, up to the next line
// beginning with one of `enders`.
std::vector<std::string> segment(const std::vector<std::string>& lines,
                                 const std::vector<std::string>& path,
                                 const std::vector<std::string>& enders) {
  std::size_t i = 0;
  for (const std::string& heading : path) {
    while (i < lines.size() && !startsWith(lines[i], heading)) ++i;
  }
  std::vector<std::string> out;
  if (i >= lines.size()) return out;
  out.push_back(lines[i]);
  for (++i; i < lines.size(); ++i) {
    bool ends = false;
    for (const std::string& e : enders) ends = ends || startsWith(lines[i], e);
    if (ends) break;
    if (exported(lines[i])) out.push_back(lines[i]);
  }
  return out;
}

std::string exportFile(const std::string& listName, const std::vector<std::string>& lines) {
  std::string text = "; Exported from \"" + listName + "\"\r\n;\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

const char* const kSegmentSeparator = ";\r\n; Start of New Export Segment\r\n;\r\n";

// A private list of the local net (its first line has no colon).
const char* const kExtraList =
    ";A Private systems of the local net\r\n"
    "Host,2499,Test_Net,Somewhere,Test_Sysop,49-1-1,9600,CM\r\n"
    ",1,Test_Node,Somewhere,Node_One,49-1-2,9600,CM\r\n"
    "Down,2,Gone_Node,Somewhere,Node_Two,-Unpublished-,300,\r\n"
    "\x1a";

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    NEEDS_REAL_FIXTURES();
    source = splitLines(readFile(fixturePath("fidonet/NODELIST.122")));
    dir.write("archivers.cfg", kArchiverDefinitions);
    dir.copyFixture("fidonet/NODELIST.122", "nl/NODELIST.122");
    setMTime(at("nl/NODELIST.122"), kListTime);
    std::filesystem::create_directories(at("exp"));
  }
  std::string at(const std::string& rel) const { return dir.file(rel); }

  void configure(const std::string& global, const std::string& lists) {
    dir.write("KORVANE.CFG", "statuslog " + at("korvane.log") + "\nCompressCfg " +
                                 at("archivers.cfg") + "\n" + global + "dial\n  -  /\nend\n" +
                                 "Version7 " + at("db") + " NODEX\n" + "  NodeList " +
                                 at("nl/NODELIST.???") + "\n" + lists);
  }
  // A file left from an earlier week.
  void leaveOld(const std::string& rel, const std::string& content = "left from last week\r\n") {
    dir.write(rel, content);
    setMTime(at(rel), kListTime - 7 * 86400);
  }

  std::vector<std::string> region24() const {
    return segment(source, {"Region,24,"}, {"Region,", "Zone,"});
  }
  std::vector<std::string> net2410() const {
    return segment(source, {"Host,2410,"}, {"Host,", "Region,", "Zone,"});
  }
  std::vector<std::string> hub2432300() const {
    return segment(source, {"Host,2432,", "Hub,300,"}, {"Hub,", "Host,", "Region,", "Zone,"});
  }

  ScratchDir dir;
  std::vector<std::string> source;
};

std::string goldenFile(const std::string& name) {
  return readFile(std::string(KORVANE_SOURCE_DIR) + "/tests/compile/golden/" + name);
}

// Both builds write the listings of the real list exactly as the golden
// files hold them; a second list naming the same listing adds its pages
// after a form feed, and a listing that did not exist before the run has
// none before its first page.
TEST_F(Exports, ListingsOfTheRealListMatchTheGoldenFiles) {
  const std::string golden = goldenFile("NODELIST.TXT");
  ASSERT_FALSE(golden.empty());
  dir.write("pl/EXTRA.LST", kExtraList);
  configure("", "  FidoTxt " + at("out/NODELIST.TXT") + "\n"
                "  FidoPrn " + at("out/NODELIST.PRN") + "\n"
                "  NodeList " + at("pl/EXTRA.LST") + " 2\n"
                "  FidoTxt " + at("out/NODELIST.TXT") + "\n");
  char host[128], node[128];
  std::snprintf(host, sizeof host, "%-7.7s%5hd %-19.19s %-20.20s %-19.19s %5lu\r\n", "HOST",
                static_cast<short>(2499), "Test_Net", "49-1-1", "Somewhere", 9600ul);
  std::snprintf(node, sizeof node, "%-7.7s%5hd %-19.19s %-20.20s %-19.19s %5lu\r\n", "",
                static_cast<short>(1), "Test_Node", "49-1-2", "Somewhere", 9600ul);
  const std::string extraPages = std::string("\fPrivate List - P 1   \r\n\r\n") +
                                 " Private systems of the local net\r\n" + host + node;

  for (const char* binary : {KORVANE_BINARY, KORVANE16_BINARY}) {
    SCOPED_TRACE(binary);
    leaveOld("out/NODELIST.TXT");
    leaveOld("out/NODELIST.PRN");
    BinaryOptions options = utcClock();
    options.binary = binary;
    BinaryRun run = runKorvaneBinary(dir.path(), {"-f"}, options);
    ASSERT_EQ(run.status, 0) << run.out;
    std::string txt = dir.read("out/NODELIST.TXT");
    EXPECT_TRUE(txt.substr(0, golden.size()) == golden) << "FidoTxt differs from the golden file";
    EXPECT_EQ(txt.substr(std::min(txt.size(), golden.size())), extraPages);
    EXPECT_TRUE(dir.read("out/NODELIST.PRN") == goldenFile("NODELIST.PRN"))
        << "FidoPrn differs from the golden file";
  }

  std::filesystem::remove(at("out/NODELIST.PRN"));
  BinaryRun fresh = runKorvaneBinary(dir.path(), {"-f"}, utcClock());
  ASSERT_EQ(fresh.status, 0) << fresh.out;
  // A listing made afresh has no form feed before its first page.
  EXPECT_TRUE(dir.read("out/NODELIST.PRN") == goldenFile("NODELIST.PRN"));
}

// Shared output files that do not exist yet: an appended export begins
// with the segment separator, as one written in the run already does; a
// listing never begins with a form feed, which would cost a sheet.
TEST_F(Exports, AnAppendedExportMadeInTheRunBeginsWithTheSeparator) {
  std::filesystem::create_directories(at("out"));
  configure("", "  FidoTxt " + at("out/NEW.TXT") + "\n"
                "  Export + " + at("exp/NEW.SEG") + " 2:2410\n");
  BinaryRun run = runKorvaneBinary(dir.path(), {}, utcClock());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(dir.read("exp/NEW.SEG") == kSegmentSeparator + exportFile(at("nl/NODELIST.122"), net2410()))
      << dir.read("exp/NEW.SEG").substr(0, 200);
  EXPECT_TRUE(dir.read("out/NEW.TXT") == goldenFile("NODELIST.TXT"));
}

// Output files in a directory that does not exist: a listing or an
// appended export cannot be opened and the run ends with 2; an export that
// replaces its file is reported, the run goes on and ends with 14.
TEST_F(Exports, OutputFilesInAMissingDirectory) {
  struct Case {
    const char* lines;
    int status;
  };
  const Case cases[] = {
      {"  FidoTxt $/nodir/NODELIST.TXT\n", 2},
      {"  Export + $/nodir/SEG.TXT 2:24\n", 2},
      {"  Export $/nodir/SEG.TXT 2:24\n", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string lines = c.lines;
    lines.replace(lines.find('$'), 1, dir.path());
    configure("", lines);
    std::filesystem::remove(at("KORVANE.Dat"));
    std::filesystem::remove(at("korvane.log"));
    const std::string name = at(lines.find("NODELIST") != std::string::npos ? "nodir/NODELIST.TXT"
                                                                          : "nodir/SEG.TXT");
    BinaryRun run = runKorvaneBinary(dir.path(), {}, utcClock());
    EXPECT_EQ(run.status, c.status) << run.out;
    const std::string message = "Cannot open \"" + name + "\" (No such file or directory)";
    EXPECT_TRUE(inOrder(run.out, {message + "\n",
                                  "\nTerminating with Errorlevel " + std::to_string(c.status) + ".\n"}));
    EXPECT_FALSE(dir.exists("nodir"));
    EXPECT_EQ(dir.exists("KORVANE.Dat"), c.status == 14);  // a run that ends early keeps no state
    EXPECT_NE(dir.read("korvane.log").find("KRVN " + message + "\r\n"), std::string::npos);
  }
}

// Exports selected by region, net and hub patterns and the whole list, a
// dated export, and one appended by two lists of the run. Later runs
// rewrite only what is not there yet, -i everything.
TEST_F(Exports, SegmentsOfTheRealListOverThreeRuns) {
  dir.write("pl/EXTRA.LST", kExtraList);
  configure("", "  Export " + at("exp/R24.TXT") + " 2:24\n"
                "  Export " + at("exp/NET2410.???") + " 2:2410\n"
                "  Export " + at("exp/HUB.TXT") + " 2:2432/300\n"
                "  Export + " + at("exp/ALL.TXT") + " 2:2410\n"
                "  Export " + at("exp/WHOLE.TXT") + "\n"
                "  NodeList " + at("pl/EXTRA.LST") + " 2\n"
                "  Export + " + at("exp/ALL.TXT") + "\n");
  leaveOld("exp/NET2410.015");
  leaveOld("exp/NET2410.364");
  leaveOld("exp/ALL.TXT");
  const std::string listName = at("nl/NODELIST.122");
  const std::string r24 = exportFile(listName, region24());
  const std::string net = exportFile(listName, net2410());
  const std::string hub = exportFile(listName, hub2432300());
  std::vector<std::string> whole;
  for (const std::string& line : source) {
    if (exported(line)) whole.push_back(line);
  }
  const std::string all = net + kSegmentSeparator +
                          exportFile(at("pl/EXTRA.LST"),
                                     {"Host,2499,Test_Net,Somewhere,Test_Sysop,49-1-1,9600,CM",
                                      ",1,Test_Node,Somewhere,Node_One,49-1-2,9600,CM"});
  ASSERT_GT(region24().size(), 200u);
  ASSERT_GT(hub2432300().size(), 10u);

  BinaryRun first = runKorvaneBinary(dir.path(), {}, pinnedAt("2014-05-03 10:00:00"));
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(dir.read("exp/R24.TXT") == r24) << "region 24 differs";
  EXPECT_TRUE(dir.read("exp/NET2410.122") == net) << "net 2410 differs";
  EXPECT_TRUE(dir.read("exp/HUB.TXT") == hub) << "hub 2432/300 differs";
  EXPECT_TRUE(dir.read("exp/WHOLE.TXT") == exportFile(listName, whole)) << "the whole list differs";
  EXPECT_EQ(dir.read("exp/ALL.TXT"), all);
  EXPECT_EQ(dir.list("exp"), (std::vector<std::string>{"ALL.TXT", "HUB.TXT", "NET2410.122",
                                                       "R24.TXT", "WHOLE.TXT"}));
  for (const char* stamped : {"exp/R24.TXT", "exp/NET2410.122", "exp/HUB.TXT", "exp/WHOLE.TXT"}) {
    EXPECT_EQ(mtimeOf(at(stamped)), kListTime) << stamped;
  }
  EXPECT_NE(mtimeOf(at("exp/ALL.TXT")), kListTime);  // an appended export keeps its own time
  EXPECT_TRUE(inOrder(first.out, {"Exporting to \"" + at("exp/R24.TXT") + "\"\n",
                                  // On 3 May 2014 day 364 is of the year before:
                                  // the older generation goes first.
                                  "Erased \"" + at("exp/NET2410.364") + "\"",
                                  "Erased \"" + at("exp/NET2410.015") + "\"",
                                  "Exporting to \"" + at("exp/NET2410.122") + "\"\n",
                                  "Exporting to \"" + at("exp/HUB.TXT") + "\"\n",
                                  "Exporting to \"" + at("exp/ALL.TXT") + "\"\n",
                                  "Exporting to \"" + at("exp/WHOLE.TXT") + "\"\n",
                                  "Processing \"" + listName + "\"",
                                  "Exporting to \"" + at("exp/ALL.TXT") + "\"\n",
                                  "Processing \"" + at("pl/EXTRA.LST") + "\""}));

  // Nothing new: nothing is compiled, no export is touched.
  BinaryRun idle = runKorvaneBinary(dir.path(), {}, pinnedAt("2014-05-03 10:00:00"));
  EXPECT_EQ(idle.status, 100) << idle.out;
  EXPECT_EQ(idle.out.find("Exporting"), std::string::npos);

  // A week later, compiled by force: the exports of this list generation
  // are there; only the appended one is written again.
  setMTime(at("exp/ALL.TXT"), kListTime);
  auto before = snapshot(at("exp"));
  BinaryRun forced = runKorvaneBinary(dir.path(), {"-f"}, pinnedAt("2014-05-03 10:00:00"));
  ASSERT_EQ(forced.status, 0) << forced.out;
  EXPECT_EQ(occurrences(forced.out, "Exporting to"), 2u) << forced.out;
  EXPECT_EQ(occurrences(forced.out, "Exporting to \"" + at("exp/ALL.TXT") + "\""), 2u);
  EXPECT_EQ(dir.read("exp/ALL.TXT"), all);
  auto after = snapshot(at("exp"));
  after.erase("/ALL.TXT");
  before.erase("/ALL.TXT");
  EXPECT_EQ(after, before);

  // -i writes them all again, also one that carries the list's time.
  dir.write("exp/R24.TXT", "changed by hand\r\n");
  setMTime(at("exp/R24.TXT"), kListTime);
  setMTime(at("exp/ALL.TXT"), kListTime);
  BinaryRun ignored = runKorvaneBinary(dir.path(), {"-i", "-f"}, pinnedAt("2014-05-03 10:00:00"));
  ASSERT_EQ(ignored.status, 0) << ignored.out;
  EXPECT_EQ(occurrences(ignored.out, "Exporting to"), 6u) << ignored.out;
  EXPECT_TRUE(dir.read("exp/R24.TXT") == r24);
  EXPECT_EQ(dir.read("exp/ALL.TXT"), all);
}

// Export archives: the dated series keeps the newest days up to its count
// with the new archive, files.bbs follows every archive made and erased; a
// fixed export packed into its fixed-name archive is not written again
// while that archive carries the list's time, even once the export file is
// gone, and is written when the archive is gone too.
TEST_F(Exports, ExportArchivesWithKeepCountsAndDescriptions) {
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  configure("", "  Export " + at("exp/R24.???") + " 2:24\n"
                "  ArcExport " + at("arc/R24.???") + " 2\n"
                "  ArcExportMethod ZIP\n"
                "  ArcExportDesc Region 24 of %D (day %d), %a\n"
                "  Export " + at("exp/NET2410.TXT") + " 2:2410\n"
                "  ArcExport " + at("arc/NET2410.???") + "\n"
                "  ArcExportMethod ZIP\n");
  for (const auto& [name, time] : std::vector<std::pair<std::string, uint32_t>>{
           {"arc/R24.Z01", utc(2014, 4, 11)}, {"arc/R24.Z08", utc(2014, 4, 18)},
           {"arc/R24.Z15", utc(2014, 4, 25)}}) {
    dir.copyFixture("fidonet/nodelist.zip", name);
    setMTime(at(name), time);
  }
  dir.write("arc/files.bbs",
            "OTHER.ZIP    something else\r\n"
            "R24.Z08      Region 24 of Apr 18, 2014\r\n"
            "r24.z15      Region 24 of Apr 25, 2014\r\n");
  const BinaryOptions may3 = pinnedAt("2014-05-03 10:00:00");
  const std::string listName = at("nl/NODELIST.122");

  BinaryRun first = runKorvaneBinary(dir.path(), {}, may3);
  ASSERT_EQ(first.status, 0) << first.out;
  std::vector<std::string> archives;
  for (const std::string& name : dir.list("arc")) {
    if (name != "files.bak") archives.push_back(name);
  }
  EXPECT_EQ(archives, (std::vector<std::string>{"NET2410.ZIP", "R24.Z15", "R24.Z22", "files.bbs"}));
  EXPECT_EQ(zipMembers(at("arc/R24.Z22")), "R24.122\n");
  EXPECT_TRUE(zipMember(at("arc/R24.Z22"), "R24.122") == exportFile(listName, region24()));
  EXPECT_EQ(mtimeOf(at("arc/R24.Z22")), kListTime);
  EXPECT_EQ(zipMembers(at("arc/NET2410.ZIP")), "NET2410.TXT\n");
  EXPECT_TRUE(zipMember(at("arc/NET2410.ZIP"), "NET2410.TXT") == exportFile(listName, net2410()));
  EXPECT_EQ(mtimeOf(at("arc/NET2410.ZIP")), kListTime);
  EXPECT_EQ(dir.read("arc/files.bbs"),
            "OTHER.ZIP    something else\r\n"
            "r24.z15      Region 24 of Apr 25, 2014\r\n"
            "R24.Z22      Region 24 of May 02, 2014 (day 122), ZIP\r\n");

  // Run again by force: both exports of this generation are there.
  const BinaryOptions may4 = pinnedAt("2014-05-04 10:00:00");
  auto before = snapshot(at("arc"));
  BinaryRun again = runKorvaneBinary(dir.path(), {"-f"}, may4);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out.find("Exporting"), std::string::npos) << again.out;
  EXPECT_EQ(snapshot(at("arc")), before);

  // Both exports are gone, but their archives are there: the dated one
  // for the list's day, the fixed one with the list's time.
  std::filesystem::remove(at("exp/R24.122"));
  std::filesystem::remove(at("exp/NET2410.TXT"));
  BinaryRun packed = runKorvaneBinary(dir.path(), {"-f"}, may4);
  ASSERT_EQ(packed.status, 0) << packed.out;
  EXPECT_EQ(packed.out.find("Exporting"), std::string::npos) << packed.out;
  EXPECT_FALSE(dir.exists("exp/NET2410.TXT"));
  EXPECT_FALSE(dir.exists("exp/R24.122"));

  // Without its archive the fixed export is written and packed again.
  std::filesystem::remove(at("arc/NET2410.ZIP"));
  BinaryRun rewritten = runKorvaneBinary(dir.path(), {"-f"}, may4);
  ASSERT_EQ(rewritten.status, 0) << rewritten.out;
  EXPECT_EQ(occurrences(rewritten.out, "Exporting to"), 1u) << rewritten.out;
  EXPECT_TRUE(dir.read("exp/NET2410.TXT") == exportFile(listName, net2410()));
  EXPECT_TRUE(zipMember(at("arc/NET2410.ZIP"), "NET2410.TXT") == exportFile(listName, net2410()));
}

// Two dated lists of the same day appending to one dated export: the
// export collects one segment per list. (The first list's segment must not
// be erased as an old generation when the second list starts the export.)
TEST_F(Exports, AnAppendedDatedExportCollectsTheSegmentsOfBothLists) {
  dir.write("nl/POINTS.122", std::string(";A Points of the local net\r\n") +
                                 "Point,1,P_One,Somewhere,Point_One,-Unpublished-,300,\r\n\x1a");
  setMTime(at("nl/POINTS.122"), kListTime);
  configure("", "  Export + " + at("exp/SEG.???") + " 2:2410\n"
                "  NodeList " + at("nl/POINTS.???") + " 2:2410/0\n"
                "  Export + " + at("exp/SEG.???") + "\n");
  leaveOld("exp/SEG.115");
  BinaryRun run = runKorvaneBinary(dir.path(), {}, utcClock());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.list("exp"), std::vector<std::string>{"SEG.122"});
  const std::string both = exportFile(at("nl/NODELIST.122"), net2410()) + kSegmentSeparator +
                           exportFile(at("nl/POINTS.122"),
                                      {"Point,1,P_One,Somewhere,Point_One,-Unpublished-,300,"});
  std::string seg = dir.read("exp/SEG.122");
  EXPECT_TRUE(seg.size() >= both.size() && seg.compare(seg.size() - both.size(), both.size(), both) == 0)
      << "SEG.122 does not end with the segments of both lists:\n" << seg.substr(0, 400);
}

// An appended export with an export archive: after the run the archive
// holds the export as the last list left it, every segment included.
TEST_F(Exports, TheArchiveOfAnAppendedExportHoldsEverySegment) {
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  dir.write("pl/EXTRA.LST", kExtraList);
  const std::string archiving = "  ArcExport " + at("arc/ALL.???") + "\n  ArcExportMethod ZIP\n";
  configure("", "  Export + " + at("exp/ALL.TXT") + " 2:2410\n" + archiving +
                "  NodeList " + at("pl/EXTRA.LST") + " 2\n"
                "  Export + " + at("exp/ALL.TXT") + "\n" + archiving);
  leaveOld("exp/ALL.TXT");
  BinaryRun run = runKorvaneBinary(dir.path(), {}, utcClock());
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string all = dir.read("exp/ALL.TXT");
  EXPECT_NE(all.find("; Exported from \"" + at("pl/EXTRA.LST") + "\""), std::string::npos);
  EXPECT_EQ(zipMembers(at("arc/ALL.ZIP")), "ALL.TXT\n");
  EXPECT_TRUE(zipMember(at("arc/ALL.ZIP"), "ALL.TXT") == all)
      << "the archive lacks the segment of the second list";
}

// An export the BeforeKillSource command needs: KillSource removes it after
// each run since it has an archive; when a later run does not write it (its
// archive is current), the kill phase unpacks it before the command runs.
TEST_F(Exports, ANeededExportIsRestoredBeforeKillSource) {
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  std::filesystem::create_directories(at("seen"));
  configure("KillSource\nBeforeKillSource cp " + at("exp/R24.TXT") + " " + at("exp/NET.122") + " " +
                at("seen") + "\n",
            "  NeededBeforeKill\n"
            "  Export " + at("exp/R24.TXT") + " 2:24\n"
            "  ArcExport " + at("arc/R24.???") + "\n"
            "  ArcExportMethod ZIP\n"
            "  ExportNeededBeforeKill\n"
            "  Export " + at("exp/NET.???") + " 2:2410\n"
            "  ArcExport " + at("arc/NET.???") + "\n"
            "  ArcExportMethod ZIP\n"
            "  ExportNeededBeforeKill\n");
  const std::string r24 = exportFile(at("nl/NODELIST.122"), region24());
  const std::string net = exportFile(at("nl/NODELIST.122"), net2410());

  BinaryRun first = runKorvaneBinary(dir.path(), {}, utcClock());
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(dir.read("seen/R24.TXT") == r24);
  EXPECT_TRUE(dir.read("seen/NET.122") == net);
  EXPECT_TRUE(dir.list("exp").empty());  // removed by KillSource after the command
  EXPECT_TRUE(dir.exists("nl/NODELIST.122"));  // the list has no archive
  EXPECT_TRUE(zipMember(at("arc/R24.ZIP"), "R24.TXT") == r24);
  EXPECT_TRUE(zipMember(at("arc/NET.Z22"), "NET.122") == net);

  std::filesystem::remove(at("seen/R24.TXT"));
  std::filesystem::remove(at("seen/NET.122"));
  BinaryRun second = runKorvaneBinary(dir.path(), {"-f"}, utcClock());
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out.find("Exporting"), std::string::npos) << second.out;
  EXPECT_TRUE(inOrder(privateNamesMasked(second.out),
                      {"Executing \"unzip -o -qq -j -C " + at("exp/.krvn*/R24.ZIP") + " R24.TXT\"",
                                   "Executing \"unzip -o -qq -j -C " + at("exp/.krvn*/NET.Z22") + " NET.???\"",
                                   "Executing \"cp " + at("exp/R24.TXT"),
                                   "Erased \"" + at("exp/R24.TXT") + "\"",
                                   "Erased \"" + at("exp/NET.122") + "\"",
                                   "Terminating with Errorlevel 0."}));
  EXPECT_TRUE(dir.read("seen/R24.TXT") == r24);
  EXPECT_TRUE(dir.read("seen/NET.122") == net);
  EXPECT_TRUE(dir.list("exp").empty());

  // Nothing new: no list is maintained, so no kill phase and no command.
  std::filesystem::remove(at("seen/R24.TXT"));
  std::filesystem::remove(at("seen/NET.122"));
  BinaryRun idle = runKorvaneBinary(dir.path(), {}, utcClock());
  EXPECT_EQ(idle.status, 100) << idle.out;
  EXPECT_EQ(idle.out.find("Executing"), std::string::npos) << idle.out;
  EXPECT_TRUE(dir.list("seen").empty());
}

}  // namespace
}  // namespace korvane::test
