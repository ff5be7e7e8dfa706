/*
 * Runs the unpacking and packing of list archives against scratch directories, mostly with real
 * archivers or small shell scripts in their place. One part hands archives to identifyAndExtract
 * and unpackArchive, which pick an archiver by signature and give back its exit code or a code of
 * their own. Another has packGeneration make dated or fixed-name archives and checks names, file
 * times, hooks and the description file. The last calls extractInto directly with a script as
 * archiver, so that each test decides which files turn up in the private directory beside the
 * destination. Results are read from the return value, the captured console text and what is left
 * on disk.
 */
#include "maint/archive_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/path.h"
#include "maint/maint_fixtures.h"

namespace korvane::test {
namespace {

// Gives an empty string when getcwd fails. The tests call it before and after an operation whose
// hooks run in the list's directory, to see that the test process itself is back where it was.
std::string currentDir() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The order of the members matters: scoped takes a reference to fault, so fault must be built
// before it and destroyed after it. The archivers come last and are therefore made with the fault
// platform already in place.
class ArchiveOps : public ::testing::Test {
 protected:
  // Day 130 of 2026 is May 10, a week after the day 123 list that the packing tests use.
  void SetUp() override { fault.pinnedNow = dayOfYearDate(2026, 130); }
  // An executable hook that logs its working directory and arguments.
  std::string hook(const std::string& name) {
    // $(pwd) stands inside the script and is expanded when the hook runs, so the log shows the
    // directory the hook was started in. The returned command ends in " %a %f", which makes the
    // archive $1 and the list or pattern $2.
    std::string script = "#!/bin/sh\necho \"" + name + " $(pwd) $1 $2\" >> '" +
                         tools.file("hooks.log") + "'\n";
    tools.write(name, script);
    ::chmod(tools.file(name).c_str(), 0755);
    return tools.file(name) + " %a %f";
  }
  std::string hookLog() const { return tools.read("hooks.log"); }

  CapturedRun run;
  ScratchDir dir;
  ScratchDir tools;
  FaultPlatform fault;
  ScopedPlatform scoped{fault};
  ArchiverList archivers = realArchivers();
};

// Each extract command exits with a number of its own, so the result tells which definition ran.
// The first two are passed over, one for its empty extract command and one for its empty
// signature, although "PK" matches the former. LATER and EARLIER both match, and the one nearer
// the front of the list gives the 3.
TEST_F(ArchiveOps, LatestDefinitionWithTheSignatureWins) {
  dir.write("a.bin", std::string("PK\x03\x04", 4) + "rest");
  ArchiverList list;
  list.push_back(makeArchiver("NOEXTRACT", "X", 0, {'P', 'K'}, "add", ""));  // cannot extract
  list.push_back(makeArchiver("EMPTY", "Y", 0, {}, "add", "exit 9"));        // never recognised
  list.push_back(makeArchiver("LATER", "ZIP", 0, {'P', 'K', 3, 4}, "add", "exit 3"));
  list.push_back(makeArchiver("EARLIER", "ZIP", 0, {'P', 'K', 3, 4}, "add", "exit 4"));
  EXPECT_EQ(valueOf(identifyAndExtract(list, dir.file("a.bin"), "x")), 3);
}

TEST_F(ArchiveOps, SignatureFromTheEndOfTheFile) {
  // The file is 100 + 4 + 18 = 122 bytes long, so offset -22 lands on byte 100, exactly where the
  // signature starts. The leading 'z' keeps the START definition from matching this file.
  std::string data = std::string(100, 'z') + std::string("PK\x05\x06", 4) + std::string(18, '\0');
  dir.write("end.bin", data);
  dir.write("tiny.bin", "PK");
  ArchiverList list;
  list.push_back(makeArchiver("END", "ZIP", -22, {'P', 'K', 5, 6}, "add", "exit 5"));
  list.push_back(makeArchiver("START", "ZIP", 0, {'P', 'K'}, "add", "exit 6"));
  EXPECT_EQ(valueOf(identifyAndExtract(list, dir.file("end.bin"), "x")), 5);
  // 22 bytes before the start of a 2-byte file cannot be reached.
  EXPECT_EQ(valueOf(identifyAndExtract(list, dir.file("tiny.bin"), "x")), 6);
}

// An empty file can be opened but matches no signature, so it counts as unknown, while a missing
// one has a code and a message of its own with the system's reason.
TEST_F(ArchiveOps, UnknownEmptyAndMissingArchives) {
  dir.write("junk.z23", "this is not an archive at all");
  dir.write("empty.z23", "");
  EXPECT_EQ(valueOf(identifyAndExtract(archivers, dir.file("junk.z23"), "NODELIST.???")), kUnknownArchive);
  EXPECT_EQ(valueOf(identifyAndExtract(archivers, dir.file("empty.z23"), "NODELIST.???")), kUnknownArchive);
  EXPECT_EQ(valueOf(identifyAndExtract(archivers, dir.file("gone.z23"), "NODELIST.???")),
            kCannotOpenArchive);
  EXPECT_EQ(run.console(), "Error: unknown archive for \"" + dir.file("junk.z23") +
                               "\"\nError: unknown archive for \"" + dir.file("empty.z23") +
                               "\"\nError: cannot open \"" + dir.file("gone.z23") +
                               "\" (No such file or directory)\n");
  // An archiver must not be started before a signature has matched, so none of the three calls may
  // spawn anything.
  EXPECT_EQ(fault.spawns, 0);
}

TEST_F(ArchiveOps, UnpacksTheRealLowerCaseTqwnetArchive) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("unzip");
  std::string archive = dir.copyFixture("tqwnet/zip/tqwnet.z05", "arc/tqwnet.z05");
  const std::string before = currentDir();
  int result = valueOf(unpackArchive(archivers, archive, dir.file("nl/TQWNET.???"), hook("before"),
                             hook("after")));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(currentDir(), before);
  EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"tqwnet.205"});
  std::string list = dir.read("nl/tqwnet.205");
  EXPECT_EQ(list.size(), 35105u);
  EXPECT_EQ(list.rfind(";A tqwnet Nodelist for", 0), 0u);
  // Both hooks run in the destination directory, not in the private one the archiver works in.
  // They get the full path of the archive, but the pattern without its directory.
  EXPECT_EQ(hookLog(), "before " + dir.file("nl") + " " + archive + " TQWNET.???\nafter " +
                           dir.file("nl") + " " + archive + " TQWNET.???\n");
}

