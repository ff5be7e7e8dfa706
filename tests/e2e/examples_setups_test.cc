// The setups of examples/ run as their READMEs tell a sysop: each directory
// is copied as it is into a scratch directory, the files that would arrive
// from the mailer are put where the configuration's own relative paths
// expect them, and the real program runs there on pinned dates. Every list,
// nodediff and archive is real FidoNet or tqwNet data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "e2e/e2e_setup.h"
#include "maint/maint_fixtures.h"
#include "report/message_base_reader.h"
#include "support/v7_reader.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kChainA = "tqwnet/chain-a/";
const std::string kChainC = "tqwnet/chain-c/";
const std::string kZip = "tqwnet/zip/";

std::string examplesDir() { return std::string(KORVANE_SOURCE_DIR) + "/examples"; }

// Noon UTC of a day of the year.
uint32_t dayTime(int year, int day) { return utc(year, 1, 1) + static_cast<uint32_t>(day - 1) * 86400; }

// The pinned clock of a run on the morning after a day of the year.
std::string morningAfter(int year, int day) {
  time_t t = static_cast<time_t>(dayTime(year, day + 1));
  std::tm broken;
  ::gmtime_r(&t, &broken);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d 06:00:00", &broken);
  return text;
}

std::string dayName(const char* base, int day) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%03d", base, day);
  return name;
}

// No error message of any kind ("Errorlevel" is not one).
::testing::AssertionResult withoutErrors(const std::string& out) {
  for (const char* sign : {"Error ", "Error:", "Cannot ", "Can't "}) {
    if (out.find(sign) != std::string::npos) {
      return ::testing::AssertionFailure() << "\"" << sign << "\" in:\n" << out;
    }
  }
  return ::testing::AssertionSuccess();
}

// Archives are read back with unzip, which handles every member name.
std::string onlyMember(const std::string& archive) {
  std::string members = zipMembers(archive);
  return members.substr(0, members.find('\n'));
}

class ExampleSetup : public ::testing::Test {
 protected:
  void useExample(const std::string& name) {
    if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
    fs::copy(examplesDir() + "/" + name, dir.path(), fs::copy_options::recursive);
  }

  std::string at(const std::string& rel) const { return dir.file(rel); }

  void place(const std::string& fixture, const std::string& rel, uint32_t time) {
    dir.copyFixture(fixture, rel);
    setMTime(at(rel), time);
  }

  // A ZIP archive holding one member, made by zip itself, with the time a
  // mailer would have given it.
  void placeZip(const std::string& rel, const std::string& member, const std::string& content,
                uint32_t time) {
    ScratchDir work;
    work.write(member, content);
    fs::create_directories(fs::path(at(rel)).parent_path());
    std::string command = "cd " + shellWord(work.path()) + " && zip -q -X " + shellWord(at(rel)) +
                          " " + shellWord(member);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    setMTime(at(rel), time);
  }

  BinaryRun run(const std::string& date) {
    return runKorvaneBinary(dir.path(), {"-cKORVANE.CFG"}, pinnedAt(date));
  }

  std::vector<std::string> files(const std::string& sub) const {
    std::vector<std::string> names;
    for (const std::string& name : dir.list(sub)) {
      if (name != "files.bak") names.push_back(name);  // the copy left while lines are removed
    }
    return names;
  }

  ScratchDir dir;
};

// --- point: the weekly FidoNet list and its nodediffs -----------------------

