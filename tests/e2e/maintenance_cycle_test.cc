// Weeks of list maintenance with the real program, real archivers and the
// real tqwNet and FidoNet data: new list archives are unpacked, nodediffs
// applied in day order, lists and nodediffs packed into dated archives, old
// generations pruned, files.bbs kept, and the database compiled when
// something changed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "e2e/e2e_setup.h"
#include "maint/maint_fixtures.h"

namespace korvane::test {
namespace {

const std::string kChainA = "tqwnet/chain-a/";
const std::string kChainC = "tqwnet/chain-c/";
const std::string kZip = "tqwnet/zip/";

class MaintenanceCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
    dir.write("archivers.cfg", kArchiverDefinitions);
  }

  std::string at(const std::string& rel) const { return dir.file(rel); }

  // The configuration: the global part every test shares, then the block.
  void configure(const std::string& global, const std::string& blocks) {
    dir.write("KORVANE.CFG", "statuslog " + at("korvane.log") + "\n" +
                                 "CompressCfg " + at("archivers.cfg") + "\n" + global +
                                 "dial\n  -  /\nend\n" + blocks);
  }

  // A fixture file copied into the scratch directory with the given time.
  void place(const std::string& fixture, const std::string& rel, uint32_t time) {
    dir.copyFixture(fixture, rel);
    setMTime(at(rel), time);
  }
  void placeText(const std::string& rel, const std::string& text, uint32_t time) {
    dir.write(rel, text);
    setMTime(at(rel), time);
  }

  // The list inside one of the real tqwNet archives.
  static std::string tqwList(const std::string& archive, const std::string& member) {
    return zipMember(fixturePath(kZip + archive), member);
  }

  std::vector<std::string> files(const std::string& sub) const {
    std::vector<std::string> names;
    for (const std::string& name : dir.list(sub)) {
      if (name != "files.bak") names.push_back(name);  // the copy made while lines are removed
    }
    return names;
  }

  BinaryRun run(const std::string& date, const std::vector<std::string>& args = {}) {
    return runKorvaneBinary(dir.path(), args, pinnedAt(date));
  }

  // An executable that logs its first argument (the hook's name), its
  // working directory and every further argument in brackets.
  std::string recorder(const std::string& rel) {
    dir.write(rel, "#!/bin/sh\nname=$1; shift\n{ printf '%s in %s:' \"$name\" \"$(pwd)\"; "
                   "for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> \"" +
                       at("hooks.log") + "\"\n");
    ::chmod(at(rel).c_str(), 0755);
    return at(rel);
  }

  ScratchDir dir;
};