// The archiver reads the very file whose signature was read: an archive
// that a local writer swaps for another one as the archiver starts
// reaches nothing (nor would a fifo, which would block the archiver).
TEST(ArchiveSwap, TheArchiverReadsTheArchiveThatWasIdentified) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("unzip");
  SKIP_WITHOUT("zip");
  CapturedRun run;
  ScratchDir dir;
  const std::string archive = dir.copyFixture("tqwnet/zip/tqwnet.z05", "arc/tqwnet.z05");
  dir.write("forged/tqwnet.205", "forged\r\n");
  // The forged archive holds a member of the very name the real one has, so a swap that took
  // effect would show in the contents of the list and not in its name.
  ASSERT_EQ(std::system(("cd " + dir.file("forged") + " && zip -q -X forged.zip tqwnet.205").c_str()),
            0);
  // Spawning is the last moment before the archiver opens its input, and by then the signature has
  // been read. The rename replaces the archive under its own path, so an archiver given that path
  // would unpack the forged one.
  struct SwappedAsTheArchiverStarts : FaultPlatform {
    std::string archive, forged;
    ProcessResult spawn(const std::vector<std::string>& argv) override {
      if (!argv.empty() && argv[0] == "unzip") std::filesystem::rename(forged, archive);
      return FaultPlatform::spawn(argv);
    }
  } swapping;
  swapping.archive = archive;
  swapping.forged = dir.file("forged/forged.zip");
  ScopedPlatform scoped(swapping);
  EXPECT_EQ(valueOf(unpackArchive(realArchivers(), archive, dir.file("nl/TQWNET.???"), "", "")), 0);
  // The real list has 35105 bytes, the forged one only 8 ("forged" and a line end).
  EXPECT_EQ(dir.read("nl/tqwnet.205").size(), 35105u);
  EXPECT_EQ(swapping.spawns, 1);
}

TEST_F(ArchiveOps, UnpacksTheFixedNameFidonetArchive) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("unzip");
  std::string archive = dir.copyFixture("fidonet/nodelist.zip", "nodelist.zip");
  EXPECT_EQ(valueOf(unpackArchive(archivers, archive, dir.file("NODELIST.???"), "", "")), 0);
  // The archive's name carries no day, so the generation comes from the member's name alone. The
  // bytes must equal the fixture's, line ends included.
  EXPECT_EQ(dir.read("NODELIST.122"), readFile(fixturePath("fidonet/NODELIST.122")));
  // The archiver reads a copy of the archive made beside what it unpacks.
  EXPECT_NE(privateNamesMasked(run.console())
                .find("Executing \"unzip -o -j -C -qq " + dir.file(".krvn*/nodelist.zip") + " NODELIST.???\""),
            std::string::npos)
      << run.console();
}

