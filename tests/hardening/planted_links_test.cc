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

INSTANTIATE_TEST_SUITE_P(Modes, PlantedLinks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FileMode" : "MemoryMode"; });

}  // namespace
}  // namespace korvane::test