// Three weeks of one list: the first run unpacks the newest list archive,
// erases the stale list and nodediff, packs and applies the waiting
// nodediffs in day order, packs the new list, prunes both archive series to
// their keep counts, keeps files.bbs and compiles; the second finds nothing;
// the third applies the nodediff that arrived.
TEST_F(MaintenanceCycle, ThreeWeeksOfTheTqwnetList) {
  NEEDS_REAL_FIXTURES();
  const std::string hook = "\"" + recorder("it's hooks/rec.sh") + "\"";
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList " + at("nl/tqwnet.???") + " 1337\n"
                "  NodeDiff " + at("in/tqwdiff.???") + "\n"
                "  ArcList " + at("arc/tqwnet.???") + " 2\n"
                "  ArcListDesc tqwNet nodelist of %D (day %d), packed by %a\n"
                "  ArcDiff " + at("arc/tqwdiff.???") + " 2\n"
                "  ArcDiffDesc tqwNet nodediff %d\n"
                "  ArcMethod ZIP,z\n"
                "  ArcDiffMethod ZIP,z\n"
                "  BeforeUnArcList " + hook + " BeforeUnArcList %a %f\n"
                "  AfterUnArcList " + hook + " AfterUnArcList %a %f\n"
                "  BeforeArcDiff " + hook + " BeforeArcDiff %a %f\n"
                "  AfterArcDiff " + hook + " AfterArcDiff %a %f\n"
                "  BeforeEdit " + hook + " BeforeEdit %a %f\n"
                "  AfterEdit " + hook + " AfterEdit %a %f\n"
                "  BeforeArcList " + hook + " BeforeArcList %a %f\n"
                "  AfterArcList " + hook + " AfterArcList %a %f\n");
  // Last week's list and a nodediff it already had; three list archives
  // (days 121, 128, 135) and an old nodediff archive (day 128).
  placeText("nl/tqwnet.093", "last week's list\r\n\x1a", utc(2026, 4, 3));
  place(kChainA + "tqwdiff.135", "in/tqwdiff.128", utc(2026, 5, 8));
  place(kZip + "tqwnet.z21", "arc/tqwnet.z21", utc(2026, 5, 1));
  place(kZip + "tqwnet.z28", "arc/tqwnet.z28", utc(2026, 5, 8));
  place(kZip + "tqwnet.z35", "arc/tqwnet.z35", utc(2026, 5, 15));
  place(kZip + "tqwnet.z28", "arc/tqwdiff.z28", utc(2026, 5, 8));
  dir.write("arc/files.bbs",
            "README.TXT   About the nodelists of this directory\r\n"
            "tqwnet.z21   tqwNet nodelist, day 121\r\n"
            "TQWNET.Z35   tqwNet nodelist, day 135\r\n");
  // The nodediffs of the two weeks since.
  place(kChainA + "tqwdiff.142", "in/tqwdiff.142", utc(2026, 5, 22));
  place(kChainA + "tqwdiff.163", "in/tqwdiff.163", utc(2026, 6, 12));

  BinaryRun first = run("2026-06-13 12:00:00");
  ASSERT_EQ(first.status, 0) << first.out;
  const std::string list163 = tqwList("tqwnet.z63", "tqwnet.163");
  ASSERT_FALSE(list163.empty());
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.163"});
  EXPECT_TRUE(dir.read("nl/tqwnet.163") == list163) << "the list is not the one of day 163";
  EXPECT_EQ(mtimeOf(at("nl/tqwnet.163")), utc(2026, 6, 12));  // the nodediff's time
  EXPECT_TRUE(files("in").empty());
  EXPECT_EQ(files("arc"), (std::vector<std::string>{"files.bbs", "tqwdiff.z28", "tqwdiff.z42",
                                                    "tqwdiff.z63", "tqwnet.z35", "tqwnet.z63"}));
  EXPECT_EQ(zipMembers(at("arc/tqwnet.z63")), "tqwnet.163\n");
  EXPECT_TRUE(zipMember(at("arc/tqwnet.z63"), "tqwnet.163") == list163);
  EXPECT_EQ(mtimeOf(at("arc/tqwnet.z63")), utc(2026, 6, 12));
  EXPECT_EQ(zipMembers(at("arc/tqwdiff.z42")), "tqwdiff.142\n");
  EXPECT_TRUE(zipMember(at("arc/tqwdiff.z42"), "tqwdiff.142") ==
              readFile(fixturePath(kChainA + "tqwdiff.142")));
  EXPECT_EQ(mtimeOf(at("arc/tqwdiff.z42")), utc(2026, 5, 22));
  EXPECT_EQ(mtimeOf(at("arc/tqwdiff.z63")), utc(2026, 6, 12));
  EXPECT_EQ(dir.read("arc/files.bbs"),
            "README.TXT   About the nodelists of this directory\r\n"
            "TQWNET.Z35   tqwNet nodelist, day 135\r\n"
            "tqwdiff.z42  tqwNet nodediff 142\r\n"
            "tqwdiff.z63  tqwNet nodediff 163\r\n"
            "tqwnet.z63   tqwNet nodelist of Jun 12, 2026 (day 163), packed by ZIP\r\n");
  const std::string nl = at("nl"), in = at("in"), arc = at("arc");
  EXPECT_EQ(dir.read("hooks.log"),
            "BeforeUnArcList in " + nl + ": [" + arc + "/tqwnet.z35] [tqwnet.???]\n"
            "AfterUnArcList in " + nl + ": [" + arc + "/tqwnet.z35] [tqwnet.???]\n"
            "BeforeArcDiff in " + in + ": [" + arc + "/tqwdiff.z42] [tqwdiff.142]\n"
            "AfterArcDiff in " + in + ": [" + arc + "/tqwdiff.z42] [tqwdiff.142]\n"
            "BeforeArcDiff in " + in + ": [" + arc + "/tqwdiff.z63] [tqwdiff.163]\n"
            "AfterArcDiff in " + in + ": [" + arc + "/tqwdiff.z63] [tqwdiff.163]\n"
            "BeforeEdit in " + dir.path() + ": [" + nl + "/tqwnet.135] [" + in + "/tqwdiff.142]\n"
            "AfterEdit in " + dir.path() + ": [" + nl + "/tqwnet.142] []\n"
            "BeforeEdit in " + dir.path() + ": [" + nl + "/tqwnet.142] [" + in + "/tqwdiff.163]\n"
            "AfterEdit in " + dir.path() + ": [" + nl + "/tqwnet.163] []\n"
            "BeforeArcList in " + nl + ": [" + arc + "/tqwnet.z63] [tqwnet.163]\n"
            "AfterArcList in " + nl + ": [" + arc + "/tqwnet.z63] [tqwnet.163]\n");
  EXPECT_TRUE(inOrder(first.out, {"Erased \"" + nl + "/tqwnet.093\"",
                                  "Erased \"" + in + "/tqwdiff.128\"",
                                  "Applying \"" + in + "/tqwdiff.142\" to \"" + nl + "/tqwnet.135\"",
                                  "Applying \"" + in + "/tqwdiff.163\" to \"" + nl + "/tqwnet.142\"",
                                  "Compiling to \"" + at("db/TQWNET") + "\"",
                                  "Terminating with Errorlevel 0."}));
  EXPECT_TRUE(inOrder(dir.read("korvane.log"),
                      {"KRVN Applying \"" + in + "/tqwdiff.142\" to \"" + nl + "/tqwnet.135\"\r\n",
                       "KRVN Processing \"" + nl + "/tqwnet.163\"\r\n",
                       "KRVN End, Korvane 1.31 DOS 32\r\n"}));
  EXPECT_TRUE(dir.exists("db/TQWNET.DAT"));
  EXPECT_TRUE(dir.exists("db/TQWNET.NDX"));
  EXPECT_EQ(dir.read("KORVANE.Dat").size(), 5u + 4u + 16u);
  StoredListState state = firstListState(at("KORVANE.Dat"));
  EXPECT_EQ(state.listDay, 163);
  EXPECT_EQ(state.listTime, utc(2026, 6, 12));
  EXPECT_EQ(state.arcTime, utc(2026, 6, 12));
  EXPECT_EQ(state.rejectedDiffDay, 0);

  // The next day: nothing new, nothing touched, no hook run.
  auto before = snapshot(at("arc"));
  auto database = snapshot(at("db"));
  BinaryRun second = run("2026-06-14 12:00:00");
  EXPECT_EQ(second.status, 100) << second.out;
  EXPECT_NE(second.out.find("\nNothing new to compile.\n"), std::string::npos);
  EXPECT_EQ(second.out.find("Executing"), std::string::npos) << second.out;
  EXPECT_EQ(snapshot(at("arc")), before);
  EXPECT_EQ(snapshot(at("db")), database);
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.163"});
  EXPECT_EQ(occurrences(dir.read("hooks.log"), "\n"), 12u);

  // Three weeks later the nodediff of day 184 arrives.
  place(kChainA + "tqwdiff.184", "in/tqwdiff.184", utc(2026, 7, 3));
  BinaryRun third = run("2026-07-04 12:00:00");
  ASSERT_EQ(third.status, 0) << third.out;
  EXPECT_TRUE(inOrder(third.out, {"Applying \"" + in + "/tqwdiff.184\" to \"" + nl + "/tqwnet.163\"",
                                  "Compiling to \"" + at("db/TQWNET") + "\""}));
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.184"});
  EXPECT_TRUE(dir.read("nl/tqwnet.184") == tqwList("tqwnet.z84", "tqwnet.184"));
  EXPECT_TRUE(files("in").empty());
  // The old nodediff archive goes before the new one is packed, the list
  // archive of day 135 after: two days of each series remain, plus the new
  // nodediff archive.
  EXPECT_EQ(files("arc"), (std::vector<std::string>{"files.bbs", "tqwdiff.z42", "tqwdiff.z63",
                                                    "tqwdiff.z84", "tqwnet.z63", "tqwnet.z84"}));
  EXPECT_EQ(dir.read("arc/files.bbs"),
            "README.TXT   About the nodelists of this directory\r\n"
            "tqwdiff.z42  tqwNet nodediff 142\r\n"
            "tqwdiff.z63  tqwNet nodediff 163\r\n"
            "tqwnet.z63   tqwNet nodelist of Jun 12, 2026 (day 163), packed by ZIP\r\n"
            "tqwdiff.z84  tqwNet nodediff 184\r\n"
            "tqwnet.z84   tqwNet nodelist of Jul 03, 2026 (day 184), packed by ZIP\r\n");
  EXPECT_NE(database, snapshot(at("db")));
  EXPECT_EQ(firstListState(at("KORVANE.Dat")).listDay, 184);
}