TEST_F(ArchiveOps, BrokenArchivesLeaveTheListAlone) {
  NEEDS_REAL_FIXTURES();
  SKIP_WITHOUT("unzip");
  SKIP_WITHOUT("arj");
  SKIP_WITHOUT("lha");
  const std::string list = readFile(fixturePath("fidonet/NODELIST.122"));
  std::string zip = readFile(fixturePath("fidonet/nodelist.zip"));
  // A ZIP file keeps its central directory at the end, so the first half has lost it.
  dir.write("arc/NODELIST.Z22", zip.substr(0, zip.size() / 2));
  dir.write("nl/NODELIST.122", list);
  dir.write("src/NODELIST.122", list);
  ASSERT_EQ(std::system(("cd " + dir.file("src") + " && arj a -y -e " + dir.file("arc/FULL.ARJ") +
                         " NODELIST.122 >/dev/null")
                            .c_str()),
            0);
  std::string arj = dir.read("arc/FULL.ARJ");
  dir.write("arc/NODELIST.A22", arj.substr(0, arj.size() / 2));
  std::string lzh = makeLh0Archive("NODELIST.122", list);
  dir.write("arc/NODELIST.L22", lzh.substr(0, lzh.size() / 2));
  // A cut archive of a newer day must not leave a cut newer generation.
  dir.write("src/NODELIST.130", list);
  ASSERT_EQ(std::system(("cd " + dir.file("src") + " && arj a -y -e " + dir.file("arc/NEW.ARJ") +
                         " NODELIST.130 >/dev/null")
                            .c_str()),
            0);
  std::string arj130 = dir.read("arc/NEW.ARJ");
  dir.write("arc/NODELIST.A30", arj130.substr(0, arj130.size() / 2));
  for (const char* name : {"NODELIST.Z22", "NODELIST.A22", "NODELIST.L22", "NODELIST.A30"}) {
    SCOPED_TRACE(name);
    // The exit code is left unchecked in this loop, which asks of every archiver just that the
    // list directory stays as it was. The codes of unzip and arj are checked below by unpacking
    // their archives once more.
    valueOf(unpackArchive(archivers, dir.file(std::string("arc/") + name), dir.file("nl/NODELIST.???"),
                  "", ""));
    EXPECT_TRUE(dir.read("nl/NODELIST.122") == list);
    // NODELIST.122 must be the sole entry: a cut NODELIST.130 out of the A30 archive would
    // otherwise pass for the newest list.
    EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"NODELIST.122"});
  }
  // unzip and arj say so by their exit codes.
  EXPECT_NE(valueOf(unpackArchive(archivers, dir.file("arc/NODELIST.Z22"), dir.file("nl/NODELIST.???"),
                          "", "")),
            0);
  EXPECT_NE(valueOf(unpackArchive(archivers, dir.file("arc/NODELIST.A22"), dir.file("nl/NODELIST.???"),
                          "", "")),
            0);
}

TEST_F(ArchiveOps, MissingArchiverProgram) {
  dir.write("a.zip", std::string("PK\x03\x04", 4));
  ArchiverList list;
  list.push_back(makeArchiver("GONE", "ZIP", 0, {'P', 'K', 3, 4}, "", "no-such-unarc-korvane %a %f"));
  // 127 is the shell's exit code for a command it cannot find. It comes back unchanged, like the
  // exit code of an archiver that did run.
  EXPECT_EQ(valueOf(identifyAndExtract(list, dir.file("a.zip"), "x")), 127);
  EXPECT_NE(run.console().find("Exit Code 127\n"), std::string::npos);
}

TEST_F(ArchiveOps, ArjAndLhaArchivesAreRecognisedAndUnpacked) {
  SKIP_WITHOUT("arj");
  SKIP_WITHOUT("lha");
  const std::string list = makeNodelist(123, {",1,Node,Town,Sysop,-Unpublished-,300,CM"});
  dir.write("nl/NODELIST.123", list);
  // The letter and the last two digits of the day make the extension: 'A' and day 123 give
  // NODELIST.A23, the name the loop below looks for.
  std::vector<PackMethod> methods = {{archiverNamed(archivers, "ARJ"), 'A'}};
  valueOf(packGeneration(dir.file("arc/NODELIST.???"), dir.file("nl/NODELIST.123"), 123, methods, "", "",
                 std::nullopt, 0));
  dir.write("arc/NODELIST.L23", makeLh0Archive("NODELIST.123", list));
  for (const char* name : {"NODELIST.A23", "NODELIST.L23"}) {
    SCOPED_TRACE(name);
    // A fresh directory for each archive, so that the list unpacked from the first cannot stand in
    // for one the second failed to give.
    ScratchDir out;
    EXPECT_EQ(valueOf(unpackArchive(archivers, dir.file(std::string("arc/") + name),
                            out.file("NODELIST.???"), "", "")),
              0);
    ASSERT_EQ(out.list().size(), 1u);
    EXPECT_TRUE(equalsIgnoreCase(out.list()[0], "NODELIST.123"));
    EXPECT_EQ(out.read(out.list()[0]), list);
  }
}