// The FidoNet nodelist of 2 May 2014 arrives as binkd delivers it, in lower
// case: it is unpacked, compiled into the database, the sysop index and the
// user list, and reported into the Squish area. The next run has nothing new.
TEST_F(ExampleSetup, PointCompilesTheWeeklyFidonetList) {
  NEEDS_REAL_FIXTURES();
  useExample("point");
  place("fidonet/nodelist.zip", "inbound/nodelist.z22", utc(2014, 5, 2, 0, 10));

  BinaryRun first = run("2014-05-03 06:00:00");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(withoutErrors(first.out));
  EXPECT_EQ(files("nodelist"), (std::vector<std::string>{"FIDOUSER.LST", "NODELIST.122",
                                                         "NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}));
  EXPECT_TRUE(dir.read("nodelist/NODELIST.122") == readFile(fixturePath("fidonet/NODELIST.122")));
  EXPECT_EQ(files("inbound"), std::vector<std::string>{"nodelist.z22"});

  // The database answers for the hub of net 2:2410 by address and by name.
  V7IndexReader nodex, sysops;
  ASSERT_TRUE(nodex.open(at("nodelist/NODEX.NDX"), V7KeyType::Address));
  EXPECT_EQ(nodex.check(), "");
  std::optional<uint32_t> offset = nodex.findAddress(FidoAddress{2, 2410, 300, 0});
  ASSERT_TRUE(offset.has_value());
  std::optional<V7Record> hub = decodeV7Record(dir.read("nodelist/NODEX.DAT"), *offset);
  ASSERT_TRUE(hub.has_value());
  EXPECT_EQ(hub->systemName, "QUADRIGA-BERLIN DYNDNS ORG");  // as base 40 packs it
  EXPECT_EQ(hub->phone, "50378908");  // Berlin: the local number alone
  ASSERT_TRUE(sysops.open(at("nodelist/SYSOP.NDX"), V7KeyType::Name));
  EXPECT_EQ(sysops.check(), "");
  EXPECT_FALSE(sysops.findName("Krinitz, Juergen").empty());
  EXPECT_NE(dir.read("nodelist/FIDOUSER.LST").find("Krinitz, Juergen"), std::string::npos);

  SquishRead area = readSquishBase(at("msgbase/korvane"));
  EXPECT_TRUE(area.problems.empty()) << area.problems.front();
  ASSERT_EQ(area.messages.size(), 1u);
  const ReadMessage& report = area.messages[0];
  EXPECT_EQ(report.subject, "Nodelist Compilation Report");
  EXPECT_EQ(report.to, "SysOp");
  EXPECT_EQ(std::vector<uint16_t>(report.orig, report.orig + 4),
            (std::vector<uint16_t>{2, 2410, 999, 1}));
  EXPECT_TRUE(inOrder(report.text, {"Processing \"" + at("nodelist/NODELIST.122") + "\"",
                                    "Compilation of \"" + at("nodelist/NODEX") + "\" Completed.",
                                    "Terminating with Errorlevel 0."}));
  EXPECT_TRUE(inOrder(dir.read("korvane.log"), {"KRVN Begin, Korvane 1.31 DOS 32\r\n",
                                                "│Total Nodes                = ",
                                                "KRVN End, Korvane 1.31 DOS 32\r\n"}));

  auto before = snapshot(at("nodelist"));
  BinaryRun second = run("2014-05-03 07:00:00");
  EXPECT_EQ(second.status, 100) << second.out;
  EXPECT_EQ(snapshot(at("nodelist")), before);
  EXPECT_EQ(readSquishBase(at("msgbase/korvane")).messages.size(), 1u);  // no report of nothing
}

// Nodediffs that arrive packed in the inbound. No FidoNet nodediffs are at
// hand, so tqwNet's real chain (twelve nodediffs from day 2 to day 233 of
// 2026) arrives under the FidoNet names: the list archive first, then,
// after months without a run, every nodediff archive at once. They are
// unpacked and applied in day order; the result is the list MakeNL made.
TEST_F(ExampleSetup, PointAppliesNodediffsThatArrivePacked) {
  NEEDS_REAL_FIXTURES();
  useExample("point");
  placeZip("inbound/NODELIST.Z02", "NODELIST.002", readFile(fixturePath(kChainA + "tqwnet.002")),
           dayTime(2026, 2));
  BinaryRun first = run("2026-01-03 06:00:00");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(files("nodelist"), (std::vector<std::string>{"FIDOUSER.LST", "NODELIST.002",
                                                         "NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}));

  const std::vector<int> days = {23, 30, 51, 65, 79, 93, 135, 142, 163, 184, 198, 233};
  for (int day : days) {
    char archive[32];
    std::snprintf(archive, sizeof archive, "inbound/nodediff.z%02d", day % 100);
    placeZip(archive, dayName("NODEDIFF.", day), readFile(fixturePath(kChainA + dayName("tqwdiff.", day))),
             dayTime(2026, day));
  }
  auto database = snapshot(at("nodelist"));
  BinaryRun later = run("2026-08-22 06:00:00");
  ASSERT_EQ(later.status, 0) << later.out;
  EXPECT_TRUE(withoutErrors(later.out));
  EXPECT_EQ(occurrences(later.out, "Applying \""), days.size());
  EXPECT_TRUE(inOrder(later.out, {"Applying \"" + at("nodelist/NODEDIFF.023") + "\" to \"" +
                                      at("nodelist/NODELIST.002") + "\"",
                                  "Applying \"" + at("nodelist/NODEDIFF.233") + "\" to \"" +
                                      at("nodelist/NODELIST.198") + "\"",
                                  "Processing \"" + at("nodelist/NODELIST.233") + "\""}));
  EXPECT_EQ(files("nodelist"), (std::vector<std::string>{"FIDOUSER.LST", "NODELIST.233",
                                                         "NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}));
  EXPECT_TRUE(dir.read("nodelist/NODELIST.233") ==
              readFile(fixturePath(kChainA + "expected.tqwnet.233")))
      << "differs from expected.tqwnet.233";
  EXPECT_NE(snapshot(at("nodelist")), database);
  // The nodediff archives of the two newest days stay in the inbound.
  EXPECT_EQ(files("inbound"),
            (std::vector<std::string>{"NODELIST.Z02", "nodediff.z33", "nodediff.z98"}));

  SquishRead area = readSquishBase(at("msgbase/korvane"));
  ASSERT_EQ(area.messages.size(), 2u);
  EXPECT_EQ(occurrences(area.messages[1].text, "Applying \""), days.size());
}

// --- hub: the segment of its net, archived for the downlinks -----------------

// The lines an export of net 1337:1 must hold: every data line listed
// under the host of net 1, as it stands in the list, without comments and
// Down lines.
std::string netOneLines(const std::string& list) {
  std::string out;
  int net = -1;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string line = list.substr(at, end - at);
    at = end + 2;
    if (line.empty() || line[0] == ';' || line[0] == '\x1a') continue;
    std::string keyword = line.substr(0, line.find(','));
    int number = std::atoi(line.c_str() + keyword.size() + 1);
    if (keyword == "Zone" || keyword == "Region" || keyword == "Host") net = number;
    if (keyword == "Down" || number == 0) continue;
    if (net == 1) out += line + "\r\n";
  }
  return out;
}

// Five real weekly tqwNet archives (two of them re-issue the same list
// under a new day): each week the hub compiles the list, writes the segment
// of net 1337:1 under the list's day, packs it into files/ with its line in
// files.bbs, and keeps the archives of the four newest weeks.
TEST_F(ExampleSetup, HubPassesItsNetsSegmentOnEveryWeek) {
  NEEDS_REAL_FIXTURES();
  useExample("hub");
  dir.write("files/files.bbs", "TQWINFO.TXT  About tqwNet\r\n");
  const std::vector<int> weeks = {135, 142, 149, 156, 163};
  for (int day : weeks) {
    char archive[32];
    std::snprintf(archive, sizeof archive, "tqwnet.z%02d", day % 100);
    place(kZip + archive, std::string("inbound/") + archive, dayTime(2026, day));
    BinaryRun week = run(morningAfter(2026, day));
    ASSERT_EQ(week.status, 0) << day << "\n" << week.out;
    EXPECT_NE(week.out.find("Exporting to \"" + at(dayName("nodelist/NET1.", day)) + "\""),
              std::string::npos)
        << week.out;
    EXPECT_TRUE(withoutErrors(week.out));
  }

  const std::string list = dir.read("nodelist/tqwnet.163");
  ASSERT_TRUE(list == zipMember(fixturePath(kZip + "tqwnet.z63"), "tqwnet.163"));
  EXPECT_EQ(files("nodelist"),
            (std::vector<std::string>{"NET1.163", "TQWNET.DAT", "TQWNET.NDX", "tqwnet.163"}));
  const std::string segment = "; Exported from \"" + at("nodelist/tqwnet.163") + "\"\r\n;\r\n" +
                              netOneLines(list);
  EXPECT_NE(segment.find("\r\nHub,100,tqwNet_UK_HQ,"), std::string::npos);
  EXPECT_EQ(segment.find("\r\nHost,2,"), std::string::npos);
  EXPECT_TRUE(dir.read("nodelist/NET1.163") == segment) << dir.read("nodelist/NET1.163");

  EXPECT_EQ(files("files"), (std::vector<std::string>{"NET1.Z42", "NET1.Z49", "NET1.Z56",
                                                      "NET1.Z63", "files.bbs"}));
  EXPECT_EQ(onlyMember(at("files/NET1.Z63")), "NET1.163");
  EXPECT_TRUE(zipMember(at("files/NET1.Z63"), "NET1.163") == segment);
  EXPECT_EQ(dir.read("files/files.bbs"),
            "TQWINFO.TXT  About tqwNet\r\n"
            "NET1.Z42     tqwNet net 1 nodelist segment of May 22, 2026 (day 142)\r\n"
            "NET1.Z49     tqwNet net 1 nodelist segment of May 29, 2026 (day 149)\r\n"
            "NET1.Z56     tqwNet net 1 nodelist segment of Jun 05, 2026 (day 156)\r\n"
            "NET1.Z63     tqwNet net 1 nodelist segment of Jun 12, 2026 (day 163)\r\n");
  EXPECT_EQ(files("inbound"), (std::vector<std::string>{"tqwnet.z56", "tqwnet.z63"}));

  V7IndexReader nodex;
  ASSERT_TRUE(nodex.open(at("nodelist/TQWNET.NDX"), V7KeyType::Address));
  EXPECT_EQ(nodex.check(), "");
  EXPECT_TRUE(nodex.findAddress(FidoAddress{1337, 1, 100, 0}).has_value());
}

// --- nocompile: lists and nodediffs kept, nothing compiled -------------------

// tqwNet's nodediffs from November 2025 to January 2026 arrive as plain
// files in two batches. Each is packed, applied in day order across the
// turn of the year, and the list repacked; every run ends with 100.
TEST_F(ExampleSetup, NoCompileKeepsTheListAcrossTheTurnOfTheYear) {
  NEEDS_REAL_FIXTURES();
  useExample("nocompile");
  fs::create_directories(at("inbound"));  // the mailer's, where the nodediffs arrive
  place(kChainC + "tqwnet.311", "nodelist/tqwnet.311", utc(2025, 11, 7));
  BinaryRun first = run("2025-11-08 06:00:00");
  EXPECT_EQ(first.status, 100) << first.out;
  EXPECT_NE(first.out.find("\nNothing new to compile.\n"), std::string::npos);
  EXPECT_EQ(files("archive"), (std::vector<std::string>{"files.bbs", "tqwnet.z11"}));

  for (int day : {325, 332, 339, 346, 353}) {
    place(kChainC + dayName("tqwdiff.", day), "inbound/" + dayName("tqwdiff.", day),
          dayTime(2025, day));
  }
  BinaryRun december = run("2025-12-20 06:00:00");
  EXPECT_EQ(december.status, 100) << december.out;
  EXPECT_EQ(files("nodelist"), std::vector<std::string>{"tqwnet.353"});

  for (int day : {360, 2}) {
    place(kChainC + dayName("tqwdiff.", day), "inbound/" + dayName("tqwdiff.", day),
          dayTime(day == 2 ? 2026 : 2025, day));
  }
  BinaryRun january = run("2026-01-03 06:00:00");
  EXPECT_EQ(january.status, 100) << january.out;
  EXPECT_TRUE(inOrder(january.out, {"Applying \"" + at("inbound/tqwdiff.360") + "\" to \"" +
                                        at("nodelist/tqwnet.353") + "\"",
                                    "Applying \"" + at("inbound/tqwdiff.002") + "\" to \"" +
                                        at("nodelist/tqwnet.360") + "\"",
                                    "Nothing new to compile."}));
  EXPECT_TRUE(withoutErrors(january.out));
  EXPECT_EQ(files("nodelist"), std::vector<std::string>{"tqwnet.002"});
  EXPECT_TRUE(dir.read("nodelist/tqwnet.002") ==
              readFile(fixturePath(kChainC + "expected.tqwnet.002")))
      << "differs from expected.tqwnet.002";
  EXPECT_TRUE(files("inbound").empty());
  EXPECT_EQ(files("archive"),
            (std::vector<std::string>{"files.bbs", "tqwdiff.z02", "tqwdiff.z25", "tqwdiff.z32",
                                      "tqwdiff.z39", "tqwdiff.z46", "tqwdiff.z53", "tqwdiff.z60",
                                      "tqwnet.z02", "tqwnet.z11", "tqwnet.z53"}));
  EXPECT_TRUE(zipMember(at("archive/tqwnet.z02"), "tqwnet.002") == dir.read("nodelist/tqwnet.002"));
  EXPECT_TRUE(zipMember(at("archive/tqwdiff.z60"), "tqwdiff.360") ==
              readFile(fixturePath(kChainC + "tqwdiff.360")));
  EXPECT_EQ(dir.read("archive/files.bbs"),
            "tqwnet.z11   tqwNet nodelist of Nov 07, 2025 (day 311)\r\n"
            "tqwdiff.z25  tqwNet nodediff of Nov 21, 2025 (day 325)\r\n"
            "tqwdiff.z32  tqwNet nodediff of Nov 28, 2025 (day 332)\r\n"
            "tqwdiff.z39  tqwNet nodediff of Dec 05, 2025 (day 339)\r\n"
            "tqwdiff.z46  tqwNet nodediff of Dec 12, 2025 (day 346)\r\n"
            "tqwdiff.z53  tqwNet nodediff of Dec 19, 2025 (day 353)\r\n"
            "tqwnet.z53   tqwNet nodelist of Dec 19, 2025 (day 353)\r\n"
            "tqwdiff.z60  tqwNet nodediff of Dec 26, 2025 (day 360)\r\n"
            "tqwdiff.z02  tqwNet nodediff of Jan 02, 2026 (day 002)\r\n"
            "tqwnet.z02   tqwNet nodelist of Jan 02, 2026 (day 002)\r\n");
  EXPECT_FALSE(dir.exists("nodelist/TQWNET.DAT"));
}

// --- the sample archiver definitions with the real archivers ---------------

struct ArchiverCase {
  const char* name;     // the definition in archivers.cfg
  const char* program;  // needed to run it
  const char* method;   // as an ArcMethod line names it; empty: it cannot pack
  char letter;          // first character of its dated archives
};

// An archive made by the archiver itself, as it would arrive from another
// system: the member stored under a directory and in lower case.
std::string foreignArchive(const ArchiverCase& c, const ScratchDir& work, const std::string& list) {
  work.write("sub/dir/nodelist.129", list);
  std::string archive;
  std::string command = "cd " + shellWord(work.path()) + " && ";
  if (std::string(c.name) == "ARJ") {
    archive = work.file("made.arj");
    command += "arj a -y " + shellWord(archive) + " sub/dir/nodelist.129 >/dev/null";
  } else if (std::string(c.name) == "7Z") {
    archive = work.file("made.7z");
    command += "7z a -t7z -y -bd " + shellWord(archive) + " sub/dir/nodelist.129 >/dev/null";
  } else if (std::string(c.name) == "ZIP") {
    // unzip compares a name with the whole stored path, so a nodelist
    // archive holds its list without a directory.
    archive = work.file("made.zip");
    command += "cd sub/dir && zip -q -X " + shellWord(archive) + " nodelist.129";
  } else {
    archive = work.file("made.lzh");
    work.write("made.lzh", makeLh0Archive("sub/dir/nodelist.129", list));
    return archive;
  }
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return archive;
}

class SampleArchivers : public ::testing::TestWithParam<ArchiverCase> {};

// Each definition of examples/archivers.cfg with its real program: Korvane
// packs a list and unpacks it again, recognising the archive by its Ident,
// and unpacks an archive made elsewhere whose member has another letter
// case and a stored directory, which stays out of the target directory.
TEST_P(SampleArchivers, PackAndUnpackWithTheRealArchiver) {
  NEEDS_REAL_FIXTURES();
  const ArchiverCase& c = GetParam();
  if (!haveProgram(c.program)) GTEST_SKIP() << c.program << " is not installed";
  ScratchDir dir;
  fs::copy_file(examplesDir() + "/archivers.cfg", dir.file("archivers.cfg"));
  dir.write("KORVANE.CFG", std::string("CompressCfg archivers.cfg\ndial\n  -\nend\nNoCompile\n"
                                       "  NodeList nodelist/NODELIST.???\n"
                                       "    ArcList arc/NODELIST.???\n") +
                               (*c.method ? std::string("    ArcMethod ") + c.method + "\n" : ""));
  fs::create_directories(dir.file("arc"));
  const std::string list = readFile(fixturePath("fidonet/NODELIST.122"));
  const std::string archive = dir.file(std::string("arc/NODELIST.") + c.letter + "22");
  auto run = [&](const char* date) {
    return runKorvaneBinary(dir.path(), {"-cKORVANE.CFG", "-i"}, pinnedAt(date));
  };

  if (*c.method) {
    dir.copyFixture("fidonet/NODELIST.122", "nodelist/NODELIST.122");
    setMTime(dir.file("nodelist/NODELIST.122"), utc(2014, 5, 2, 0, 10));
    BinaryRun packed = run("2014-05-03 06:00:00");
    EXPECT_EQ(packed.status, 100) << packed.out;
    ASSERT_TRUE(dir.exists(std::string("arc/NODELIST.") + c.letter + "22")) << packed.out;
    fs::remove(dir.file("nodelist/NODELIST.122"));
    BinaryRun unpacked = run("2014-05-03 07:00:00");
    EXPECT_EQ(unpacked.status, 100) << unpacked.out;
    EXPECT_TRUE(withoutErrors(unpacked.out));
    EXPECT_TRUE(dir.read("nodelist/NODELIST.122") == list) << "not unpacked from " << archive;
  }

  // Archives are told by their bytes, so an archive arrives under any
  // dated name: the archiver's own letter or that of another one. Each
  // Extract command unpacks it whatever its extension says (7z, left to
  // itself, takes NODELIST.Z29 for a part of a split zip archive).
  ScratchDir work;
  std::string made = foreignArchive(c, work, list);
  for (char letter : {'Z', 'A', 'L', 'S'}) {
    SCOPED_TRACE(std::string("NODELIST.") + letter + "29");
    for (const std::string& name : dir.list("arc")) {
      if (name.substr(name.size() - 2) == "29") fs::remove(dir.file("arc/" + name));
    }
    if (dir.exists("nodelist/nodelist.129")) fs::remove(dir.file("nodelist/nodelist.129"));
    const std::string rel = std::string("arc/NODELIST.") + letter + "29";
    fs::copy_file(made, dir.file(rel));
    setMTime(dir.file(rel), utc(2014, 5, 9, 0, 10));
    BinaryRun foreign = run("2014-05-10 06:00:00");
    EXPECT_EQ(foreign.status, 100) << foreign.out;
    EXPECT_TRUE(withoutErrors(foreign.out)) << foreign.out;
    EXPECT_EQ(dir.list("nodelist"), std::vector<std::string>{"nodelist.129"}) << foreign.out;
    EXPECT_TRUE(dir.exists("nodelist/nodelist.129") && dir.read("nodelist/nodelist.129") == list);
    EXPECT_FALSE(foundBelow(dir.path(), "sub"));
    EXPECT_FALSE(foundBelow(dir.path(), "dir"));
  }
}

INSTANTIATE_TEST_SUITE_P(Debian, SampleArchivers,
                         ::testing::Values(ArchiverCase{"ZIP", "zip", "ZIP", 'Z'},
                                           ArchiverCase{"ARJ", "arj", "ARJ", 'A'},
                                           ArchiverCase{"7Z", "7z", "7Z,S", 'S'},
                                           ArchiverCase{"LHA", "lha", "", 'L'}),
                         [](const auto& info) { return std::string(info.param.name) == "7Z"
                                                           ? std::string("SevenZip")
                                                           : std::string(info.param.name); });

// Every setup carries the same archiver definitions as the default example.
TEST(ExampleFiles, EverySetupHasTheSharedArchiverDefinitions) {
  const std::string shared = readFile(examplesDir() + "/archivers.cfg");
  for (const char* setup : {"point", "hub", "nocompile", "debian"}) {
    EXPECT_TRUE(readFile(examplesDir() + "/" + setup + "/archivers.cfg") == shared) << setup;
    EXPECT_TRUE(fs::exists(examplesDir() + "/" + setup + "/README.txt")) << setup;
  }
}

}  // namespace
}  // namespace korvane::test