// The configuration names the files in upper case, while they arrived in
// lower case as they do on Linux systems: every file is found, and the
// archivers and hooks get each file under the name it has on disk. (The
// nodediffs must reach their archives before they are applied and erased.)
TEST_F(MaintenanceCycle, ConfiguredNamesFindFilesThatArrivedInLowerCase) {
  NEEDS_REAL_FIXTURES();
  const std::string hook = recorder("hooks/rec.sh");
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList " + at("nl/TQWNET.???") + "\n"
                "  NodeDiff " + at("in/TQWDIFF.???") + "\n"
                "  ArcList " + at("arc/TQWNET.???") + " 2\n"
                "  ArcDiff " + at("arc/TQWDIFF.???") + "\n"
                "  ArcMethod ZIP\n"
                "  ArcDiffMethod ZIP\n"
                "  BeforeArcDiff " + hook + " BeforeArcDiff %a %f\n"
                "  BeforeEdit " + hook + " BeforeEdit %a %f\n");
  place(kZip + "tqwnet.z35", "arc/tqwnet.z35", utc(2026, 5, 15));
  place(kChainA + "tqwdiff.142", "in/tqwdiff.142", utc(2026, 5, 22));
  place(kChainA + "tqwdiff.163", "in/tqwdiff.163", utc(2026, 6, 12));

  BinaryRun result = run("2026-06-13 12:00:00");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.find("Error "), std::string::npos) << result.out;
  // The program names what it makes as configured.
  EXPECT_EQ(files("nl"), std::vector<std::string>{"TQWNET.163"});
  EXPECT_TRUE(dir.read("nl/TQWNET.163") == tqwList("tqwnet.z63", "tqwnet.163"));
  EXPECT_TRUE(files("in").empty());
  EXPECT_EQ(files("arc"), (std::vector<std::string>{"TQWDIFF.Z42", "TQWDIFF.Z63", "TQWNET.Z63",
                                                    "tqwnet.z35"}));
  EXPECT_TRUE(zipMember(at("arc/TQWDIFF.Z42"), "tqwdiff.142") ==
              readFile(fixturePath(kChainA + "tqwdiff.142")))
      << "the nodediff of day 142 is in no archive";
  EXPECT_TRUE(zipMember(at("arc/TQWDIFF.Z63"), "tqwdiff.163") ==
              readFile(fixturePath(kChainA + "tqwdiff.163")))
      << "the nodediff of day 163 is in no archive";
  EXPECT_TRUE(zipMember(at("arc/TQWNET.Z63"), "TQWNET.163") == dir.read("nl/TQWNET.163"));
  const std::string in = at("in"), arc = at("arc");
  EXPECT_TRUE(inOrder(dir.read("hooks.log"),
                      {"BeforeArcDiff in " + in + ": [" + arc + "/TQWDIFF.Z42] [tqwdiff.142]\n",
                       "BeforeArcDiff in " + in + ": [" + arc + "/TQWDIFF.Z63] [tqwdiff.163]\n",
                       "BeforeEdit in " + dir.path() + ": [" + at("nl/tqwnet.135") + "] [" + in +
                           "/tqwdiff.142]\n"}))
      << dir.read("hooks.log");
}

// A nodediff that arrives packed, as hubs pass them on: its archive is
// unpacked between the BeforeUnArcDiff and AfterUnArcDiff commands, the
// nodediff applied, and the archive kept with the nodediff's time.
TEST_F(MaintenanceCycle, ANodediffThatArrivesPacked) {
  NEEDS_REAL_FIXTURES();
  const std::string hook = recorder("hooks/rec.sh");
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList " + at("nl/tqwnet.???") + "\n"
                "  NodeDiff " + at("in/tqwdiff.???") + "\n"
                "  ArcDiff " + at("arc/tqwdiff.???") + " 4\n"
                "  ArcDiffMethod ZIP,z\n"
                "  BeforeUnArcDiff " + hook + " BeforeUnArcDiff %a %f\n"
                "  AfterUnArcDiff " + hook + " AfterUnArcDiff %a %f\n");
  dir.write("nl/tqwnet.135", tqwList("tqwnet.z35", "tqwnet.135"));
  setMTime(at("nl/tqwnet.135"), utc(2026, 5, 15));
  ScratchDir work;
  work.copyFixture(kChainA + "tqwdiff.142", "tqwdiff.142");
  setMTime(work.file("tqwdiff.142"), utc(2026, 5, 22));
  std::system(("cd " + shellWord(work.path()) + " && TZ=UTC zip -q tqwdiff.z42 tqwdiff.142").c_str());
  ASSERT_TRUE(work.exists("tqwdiff.z42"));
  std::filesystem::create_directories(at("arc"));
  std::filesystem::copy_file(work.file("tqwdiff.z42"), at("arc/tqwdiff.z42"));
  setMTime(at("arc/tqwdiff.z42"), utc(2026, 5, 22, 18));

  BinaryRun result = run("2026-05-23 12:00:00");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(inOrder(privateNamesMasked(result.out),
                      {"unzip -o -qq -j -C " + at("in/.krvn*/tqwdiff.z42") + " tqwdiff.???\"",
                                   "Applying \"" + at("in/tqwdiff.142") + "\" to \"" + at("nl/tqwnet.135") + "\"",
                                   "Compiling to"}));
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.142"});
  EXPECT_TRUE(dir.read("nl/tqwnet.142") == tqwList("tqwnet.z42", "tqwnet.142"));
  EXPECT_TRUE(files("in").empty());
  EXPECT_EQ(files("arc"), std::vector<std::string>{"tqwdiff.z42"});
  EXPECT_EQ(mtimeOf(at("arc/tqwdiff.z42")), utc(2026, 5, 22));  // only dated like its nodediff
  EXPECT_EQ(dir.read("hooks.log"),
            "BeforeUnArcDiff in " + at("in") + ": [" + at("arc/tqwdiff.z42") + "] [tqwdiff.???]\n"
            "AfterUnArcDiff in " + at("in") + ": [" + at("arc/tqwdiff.z42") + "] [tqwdiff.???]\n");
}

// Noon of a day of the year.
uint32_t dayTime(int year, int day) { return utc(year, 1, 1) + static_cast<uint32_t>(day - 1) * 86400u; }