// Adds a list of day 123 with a known file time, which is the time the archives made from it are
// expected to carry.
class PackGeneration : public ArchiveOps {
 protected:
  void SetUp() override {
    // The base's SetUp has to be called by hand, since this one overrides it; without the call the
    // clock would not be pinned.
    ArchiveOps::SetUp();
    listTime = localDate(2026, 5, 3, 10, 0);
    dir.write("nl/NODELIST.123", makeNodelist(123, {",1,Node,Town,Sysop,-Unpublished-,300,CM"}));
    // Set after the file is written, because writing gives it the current time.
    setMTime(dir.file("nl/NODELIST.123"), listTime);
  }
  // The letters lead the dated extensions, Z23 and A23 for day 123. The archiver pointers refer to
  // entries of archivers, so the methods must not be used after that list is gone.
  std::vector<PackMethod> zipAndArj() {
    return {{archiverNamed(archivers, "ZIP"), 'Z'}, {archiverNamed(archivers, "ARJ"), 'A'}};
  }
  uint32_t listTime = 0;
};

TEST_F(PackGeneration, DatedArchivesPerMethodWithTheListsTime) {
  SKIP_WITHOUT("zip");
  SKIP_WITHOUT("arj");
  // With Z23 already there, ZIP has nothing to make. Just the ARJ method runs the hooks and adds a
  // line to files.bbs, which is why the log and the description below each speak of A23 alone.
  dir.write("arc/NODELIST.Z23", "already packed");
  const std::string before = currentDir();
  uint32_t t = valueOf(packGeneration(dir.file("arc/NODELIST.???"), dir.file("nl/NODELIST.???"), 123,
                              zipAndArj(), hook("before"), hook("after"),
                              std::string("Nodelist for %D (day %d) made by %a"), 0));
  EXPECT_EQ(t, listTime);
  EXPECT_EQ(currentDir(), before);
  EXPECT_EQ(dir.list("arc"), (std::vector<std::string>{"NODELIST.A23", "NODELIST.Z23", "files.bbs"}));
  // The existing archive is only re-dated.
  EXPECT_EQ(dir.read("arc/NODELIST.Z23"), "already packed");
  EXPECT_EQ(fileTime(dir.file("arc/NODELIST.Z23")), listTime);
  EXPECT_EQ(fileTime(dir.file("arc/NODELIST.A23")), listTime);
  // In the description %a is the archiver's name, while in the hook commands it is the archive's
  // path. %D is the date and %d the day of the year, both of the list: day 123 of 2026 is May 3.
  EXPECT_EQ(dir.read("arc/files.bbs"), "NODELIST.A23 Nodelist for May 03, 2026 (day 123) made by ARJ\r\n");
  EXPECT_EQ(hookLog(), "before " + dir.file("nl") + " " + dir.file("arc/NODELIST.A23") +
                           " NODELIST.123\nafter " + dir.file("nl") + " " +
                           dir.file("arc/NODELIST.A23") + " NODELIST.123\n");
  ScratchDir out;
  EXPECT_EQ(valueOf(unpackArchive(archivers, dir.file("arc/NODELIST.A23"), out.file("NODELIST.???"), "", "")), 0);
  EXPECT_EQ(out.read("NODELIST.123"), dir.read("nl/NODELIST.123"));
}

