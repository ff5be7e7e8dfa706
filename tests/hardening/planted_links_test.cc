// Other users of the machine can write into a shared temporary directory,
// and a careless setup lets them write beside the database too. They plant
// symbolic links under every name a compilation writes: links to files of
// their victim, and links to names that do not exist yet (a write through
// one would create the file). The real program compiles through all of
// them: nothing outside its own files changes, and the database is the one
// a clean directory gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "hardening/hardening_support.h"
#include "support/binary_runner.h"

namespace korvane::test {
namespace {

// Every fixed name of a file-mode compilation in the temporary directory,
// the sort runs and index levels of a list of 6,000 systems included.
const char* const kTemporaryNames[] = {
    "NodexNdx.$$$", "SysOpLst.$$$", "NODEXNDX.$$1", "SYSOPNDX.$$$", "SORT0000.$$$",
    "SORT0001.$$$", "SORT0004.$$$", "SORT1000.$$$", "NDXTMP00.$$$", "NDXTMP01.$$$"};
// The work names beside the database under killafter.
const char* const kWorkNames[] = {"NODEX.DA$", "NODEX.ND$", "SYSOP.ND$", "USERS.LS$"};

std::string configFor(bool fileMode) {
  return std::string("tmppath shared\nkillafter\n") + (fileMode ? "FileMode\n" : "") +
         "dial\n  -  /\nend\n"
         "Version7 db NODEX SYSOP\n"
         "  FidoUserLst db/USERS.LST\n"
         "  SysOpLst\n"
         "  NodeList nl/NODELIST.???\n";
}

void setUpTree(const ScratchDir& dir, bool fileMode, const std::string& list) {
  dir.write("KORVANE.CFG", configFor(fileMode));
  dir.write("nl/NODELIST.122", list);
  fs::create_directories(dir.file("shared"));
  fs::create_directories(dir.file("db"));
}

class PlantedLinks : public ::testing::TestWithParam<bool> {};

TEST_P(PlantedLinks, NothingIsWrittenThroughThemAndTheCompilationSucceeds) {
  const bool fileMode = GetParam();
  // More systems than one sort buffer holds: sort runs and two index levels.
  const std::string list = syntheticList(122, 60, 100);
  ScratchDir clean;
  setUpTree(clean, fileMode, list);
  BinaryRun reference = runKorvaneBinary(clean.path(), {});
  ASSERT_EQ(reference.status, 0) << reference.out;
  const Tree expected = readTree(clean.file("db"));

  ScratchDir dir;
  setUpTree(dir, fileMode, list);
  dir.write("victim/precious.txt", "the victim's own file\n");
  int n = 0;
  auto plant = [&](const std::string& where, const char* name) {
    // Every other link points at a name that does not exist yet.
    const std::string target = n % 2 == 0 ? dir.file("victim/precious.txt")
                                          : dir.file("victim/created-" + std::to_string(n));
    fs::create_symlink(target, dir.file(where + "/" + name));
    ++n;
  };
  for (const char* name : kTemporaryNames) plant("shared", name);
  for (const char* name : kWorkNames) plant("db", name);
  const Tree victim = readTree(dir.file("victim"));

  BinaryRun run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(readTree(dir.file("victim")) == victim) << "a file outside was changed or made";
  EXPECT_EQ(dir.read("victim/precious.txt"), "the victim's own file\n");
  EXPECT_TRUE(readTree(dir.file("db")) == expected) << "the database differs from a clean run's";
  // Beside the database the links gave way to the new files; those in the
  // shared directory were never the run's names.
  std::set<std::string> dbNames = entriesOf(dir.file("db"));
  EXPECT_EQ(dbNames, (std::set<std::string>{"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX", "USERS.LST"}));
  std::set<std::string> planted(std::begin(kTemporaryNames), std::end(kTemporaryNames));
  EXPECT_EQ(entriesOf(dir.file("shared")), planted);
  for (const std::string& name : planted) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.file("shared/" + name)))) << name;
  }
  // Mailers of other users read the database.
  for (const std::string& name : dbNames) {
    struct stat st;
    ASSERT_EQ(::stat(dir.file("db/" + name).c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
  }
}

// Without killafter the database is written in place, under its own
// names: links there give way to the files as well. A file the run appends
// to (the status log, a listing) is refused, with the reason, rather than
// written through.
TEST(PlantedLinksInPlace, GiveWayToTheDatabaseAndStopAppends) {
  const std::string list = syntheticList(122, 3, 20);
  auto setUp = [&](const ScratchDir& dir, const std::string& head, const std::string& block) {
    dir.write("KORVANE.CFG", head +
                                 "dial\n  -  /\nend\n"
                                 "Version7 db NODEX SYSOP\n  FidoUserLst db/USERS.LST\n  SysOpLst\n" +
                                 block + "  NodeList nl/NODELIST.???\n");
    dir.write("nl/NODELIST.122", list);
    fs::create_directories(dir.file("db"));
  };
  ScratchDir clean;
  setUp(clean, "", "");
  ASSERT_EQ(runKorvaneBinary(clean.path(), {}).status, 0);
  const Tree expected = readTree(clean.file("db"));

  ScratchDir dir;
  setUp(dir, "", "");
  dir.write("victim/precious.txt", "the victim's own file\n");
  const char* const names[] = {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX", "USERS.LST"};
  for (const char* name : names) {
    fs::create_symlink(dir.file("victim/precious.txt"), dir.file(std::string("db/") + name));
  }
  BinaryRun run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.read("victim/precious.txt"), "the victim's own file\n");
  EXPECT_TRUE(readTree(dir.file("db")) == expected) << "the database differs from a clean run's";
  for (const char* name : names) {
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.file(std::string("db/") + name)))) << name;
  }

  struct Append {
    const char* head;   // a global line
    const char* block;  // a line of the Version7 block
    const char* file;
    const char* before;  // the message around the path
    const char* after;
  };
  const Append appends[] = {
      {"statuslog korvane.log\n", "", "korvane.log", "\nError opening \"", "\" ! ("},
      {"", "  FidoTxt FIDO.TXT\n", "FIDO.TXT", "Cannot open \"", "\" ("},
  };
  for (const Append& a : appends) {
    SCOPED_TRACE(a.file);
    ScratchDir linked;
    setUp(linked, a.head, a.block);
    linked.write("victim/precious.txt", "the victim's own file\n");
    fs::create_symlink(linked.file("victim/precious.txt"), linked.file(a.file));
    BinaryRun refused = runKorvaneBinary(linked.path(), {});
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_NE(refused.out.find(a.before + linked.file(a.file) + a.after +
                               "a symbolic link stands under the name)"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(linked.read("victim/precious.txt"), "the victim's own file\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PlantedLinks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FileMode" : "MemoryMode"; });

}  // namespace
}  // namespace korvane::test