// Whole chains of real nodediffs, each waiting for the next run, with both
// builds: the list the program ends with is the expected one byte for byte.
TEST_F(MaintenanceCycle, EveryNodediffOfAChainInOneRun) {
  NEEDS_REAL_FIXTURES();
  struct Chain {
    const char* folder;
    int year, startDay;
    std::vector<int> diffs;
    const char* today;
    const char* binary;
  };
  const Chain chains[] = {
      {"chain-a", 2026, 2, {23, 30, 51, 65, 79, 93, 135, 142, 163, 184, 198, 233},
       "2026-08-22 12:00:00", KORVANE_BINARY},
      {"chain-b", 2025, 17, {59, 115, 122, 136, 171, 199, 234, 290, 297, 311},
       "2025-11-08 12:00:00", KORVANE16_BINARY},
  };
  for (const Chain& chain : chains) {
    SCOPED_TRACE(chain.folder);
    const std::string folder = std::string("tqwnet/") + chain.folder + "/";
    const std::string sub = std::string(chain.folder) + "/";
    dir.write(sub + "KORVANE.CFG", "dial\n  -  /\nend\n"
                                   "Version7 " + at(sub + "db") + " TQWNET\n"
                                   "  NodeList " + at(sub + "nl/tqwnet.???") + "\n"
                                   "  NodeDiff " + at(sub + "in/tqwdiff.???") + "\n");
    char name[32];
    std::snprintf(name, sizeof name, "tqwnet.%03d", chain.startDay);
    place(folder + name, sub + "nl/" + name, dayTime(chain.year, chain.startDay));
    for (int day : chain.diffs) {
      std::snprintf(name, sizeof name, "tqwdiff.%03d", day);
      place(folder + name, sub + "in/" + name, dayTime(chain.year, day));
    }
    BinaryOptions options = pinnedAt(chain.today);
    options.binary = chain.binary;
    BinaryRun result = runKorvaneBinary(at(sub), {}, options);
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(occurrences(result.out, "Applying"), chain.diffs.size());
    std::snprintf(name, sizeof name, "tqwnet.%03d", chain.diffs.back());
    EXPECT_EQ(files(sub + "nl"), std::vector<std::string>{name});
    EXPECT_TRUE(dir.read(sub + "nl/" + name) == readFile(fixturePath(folder + "expected." + name)))
        << "differs from expected." << name;
    EXPECT_EQ(mtimeOf(at(sub + "nl/" + name)), dayTime(chain.year, chain.diffs.back()));
    EXPECT_TRUE(files(sub + "in").empty());
    EXPECT_NE(result.out.find("Processing \"" + at(sub + "nl/" + name) + "\""), std::string::npos);
  }
}

// The last weeks of 2025 into 2026 (chain-c): on 3 January the nodediffs
// of days 325 to 360 come before the one of day 2, and the list archive of
// day 2 is the newest when the series is pruned.
TEST_F(MaintenanceCycle, NodediffsAcrossTheTurnOfTheYear) {
  NEEDS_REAL_FIXTURES();
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList " + at("nl/tqwnet.???") + "\n"
                "  NodeDiff " + at("in/tqwdiff.???") + "\n"
                "  ArcList " + at("arc/tqwnet.???") + " 2\n"
                "  ArcMethod ZIP,z\n");
  place(kChainC + "tqwnet.311", "nl/tqwnet.311", utc(2025, 11, 7));
  const std::vector<std::pair<int, uint32_t>> diffs = {
      {325, utc(2025, 11, 21)}, {332, utc(2025, 11, 28)}, {339, utc(2025, 12, 5)},
      {346, utc(2025, 12, 12)}, {353, utc(2025, 12, 19)}, {360, utc(2025, 12, 26)},
      {2, utc(2026, 1, 2)}};
  for (const auto& [day, time] : diffs) {
    char name[32];
    std::snprintf(name, sizeof name, "tqwdiff.%03d", day);
    place(kChainC + name, std::string("in/") + name, time);
  }
  place(kZip + "tqwnet.z28", "arc/tqwnet.z04", utc(2025, 10, 31));  // day 304
  place(kZip + "tqwnet.z28", "arc/tqwnet.z11", utc(2025, 11, 7));   // day 311

  BinaryOptions options = pinnedAt("2026-01-03 09:00:00");
  options.binary = KORVANE16_BINARY;  // the small-memory build maintains alike
  BinaryRun result = runKorvaneBinary(dir.path(), {}, options);
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string in = at("in"), nl = at("nl");
  EXPECT_TRUE(inOrder(result.out, {"Applying \"" + in + "/tqwdiff.325\" to \"" + nl + "/tqwnet.311\"",
                                   "\"" + in + "/tqwdiff.332\"", "\"" + in + "/tqwdiff.339\"",
                                   "\"" + in + "/tqwdiff.346\"", "\"" + in + "/tqwdiff.353\"",
                                   "Applying \"" + in + "/tqwdiff.360\" to \"" + nl + "/tqwnet.353\"",
                                   "Applying \"" + in + "/tqwdiff.002\" to \"" + nl + "/tqwnet.360\"",
                                   "Compiling to"}));
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.002"});
  EXPECT_TRUE(dir.read("nl/tqwnet.002") == readFile(fixturePath(kChainC + "expected.tqwnet.002")))
      << "differs from expected.tqwnet.002";
  EXPECT_TRUE(files("in").empty());
  EXPECT_EQ(files("arc"), (std::vector<std::string>{"tqwnet.z02", "tqwnet.z11"}));
  EXPECT_EQ(mtimeOf(at("arc/tqwnet.z02")), utc(2026, 1, 2));
  EXPECT_EQ(firstListState(at("KORVANE.Dat")).listDay, 2);
}