TEST_F(PackGeneration, FixedNameArchiveIsRemadeOnlyWhenOutOfDate) {
  SKIP_WITHOUT("zip");
  SKIP_WITHOUT("unzip");
  std::vector<PackMethod> zip = {{archiverNamed(archivers, "ZIP"), 'Z'}};
  const std::string pattern = dir.file("arc/NODELIST.???");
  const std::string archive = dir.file("arc/NODELIST.ZIP");
  dir.write("arc/NODELIST.ZIP", "old archive");
  struct Case {
    const char* label;
    uint32_t archiveTime;
    uint32_t limit;
    bool remade;
  };
  // An archive is kept when its time equals the list's or, if a limit is given, when it is newer
  // than that limit. With the limit at listTime + 50, an archive at + 100 stays and one at exactly
  // + 50 is remade. A limit of 0 means that there is none, so any time other than the list's leads
  // to a new archive.
  const Case cases[] = {
      {"same time as the list", listTime, 0, false},
      {"newer than the limit", listTime + 100, listTime + 50, false},
      {"not newer than the limit", listTime + 50, listTime + 50, true},
      {"other time without limit", listTime - 100, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The console is checked for being empty or for how it begins, so the text of the round before
    // has to go first.
    run.clear();
    dir.write("arc/NODELIST.ZIP", "old archive");
    setMTime(archive, c.archiveTime);
    // Day -1 asks for the fixed name: the extension is ZIP instead of a letter and two digits.
    valueOf(packGeneration(pattern, dir.file("nl/NODELIST.123"), -1, zip, "", "", std::nullopt, c.limit));
    if (c.remade) {
      // rfind with position 0 tests for a prefix: the old archive's removal must be reported
      // before anything the archiver prints.
      EXPECT_EQ(run.console().rfind("Erased \"" + archive + "\"\n", 0), 0u);
      EXPECT_EQ(fileTime(archive), listTime);
      ScratchDir out;
      valueOf(unpackArchive(archivers, archive, out.file("NODELIST.???"), "", ""));
      EXPECT_EQ(out.read("NODELIST.123"), dir.read("nl/NODELIST.123"));
    } else {
      EXPECT_EQ(run.console(), "");
      EXPECT_EQ(dir.read("arc/NODELIST.ZIP"), "old archive");
    }
  }
}

TEST_F(PackGeneration, FailingArchiverIsReportedAndPackingGoesOn) {
  SKIP_WITHOUT("zip");
  ArchiverList list = archivers;
  // BROKEN goes to the front of both the list and the methods, so its failure comes before ZIP has
  // had its turn. It exits with 2 and makes no file, hence the second message: there is no
  // NODELIST.B23 whose time could be set.
  list.insert(list.begin(), makeArchiver("BROKEN", "BRK", 0, {1}, "exit 2", "exit 2"));
  std::vector<PackMethod> methods = {{list[0].get(), 'B'}, {archiverNamed(list, "ZIP"), 'Z'}};
  valueOf(packGeneration(dir.file("arc/NODELIST.???"), dir.file("nl/NODELIST.123"), 123, methods, "", "",
                 std::string("day %d"), 0));
  EXPECT_NE(run.console().find("Exit Code 2\nError with BROKEN archiver\nError setting date and "
                               "time of \"" + dir.file("arc/NODELIST.B23") + "\"\n"),
            std::string::npos);
  EXPECT_EQ(fileTime(dir.file("arc/NODELIST.Z23")), listTime);
  // Only the archive that exists is described.
  EXPECT_EQ(dir.read("arc/files.bbs"), "NODELIST.Z23 day 123\r\n");
}

TEST_F(PackGeneration, BeforeHookCannotChangeThePackedTime) {
  SKIP_WITHOUT("zip");
  // $2 is the list's bare name and hooks run in its directory, so touch changes the time of the
  // list itself. For the checks to hold, the time must be taken before the command runs and put
  // back on the list afterwards.
  tools.write("retime", "#!/bin/sh\ntouch \"$2\"\n");
  ::chmod(tools.file("retime").c_str(), 0755);
  std::vector<PackMethod> zip = {{archiverNamed(archivers, "ZIP"), 'Z'}};
  valueOf(packGeneration(dir.file("arc/NODELIST.???"), dir.file("nl/NODELIST.123"), 123, zip,
                 tools.file("retime") + " %a %f", "", std::nullopt, 0));
  EXPECT_EQ(fileTime(dir.file("nl/NODELIST.123")), listTime);
  EXPECT_EQ(fileTime(dir.file("arc/NODELIST.Z23")), listTime);
}

// Another user of the archive directory plants a link under the archive's
// name after it was looked at, just before the archiver starts (here the
// before command does it): the archiver makes its archive in a directory
// of its own, and the archive replaces the link; nothing is written
// through it.
TEST_F(PackGeneration, ALinkPlantedAsTheArchiverStartsIsReplacedNotWrittenThrough) {
  dir.write("victim/kept.arc", "the victim's archive");
  tools.write("plant", "#!/bin/sh\nln -s '" + dir.file("victim/kept.arc") + "' \"$1\"\n");
  // Appending with >> would follow a link and add to the file behind it, and it would also keep
  // whatever the archive already held. The archive equals the list only if the script started from
  // a name that did not exist yet.
  tools.write("catarc", "#!/bin/sh\ncat \"$2\" >> \"$1\"\n");
  for (const char* tool : {"plant", "catarc"}) ::chmod(tools.file(tool).c_str(), 0755);
  ArchiverList list;
  list.push_back(makeArchiver("CAT", "CAT", 0, {';'}, tools.file("catarc") + " %a %f", ""));
  // The hook gets the archive's full path and plants its link there, while the archiver is started
  // with the bare name NODELIST.C23 in its own directory, as the console line below shows.
  valueOf(packGeneration(dir.file("arc/NODELIST.???"), dir.file("nl/NODELIST.123"), 123, {{list[0].get(), 'C'}},
                 tools.file("plant") + " %a %f", "", std::nullopt, 0));
  EXPECT_EQ(dir.read("victim/kept.arc"), "the victim's archive");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("arc/NODELIST.C23")));
  EXPECT_EQ(dir.read("arc/NODELIST.C23"), dir.read("nl/NODELIST.123"));
  EXPECT_EQ(fileTime(dir.file("arc/NODELIST.C23")), listTime);
  EXPECT_NE(run.console().find("Executing \"" + tools.file("catarc") + " NODELIST.C23 NODELIST.123\"\n"),
            std::string::npos)
      << run.console();
  // The directory the archiver worked in went with the copy of the list.
  EXPECT_EQ(dir.list("arc"), std::vector<std::string>{"NODELIST.C23"});
  for (const auto& e : std::filesystem::directory_iterator(dir.file("arc"))) {
    EXPECT_NE(e.path().filename().string().rfind(".krvn", 0), 0u) << e.path();
  }
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// An archiver that is a shell script, so that a test decides what lands in
// the directory it runs in.
class Quarantine : public ::testing::Test {
 protected:
  // The archive's content does not matter beyond its first two bytes, "HX", which match the
  // signature of the scripted archiver. The file in outside is what the links made by the scripts
  // point to, so a change to it would show that a link was followed.
  void SetUp() override {
    dir.write("outside/target", "precious");
    dir.write("arc/NODELIST.X23", "HX any archive");
    std::filesystem::create_directories(dir.file("nl"));
  }
  // The script is written under one fixed name, so a second call in the same test would replace
  // the script that the first list runs.
  ArchiverList archiverRunning(const std::string& script) {
    tools.write("extract.sh", "#!/bin/sh\n" + script);
    ::chmod(tools.file("extract.sh").c_str(), 0755);
    ArchiverList list;
    list.push_back(makeArchiver("HX", "X", 0, {'H', 'X'}, "", tools.file("extract.sh") + " %a %f"));
    return list;
  }
  // Without a check, every member that matches the pattern and is a plain file of its own may take
  // its place. The result is the archiver's exit code unless the unpacking itself could not be
  // completed.
  int extract(const ArchiverList& list, const MemberCheck& check = {}) {
    return valueOf(extractInto(list, dir.file("arc/NODELIST.X23"), dir.file("nl"), "NODELIST.???", check));
  }
  // No quarantine is left anywhere.
  bool quarantineLeft() const {
    // True as soon as a name beginning with ".krvn" turns up, at any depth of the scratch
    // directory and not just in nl.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind(".krvn", 0) == 0) return true;
    }
    return false;
  }

  CapturedRun run;
  ScratchDir dir;
  ScratchDir tools;
};