// A nodediff that does not fit the list is remembered: the next run does
// not count it as new, and when the missing nodediff arrives both are
// applied and the list is the expected one of day 233.
TEST_F(MaintenanceCycle, ANodediffThatDoesNotFitIsRememberedUntilItsPredecessorArrives) {
  NEEDS_REAL_FIXTURES();
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList " + at("nl/tqwnet.???") + "\n"
                "  NodeDiff " + at("in/tqwdiff.???") + "\n");
  dir.write("nl/tqwnet.163", tqwList("tqwnet.z63", "tqwnet.163"));
  setMTime(at("nl/tqwnet.163"), utc(2026, 6, 12));
  place(kChainA + "tqwdiff.184", "in/tqwdiff.184", utc(2026, 7, 3));
  place(kChainA + "tqwdiff.233", "in/tqwdiff.233", utc(2026, 8, 21));

  // Told once, with an exit status that says something was left undone.
  BinaryRun first = run("2026-08-22 12:00:00");
  EXPECT_EQ(first.status, 14) << first.out;
  EXPECT_TRUE(inOrder(first.out, {"Applying \"" + at("in/tqwdiff.184") + "\"",
                                  "Applying \"" + at("in/tqwdiff.233") + "\" to \"" + at("nl/tqwnet.184") + "\"",
                                  "Error: Diff 233 requires List 198, not existing 184 !\n",
                                  "Compiling to"}));
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.184"});
  EXPECT_EQ(files("in"), std::vector<std::string>{"tqwdiff.233"});
  StoredListState state = firstListState(at("KORVANE.Dat"));
  EXPECT_EQ(state.listDay, 184);
  EXPECT_EQ(state.rejectedDiffDay, 233);

  BinaryRun second = run("2026-08-23 12:00:00");
  EXPECT_EQ(second.status, 100) << second.out;
  EXPECT_EQ(second.out.find("Applying"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("Error: Diff"), std::string::npos) << second.out;
  EXPECT_EQ(firstListState(at("KORVANE.Dat")).rejectedDiffDay, 233);

  place(kChainA + "tqwdiff.198", "in/tqwdiff.198", utc(2026, 7, 17));
  BinaryRun third = run("2026-08-24 12:00:00");
  EXPECT_EQ(third.status, 0) << third.out;
  EXPECT_TRUE(inOrder(third.out, {"Applying \"" + at("in/tqwdiff.198") + "\" to \"" + at("nl/tqwnet.184") + "\"",
                                  "Applying \"" + at("in/tqwdiff.233") + "\" to \"" + at("nl/tqwnet.198") + "\""}));
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.233"});
  EXPECT_TRUE(dir.read("nl/tqwnet.233") == readFile(fixturePath(kChainA + "expected.tqwnet.233")))
      << "differs from expected.tqwnet.233";
  EXPECT_TRUE(files("in").empty());
  state = firstListState(at("KORVANE.Dat"));
  EXPECT_EQ(state.listDay, 233);
  EXPECT_EQ(state.rejectedDiffDay, 0);
}

// A nodediff whose result fails its CRC: errorlevel 9, the list stays as it
// was and the later nodediff waits; with -r the damaged list is kept, the
// next nodediff applied to it, and the run still ends with 9.
TEST_F(MaintenanceCycle, CrcErrorInANodediffGivesNineAndMinusRGoesOn) {
  NEEDS_REAL_FIXTURES();
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList " + at("nl/tqwnet.???") + "\n"
                "  NodeDiff " + at("in/tqwdiff.???") + "\n");
  const std::string list142 = tqwList("tqwnet.z42", "tqwnet.142");
  dir.write("nl/tqwnet.142", list142);
  setMTime(at("nl/tqwnet.142"), utc(2026, 5, 22));
  std::string damaged = readFile(fixturePath(kChainA + "tqwdiff.163"));
  std::size_t at163 = damaged.find("Brendan_Short");
  ASSERT_NE(at163, std::string::npos);
  damaged[at163 + 12] = 'x';  // a line the nodediff adds
  placeText("in/tqwdiff.163", damaged, utc(2026, 6, 12));
  place(kChainA + "tqwdiff.184", "in/tqwdiff.184", utc(2026, 7, 3));

  BinaryRun plain = run("2026-07-04 12:00:00");
  EXPECT_EQ(plain.status, 9) << plain.out;
  EXPECT_TRUE(inOrder(plain.out, {"Applying \"" + at("in/tqwdiff.163") + "\"",
                                  "\nCRC ERROR: actual/expected CRC: ",
                                  "/00559 !\n\n",
                                  "Erasing \"" + at("nl/tqwnet.163") + "\"",
                                  "Compiling to",
                                  "Terminating with Errorlevel 9."}));
  EXPECT_EQ(plain.out.find("tqwdiff.184\" to"), std::string::npos) << plain.out;
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.142"});
  EXPECT_TRUE(dir.read("nl/tqwnet.142") == list142);
  EXPECT_EQ(files("in"), (std::vector<std::string>{"tqwdiff.163", "tqwdiff.184"}));
  StoredListState state = firstListState(at("KORVANE.Dat"));
  EXPECT_EQ(state.listDay, 142);
  EXPECT_EQ(state.rejectedDiffDay, 0);  // tried again next time

  BinaryRun goOn = run("2026-07-04 13:00:00", {"-r"});
  EXPECT_EQ(goOn.status, 9) << goOn.out;
  EXPECT_TRUE(inOrder(goOn.out, {"Applying \"" + at("in/tqwdiff.163") + "\"", "CRC ERROR",
                                 "Applying \"" + at("in/tqwdiff.184") + "\" to \"" + at("nl/tqwnet.163") + "\"",
                                 "Compiling to", "Terminating with Errorlevel 9."}));
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.184"});
  std::string expected = tqwList("tqwnet.z84", "tqwnet.184");
  expected[expected.find("Brendan_Short") + 12] = 'x';
  EXPECT_TRUE(dir.read("nl/tqwnet.184") == expected) << "the damaged line should have been carried on";
  EXPECT_TRUE(files("in").empty());
  EXPECT_EQ(firstListState(at("KORVANE.Dat")).listDay, 184);
}

// -p brings the list up to date but compiles nothing and ends with 100; -f
// then compiles it.
TEST_F(MaintenanceCycle, PrepareOnlyMaintainsButCompilesNothing) {
  NEEDS_REAL_FIXTURES();
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList " + at("nl/tqwnet.???") + "\n"
                "  NodeDiff " + at("in/tqwdiff.???") + "\n");
  dir.write("nl/tqwnet.135", tqwList("tqwnet.z35", "tqwnet.135"));
  setMTime(at("nl/tqwnet.135"), utc(2026, 5, 15));
  place(kChainA + "tqwdiff.142", "in/tqwdiff.142", utc(2026, 5, 22));

  BinaryRun prepared = run("2026-05-23 12:00:00", {"-p"});
  EXPECT_EQ(prepared.status, 100) << prepared.out;
  EXPECT_TRUE(inOrder(prepared.out, {"Applying", "\nNothing new to compile.\n",
                                     "Terminating with Errorlevel 100."}));
  EXPECT_EQ(prepared.out.find("Compiling to"), std::string::npos);
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.142"});
  EXPECT_TRUE(dir.read("nl/tqwnet.142") == tqwList("tqwnet.z42", "tqwnet.142"));
  EXPECT_TRUE(files("db").empty());

  BinaryRun forced = run("2026-05-23 13:00:00", {"-f"});
  EXPECT_EQ(forced.status, 0) << forced.out;
  EXPECT_NE(forced.out.find("Processing \"" + at("nl/tqwnet.142") + "\""), std::string::npos)
      << forced.out;
  EXPECT_TRUE(dir.exists("db/TQWNET.DAT"));
}