TEST_F(Quarantine, OnlyPlainRequestedFilesOfTheirOwnAreMovedIntoPlace) {
  const std::string outside = dir.file("outside/target");
  // Exit code 99 would show that the script was not started inside a private directory below nl.
  // Both names of the file "shared" have a link count of 2, so both are refused although neither
  // leads outside. The backslash is an ordinary character here, so 'x\NODELIST.127' is one name
  // that does not match the pattern, not a path to a list.
  ArchiverList list = archiverRunning(
      "case \"$(pwd)\" in */nl/.krvn*) ;; *) exit 99 ;; esac\n"
      "printf 'the list' > NODELIST.123\n"
      "printf 'readme' > README.TXT\n"
      "ln -s '" + outside + "' 'NODELIST.$$$'\n"
      "ln -s '" + outside + "' README.LNK\n"
      "printf 'x' > shared && ln shared NODELIST.124\n"
      "ln '" + outside + "' NODELIST.128\n"
      "mkdir NODELIST.125 && printf 'deep' > NODELIST.125/NODELIST.122\n"
      "mkfifo NODELIST.126\n"
      "printf 'dos path' > 'x\\NODELIST.127'\n");
  // Refused members are reported but do not turn the archiver's success into a failure.
  EXPECT_EQ(extract(list), 0);
  EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"NODELIST.123"});
  EXPECT_EQ(dir.read("nl/NODELIST.123"), "the list");
  EXPECT_EQ(dir.read("outside/target"), "precious");
  EXPECT_FALSE(quarantineLeft());
  const std::string archive = dir.file("arc/NODELIST.X23");
  auto line = [&](const std::string& what, const std::string& member) {
    return "Error: " + what + " \"" + member + "\" in \"" + archive + "\" not unpacked\n";
  };
  // One line each, in the order of their names.
  EXPECT_NE(run.console().find(line("symbolic link", "NODELIST.$$$") +
                               line("hard link", "NODELIST.124") +
                               line("directory", "NODELIST.125") +
                               line("special file", "NODELIST.126") +
                               line("hard link", "NODELIST.128") +
                               line("symbolic link", "README.LNK") + line("hard link", "shared")),
            std::string::npos)
      << run.console();
  // A plain file that was not asked for is dropped without a word, unlike the links, the directory
  // and the fifo.
  EXPECT_EQ(run.console().find("README.TXT"), std::string::npos);
  EXPECT_EQ(run.console().find("NODELIST.127"), std::string::npos);
}

TEST_F(Quarantine, AFailedArchiverMovesNothing) {
  dir.write("nl/NODELIST.123", "current");
  // One member would overwrite the current list and the other would add a newer generation.
  // Neither may happen, since after exit code 2 both could be cut short.
  ArchiverList list = archiverRunning("printf 'cut' > NODELIST.123\nprintf 'cut' > NODELIST.130\nexit 2\n");
  EXPECT_EQ(extract(list), 2);
  EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"NODELIST.123"});
  EXPECT_EQ(dir.read("nl/NODELIST.123"), "current");
  EXPECT_NE(run.console().find("Error: unpacking \"" + dir.file("arc/NODELIST.X23") +
                               "\" failed, files left as they were\n"),
            std::string::npos);
  EXPECT_FALSE(quarantineLeft());
}

// The check sees each member under the name it would take: an existing
// file of another letter case keeps its spelling. It reads the member
// through a name that reaches the quarantine itself. A member it refuses
// stays behind.
TEST_F(Quarantine, TheCheckDecidesWhatTakesItsPlace) {
  dir.write("nl/nodelist.123", "current");
  ArchiverList list = archiverRunning("printf 'new 123' > NODELIST.123\nprintf 'new 130' > NODELIST.130\n");
  std::vector<std::string> asked, read;
  EXPECT_EQ(extract(list,
                    [&](const std::string& unpacked, const std::string& destination) {
                      asked.push_back(destination);
                      read.push_back(readFile(unpacked));
                      // Accepts just the member that replaces the existing file. NODELIST.130 is
                      // refused, and the result is still 0.
                      return fileNamePart(destination) == "nodelist.123";
                    }),
            0);
  EXPECT_EQ(read, (std::vector<std::string>{"new 123", "new 130"}));
  // NODELIST.123 is announced as nodelist.123, the spelling already on disk, while NODELIST.130
  // has no file to match and keeps its own.
  EXPECT_EQ(asked, (std::vector<std::string>{dir.file("nl/nodelist.123"), dir.file("nl/NODELIST.130")}));
  EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"nodelist.123"});
  EXPECT_EQ(dir.read("nl/nodelist.123"), "new 123");
  EXPECT_FALSE(quarantineLeft());
}