TEST_F(MaintenanceCycle, ADatedListWithNoGenerationEndsWithThirteen) {
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList " + at("nl/tqwnet.???") + "\n");
  std::filesystem::create_directories(at("nl"));
  BinaryRun result = run("2026-05-23 12:00:00");
  EXPECT_EQ(result.status, 13) << result.out;
  EXPECT_TRUE(inOrder(result.out, {"Cannot find \"" + at("nl/tqwnet.???") + "\"\n",
                                   "\nTerminating with Errorlevel 13.\n"}));
  EXPECT_FALSE(dir.exists("KORVANE.Dat"));  // a run that ends early keeps no state
}

// A break while a nodediff is applied (here during the BeforeEdit command,
// which gets the break and ends, and so does the run at once): the old list
// and the nodediff stay, no state is saved, and the next run applies the
// nodediff.
TEST_F(MaintenanceCycle, ABreakWhileANodediffIsAppliedKeepsTheOldList) {
  NEEDS_REAL_FIXTURES();
  std::optional<BinaryOptions> options = pinnedInProcess("2026-05-23 12:00:00");
  if (!options) GTEST_SKIP() << "libfaketime is not installed";
  // Slow while the marker is there, so that the break comes during it.
  dir.write("slow", "");
  dir.write("hooks/slow.sh", "#!/bin/sh\n[ -f \"" + at("slow") + "\" ] && sleep 2\nexit 0\n");
  ::chmod(at("hooks/slow.sh").c_str(), 0755);
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList " + at("nl/tqwnet.???") + "\n"
                "  NodeDiff " + at("in/tqwdiff.???") + "\n"
                "  BeforeEdit " + at("hooks/slow.sh") + " %a %f\n");
  const std::string list135 = tqwList("tqwnet.z35", "tqwnet.135");
  dir.write("nl/tqwnet.135", list135);
  setMTime(at("nl/tqwnet.135"), utc(2026, 5, 15));
  place(kChainA + "tqwdiff.142", "in/tqwdiff.142", utc(2026, 5, 22));

  BinaryOptions interrupted = *options;
  interrupted.interruptAfterMs = 600;
  BinaryRun broken = runKorvaneBinary(dir.path(), {}, interrupted);
  EXPECT_EQ(broken.status, 11) << broken.out;
  EXPECT_TRUE(inOrder(broken.out, {"Executing \"" + at("hooks/slow.sh"), "Exit Code 143\n",
                                   "\n!!! User Break !!!\n", "\nTerminating with Errorlevel 11.\n"}));
  EXPECT_EQ(broken.out.find("Compiling"), std::string::npos);
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.135"});
  EXPECT_TRUE(dir.read("nl/tqwnet.135") == list135);
  EXPECT_EQ(files("in"), std::vector<std::string>{"tqwdiff.142"});
  EXPECT_FALSE(dir.exists("KORVANE.Dat"));

  std::filesystem::remove(at("slow"));
  BinaryRun next = runKorvaneBinary(dir.path(), {}, *options);
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.142"});
}

// With KillSource the list is removed after each run since it is in its
// archive; the next nodediff is applied to the list unpacked from there.
TEST_F(MaintenanceCycle, KillSourceLeavesTheListInItsArchiveForTheNextNodediff) {
  NEEDS_REAL_FIXTURES();
  configure("KillSource\n", "Version7 " + at("db") + " TQWNET\n"
                             "  NodeList " + at("nl/tqwnet.???") + "\n"
                             "  NodeDiff " + at("in/tqwdiff.???") + "\n"
                             "  ArcList " + at("arc/tqwnet.???") + " 3\n"
                             "  ArcDiff " + at("arc/tqwdiff.???") + "\n"
                             "  ArcMethod ZIP,z\n"
                             "  ArcDiffMethod ZIP,z\n");
  dir.write("nl/tqwnet.135", tqwList("tqwnet.z35", "tqwnet.135"));
  setMTime(at("nl/tqwnet.135"), utc(2026, 5, 15));
  place(kChainA + "tqwdiff.142", "in/tqwdiff.142", utc(2026, 5, 22));

  BinaryRun first = run("2026-05-23 12:00:00");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(inOrder(first.out, {"Compilation of", "Erased \"" + at("nl/tqwnet.142") + "\""}));
  EXPECT_TRUE(files("nl").empty());
  EXPECT_EQ(files("arc"), (std::vector<std::string>{"tqwdiff.z42", "tqwnet.z42"}));

  place(kChainA + "tqwdiff.163", "in/tqwdiff.163", utc(2026, 6, 12));
  BinaryRun second = run("2026-06-13 12:00:00");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(inOrder(privateNamesMasked(second.out),
                      {"unzip -o -qq -j -C " + at("nl/.krvn*/tqwnet.z42") + " tqwnet.???\"",
                                   "Applying \"" + at("in/tqwdiff.163") + "\" to \"" + at("nl/tqwnet.142") + "\"",
                                   "Processing \"" + at("nl/tqwnet.163") + "\"",
                                   "Erased \"" + at("nl/tqwnet.163") + "\""}));
  EXPECT_TRUE(files("nl").empty());
  EXPECT_TRUE(files("in").empty());
  EXPECT_EQ(files("arc"), (std::vector<std::string>{"tqwdiff.z42", "tqwdiff.z63", "tqwnet.z42",
                                                    "tqwnet.z63"}));
  EXPECT_TRUE(zipMember(at("arc/tqwnet.z63"), "tqwnet.163") == tqwList("tqwnet.z63", "tqwnet.163"));

  BinaryRun third = run("2026-06-14 12:00:00");
  EXPECT_EQ(third.status, 100) << third.out;
  EXPECT_EQ(third.out.find("Executing"), std::string::npos) << third.out;
}

// A NoCompile list that the BeforeKillSource command needs, removed by
// KillSource after each run: in a run where it had nothing new, the kill
// phase unpacks it again before the command runs.
TEST_F(MaintenanceCycle, TheKillPhaseBringsBackANeededListBeforeTheCommand) {
  NEEDS_REAL_FIXTURES();
  std::filesystem::create_directories(at("seen"));
  configure("KillSource\nBeforeKillSource cp " + at("nl/NODELIST.122") + " " +
                at("seen/NODELIST.122") + "\n",
            "NoCompile\n"
            "  NodeList " + at("nl/NODELIST.???") + "\n"
            "  ArcList " + at("arc/nodelist.???") + " 1\n"
            "  ArcMethod ZIP\n"
            "  NeededBeforeKill\n"
            "Version7 " + at("db") + " TQWNET\n"
            "  NodeList " + at("tq/tqwnet.???") + "\n"
            "  NeededBeforeKill\n");
  place("fidonet/nodelist.zip", "arc/nodelist.zip", utc(2014, 5, 2, 0, 20));
  std::filesystem::create_directories(at("nl"));
  dir.write("tq/tqwnet.135", tqwList("tqwnet.z35", "tqwnet.135"));
  setMTime(at("tq/tqwnet.135"), utc(2026, 5, 15));
  const std::string fidonet = readFile(fixturePath("fidonet/NODELIST.122"));

  BinaryRun first = run("2026-05-23 12:00:00");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(dir.read("seen/NODELIST.122") == fidonet);
  EXPECT_TRUE(files("nl").empty());

  std::filesystem::remove(at("seen/NODELIST.122"));
  BinaryRun forced = run("2026-05-30 12:00:00", {"-f"});
  ASSERT_EQ(forced.status, 0) << forced.out;
  EXPECT_TRUE(inOrder(privateNamesMasked(forced.out),
                      {"Compilation of \"" + at("db/TQWNET") + "\" Completed.",
                                   "Executing \"unzip -o -qq -j -C " + at("nl/.krvn*/nodelist.zip") + " NODELIST.???\"",
                                   "Executing \"cp " + at("nl/NODELIST.122"),
                                   "Erased \"" + at("nl/NODELIST.122") + "\""}));
  EXPECT_TRUE(dir.read("seen/NODELIST.122") == fidonet);
  EXPECT_TRUE(files("nl").empty());
}

// The real FidoNet list as distributed, in a fixed-name archive that arrived
// in lower case, maintained in the NoCompile section with KillSource: it is
// unpacked, packed into the dated archive of its day, the older dated
// archive is pruned, and the unpacked list is removed at the end.
TEST_F(MaintenanceCycle, FixedNameArchiveOfTheFidonetListInTheNoCompileSection) {
  NEEDS_REAL_FIXTURES();
  configure("KillSource\n", "NoCompile\n"
                            "  NodeList " + at("nl/NODELIST.???") + "\n"
                            "  ArcList " + at("arc/nodelist.???") + " 1\n"
                            "  ArcMethod ZIP\n"
                            "  ArcListDesc FidoNet nodelist of %D, day %d (%a)\n");
  place("fidonet/nodelist.zip", "arc/nodelist.zip", utc(2014, 5, 2, 0, 20));
  place("fidonet/nodelist.zip", "arc/nodelist.z15", utc(2014, 4, 25));  // day 115
  std::filesystem::create_directories(at("nl"));

  BinaryRun first = run("2014-05-03 10:00:00");
  EXPECT_EQ(first.status, 100) << first.out;  // nothing was compiled
  EXPECT_TRUE(inOrder(privateNamesMasked(first.out),
                      {"unzip -o -qq -j -C " + at("nl/.krvn*/nodelist.zip") + " NODELIST.???\"",
                                  "zip -q -j nodelist.Z22 NODELIST.122\"",
                                  "Erased \"" + at("arc/nodelist.z15") + "\"",
                                  "Erased \"" + at("nl/NODELIST.122") + "\"",  // KillSource
                                  "\nNothing new to compile.\n"}));
  EXPECT_EQ(files("arc"), (std::vector<std::string>{"files.bbs", "nodelist.Z22", "nodelist.zip"}));
  EXPECT_TRUE(zipMember(at("arc/nodelist.Z22"), "NODELIST.122") ==
              readFile(fixturePath("fidonet/NODELIST.122")));
  EXPECT_EQ(mtimeOf(at("arc/nodelist.Z22")), utc(2014, 5, 2, 0, 10, 2));  // the list's own time
  EXPECT_EQ(dir.read("arc/files.bbs"), "nodelist.Z22 FidoNet nodelist of May 02, 2014, day 122 (ZIP)\r\n");
  EXPECT_TRUE(files("nl").empty());
  StoredListState state = storedState(at("KORVANE.Dat"), 5);
  EXPECT_EQ(state.listDay, 122);
  EXPECT_EQ(state.listTime, utc(2014, 5, 2, 0, 10, 2));
  EXPECT_EQ(state.arcTime, utc(2014, 5, 2, 0, 20));

  auto before = snapshot(dir.path() + "/arc");
  BinaryRun second = run("2014-05-04 10:00:00");
  EXPECT_EQ(second.status, 100) << second.out;
  EXPECT_EQ(second.out.find("Executing"), std::string::npos) << second.out;
  EXPECT_EQ(snapshot(dir.path() + "/arc"), before);
}