// A break reaches the archiver as well: nothing it left is moved, the run
// ends with 11, and the quarantine goes all the same; so it does when a
// member cannot be moved.
TEST_F(Quarantine, IsRemovedAfterABreakAndAFailedMove) {
  ArchiverList list = archiverRunning("printf 'list' > NODELIST.123\n");
  struct Breaking : PlatformWrapper {
    Breaking() : PlatformWrapper(posixPlatform()) {}
    ProcessResult spawn(const std::vector<std::string>& argv) override {
      // The archiver runs to its end before the break is set, so its file does exist and the break
      // alone keeps it from being moved.
      ProcessResult result = PlatformWrapper::spawn(argv);
      runState().userBreak = true;
      return result;
    }
  } breaking;
  {
    ScopedPlatform scoped(breaking);
    // The call does not return normally after a break: it ends the run, and endsRunWith gives the
    // code it ended with.
    EXPECT_EQ(endsRunWith([&] { extract(list); }), kUserBreak);
  }
  EXPECT_TRUE(dir.list("nl").empty());
  EXPECT_FALSE(quarantineLeft());

  // The flag belongs to the run state and outlives the block above; left set, it would end the
  // second half as well.
  runState().userBreak = false;
  FaultPlatform fault;
  // The first rename fails, which is the one that would put NODELIST.123 in place. This is
  // reported on the console, yet the result stays the archiver's 0.
  fault.failRenameAt = 1;
  ScopedPlatform scoped(fault);
  EXPECT_EQ(extract(list), 0);
  EXPECT_TRUE(dir.list("nl").empty());
  EXPECT_NE(run.console().find("Cannot rename \""), std::string::npos);
  EXPECT_FALSE(quarantineLeft());
}

// Another user of the list directory moves the quarantine away while the
// archiver runs and puts a link to a directory of its victim under its
// name: the members are not looked for there, nothing is moved, and what
// the archiver left goes with the directory it was made in.
TEST_F(Quarantine, OneReplacedWhileTheArchiverRunsGivesNothing) {
  // The name matches the pattern, so it would be moved into nl if the members were looked up
  // through the planted link.
  dir.write("victim/NODELIST.124", "the victim's own");
  ArchiverList list = archiverRunning(
      "printf 'the list' > NODELIST.123\n"
      "q=$(pwd -P)\n"
      "mv \"$q\" \"$q.away\" && ln -s '" + dir.file("victim") + "' \"$q\"\n");
  // The script itself ends with 0; the error code comes from finding another directory under the
  // name afterwards.
  EXPECT_EQ(extract(list), kCannotOpenArchive);
  EXPECT_TRUE(dir.list("nl").empty());
  EXPECT_EQ(dir.list("victim"), std::vector<std::string>{"NODELIST.124"});
  EXPECT_EQ(dir.read("victim/NODELIST.124"), "the victim's own");
  EXPECT_NE(run.console().find("\" was replaced while \"" + dir.file("arc/NODELIST.X23") +
                               "\" was unpacked, files left as they were\n"),
            std::string::npos)
      << run.console();
  // The directory moved aside may remain under its new name, but it must have been emptied. Links
  // are left out, or the check would look into the victim's directory through the planted one.
  for (const auto& e : std::filesystem::directory_iterator(dir.file("nl"))) {
    if (e.is_directory() && !e.is_symlink()) {
      EXPECT_TRUE(std::filesystem::is_empty(e.path())) << e.path();
    }
  }
}

// A member name with control characters matches "?" of the pattern, but
// names no generation: it is reported and never moved into the directory.
TEST_F(Quarantine, MemberNamesWithControlCharactersAreNeverMoved) {
  ArchiverList list = archiverRunning(
      "printf 'the list' > NODELIST.123\n"
      "printf 'x' > \"$(printf 'NODELIST.1\\n3')\"\n"
      "printf 'x' > \"$(printf 'NODELIST.\\03312')\"\n");
  EXPECT_EQ(extract(list), 0);
  EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"NODELIST.123"});
  const std::string archive = dir.file("arc/NODELIST.X23");
  for (const char* shown : {"NODELIST.1?3", "NODELIST.?12"}) {
    EXPECT_NE(run.console().find(std::string("Error: file \"") + shown + "\" in \"" + archive +
                                 "\" not unpacked, its name holds control characters\n"),
              std::string::npos)
        << run.console();
  }
  EXPECT_FALSE(quarantineLeft());
}

// A run killed while it unpacked left its quarantine: the next one made in
// the same place removes it, and says so.
TEST_F(Quarantine, TheLeftoverOfAKilledRunIsRemoved) {
  // The leftover holds a member that would match the pattern and be the newer list. It must go
  // with its directory and not be moved into place, so NODELIST.123 alone is expected below.
  dir.write("nl/.krvnKiLLed/NODELIST.130", "unpacked by a run that was killed");
  ArchiverList list = archiverRunning("printf 'the list' > NODELIST.123\n");
  EXPECT_EQ(extract(list), 0);
  EXPECT_NE(run.console().find("Removed leftover \"" + dir.file("nl/.krvnKiLLed") + "\"\n"),
            std::string::npos)
      << run.console();
  EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"NODELIST.123"});
  EXPECT_FALSE(quarantineLeft());
}

}  // namespace
}  // namespace korvane::test