// Directory names with blanks, quotes, "$", ";" and "$(...)" reach the
// archivers and the hooks as single arguments, started directly or through
// the shell, and never run as shell syntax.
TEST_F(MaintenanceCycle, FileNamesAreNeverShellSyntax) {
  NEEDS_REAL_FIXTURES();
  const std::string nl = at("nl it's $HOME");
  const std::string in = at("in\"q");
  const std::string arc = at("arc dir;$(touch PWNED)");
  const std::string hook = recorder("hooks/rec.sh");
  // "exec" is no program: these hooks run through the command interpreter.
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList \"" + nl + "/tqwnet.???\"\n"
                "  NodeDiff " + in + "/tqwdiff.???\n"
                "  ArcList \"" + arc + "/tqwnet.???\" 3\n"
                "  ArcDiff \"" + arc + "/tqwdiff.???\"\n"
                "  ArcMethod ZIP,z\n"
                "  ArcDiffMethod ZIP,z\n"
                "  BeforeUnArcList exec \"" + hook + "\" BeforeUnArcList %a %f\n"
                "  BeforeArcDiff exec \"" + hook + "\" BeforeArcDiff %a %f\n"
                "  BeforeEdit " + hook + " BeforeEdit %a %f\n"
                "  AfterEdit exec " + hook + " AfterEdit %a %f\n");
  placeText(nl + "/tqwnet.093", "last week's list\r\n\x1a", utc(2026, 4, 3));
  place(kZip + "tqwnet.z35", "arc dir;$(touch PWNED)/tqwnet.z35", utc(2026, 5, 15));
  place(kChainA + "tqwdiff.142", "in\"q/tqwdiff.142", utc(2026, 5, 22));

  BinaryRun result = run("2026-05-23 12:00:00");
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_FALSE(foundBelow(dir.path(), "PWNED"));
  EXPECT_EQ(files("nl it's $HOME"), std::vector<std::string>{"tqwnet.142"});
  EXPECT_TRUE(dir.read("nl it's $HOME/tqwnet.142") == tqwList("tqwnet.z42", "tqwnet.142"));
  EXPECT_EQ(files("arc dir;$(touch PWNED)"),
            (std::vector<std::string>{"tqwdiff.z42", "tqwnet.z35", "tqwnet.z42"}));
  EXPECT_EQ(zipMembers(arc + "/tqwnet.z42"), "tqwnet.142\n");
  EXPECT_EQ(dir.read("hooks.log"),
            // The old list is still there while the archive is unpacked: an
            // unquoted pattern would have become its name.
            "BeforeUnArcList in " + nl + ": [" + arc + "/tqwnet.z35] [tqwnet.???]\n"
            "BeforeArcDiff in " + in + ": [" + arc + "/tqwdiff.z42] [tqwdiff.142]\n"
            "BeforeEdit in " + dir.path() + ": [" + nl + "/tqwnet.135] [" + in + "/tqwdiff.142]\n"
            "AfterEdit in " + dir.path() + ": [" + nl + "/tqwnet.142] []\n");
}

// Two pack methods make two archives a day, and a keep count counts days.
// A new list archive that arrives packed by ARJ under the letter a is
// recognised by its signature; the archive of the other method is made, the
// one that exists only gets the list's time.
TEST_F(MaintenanceCycle, TwoArchiversADayCountAsOneDay) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("arj")) GTEST_SKIP() << "arj is not installed";
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList " + at("nl/tqwnet.???") + "\n"
                "  NodeDiff " + at("in/tqwdiff.???") + "\n"
                "  ArcList " + at("arc/tqwnet.???") + " 1\n"
                "  ArcMethod ZIP,z ARJ,a\n");
  dir.write("nl/tqwnet.135", tqwList("tqwnet.z35", "tqwnet.135"));
  setMTime(at("nl/tqwnet.135"), utc(2026, 5, 15));
  place(kZip + "tqwnet.z35", "arc/tqwnet.z35", utc(2026, 5, 15));
  place(kZip + "tqwnet.z28", "arc/tqwnet.a35", utc(2026, 5, 15));
  place(kChainA + "tqwdiff.142", "in/tqwdiff.142", utc(2026, 5, 22));
  place(kChainA + "tqwdiff.163", "in/tqwdiff.163", utc(2026, 6, 12));

  BinaryRun first = run("2026-06-13 12:00:00");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(files("arc"), (std::vector<std::string>{"tqwnet.a63", "tqwnet.z63"}));
  EXPECT_EQ(mtimeOf(at("arc/tqwnet.a63")), utc(2026, 6, 12));
  EXPECT_EQ(mtimeOf(at("arc/tqwnet.z63")), utc(2026, 6, 12));

  // The list of day 184 arrives as an ARJ archive.
  ScratchDir work;
  work.write("tqwnet.184", tqwList("tqwnet.z84", "tqwnet.184"));
  setMTime(work.file("tqwnet.184"), utc(2026, 7, 3));  // archives keep the list's own time
  std::system(("cd " + shellWord(work.path()) + " && arj a -y -e tqwnet.a84 tqwnet.184 >/dev/null").c_str());
  ASSERT_TRUE(work.exists("tqwnet.a84"));
  std::filesystem::copy_file(work.file("tqwnet.a84"), at("arc/tqwnet.a84"));
  setMTime(at("arc/tqwnet.a84"), utc(2026, 7, 3, 18));
  BinaryRun second = run("2026-07-04 12:00:00");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(privateNamesMasked(second.out).find("arj e -y " + at("nl/.krvn*/tqwnet.a84") + " tqwnet.???\""),
            std::string::npos)
      << second.out;
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.184"});
  EXPECT_TRUE(dir.read("nl/tqwnet.184") == tqwList("tqwnet.z84", "tqwnet.184"));
  EXPECT_EQ(files("arc"), (std::vector<std::string>{"tqwnet.a84", "tqwnet.z84"}));
  uint32_t listTime = mtimeOf(at("nl/tqwnet.184"));
  EXPECT_EQ(mtimeOf(at("arc/tqwnet.a84")), listTime);
  EXPECT_EQ(mtimeOf(at("arc/tqwnet.z84")), listTime);
  EXPECT_TRUE(zipMember(at("arc/tqwnet.z84"), "tqwnet.184") == dir.read("nl/tqwnet.184"));
}

// A list archive made by LHA, as many DOS systems still send them,
// recognised by its signature and unpacked by lha.
TEST_F(MaintenanceCycle, AListArchiveMadeByLha) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("lha")) GTEST_SKIP() << "lha is not installed";
  dir.write("archivers.cfg", std::string(kArchiverDefinitions) +
                                 "Archiver LHA\n"
                                 "  Extension LZH\n"
                                 "  Ident     2,2d6c68\n"
                                 "  Extract   lha -efi %a\n"  // every member: a list archive holds one
                                 "End\n");
  configure("", "Version7 " + at("db") + " TQWNET\n"
                "  NodeList " + at("nl/tqwnet.???") + "\n"
                "  ArcList " + at("arc/tqwnet.???") + "\n");
  const std::string list135 = tqwList("tqwnet.z35", "tqwnet.135");
  placeText("arc/tqwnet.l35", makeLh0Archive("tqwnet.135", list135), utc(2026, 5, 15));
  placeText("nl/tqwnet.128", "last week's list\r\n\x1a", utc(2026, 5, 8));

  BinaryRun result = run("2026-05-16 12:00:00");
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_NE(privateNamesMasked(result.out).find("Executing \"lha -efi " + at("nl/.krvn*/tqwnet.l35") + "\""),
            std::string::npos)
      << result.out;
  EXPECT_EQ(files("nl"), std::vector<std::string>{"tqwnet.135"});
  EXPECT_TRUE(dir.read("nl/tqwnet.135") == list135);
  EXPECT_EQ(firstListState(at("KORVANE.Dat")).listDay, 135);
}

}  // namespace
}  // namespace korvane::test
