// What "cmake --install" puts on a system, installed into a DESTDIR in a
// scratch directory: the two programs, the manual page, the README and the
// example setups, each where a Debian system keeps them; the installed
// programs work and the installed default example runs. The manual page
// reads without warnings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "e2e/e2e_setup.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kSource = KORVANE_SOURCE_DIR;

// The build tree holds the programs at its top.
std::string buildDir() { return fs::path(KORVANE_BINARY).parent_path().string(); }

// The cmake that configured the build tree.
std::string cmakeCommand() {
  std::ifstream cache(buildDir() + "/CMakeCache.txt");
  const std::string key = "CMAKE_COMMAND:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return "cmake";
}

// Every regular file below a directory with its contents, by relative path.
std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = readFile(e.path().string());
  }
  return files;
}

bool executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH) != 0;
}

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    destdir = new ScratchDir;
    const std::string command = "DESTDIR=" + shellWord(destdir->path()) + " " +
                                shellWord(cmakeCommand()) + " --install " + shellWord(buildDir()) +
                                " --prefix /usr 2>&1";
    installLog = new std::string(commandOutput(command + "; echo \"exit $?\""));
  }
  static void TearDownTestSuite() {
    delete destdir;
    delete installLog;
  }
  static std::string installed(const std::string& rel) { return destdir->file("usr/" + rel); }

  static ScratchDir* destdir;
  static std::string* installLog;
};

ScratchDir* Install::destdir = nullptr;
std::string* Install::installLog = nullptr;

TEST_F(Install, PutsEveryFileInItsPlace) {
  ASSERT_NE(installLog->find("exit 0\n"), std::string::npos) << *installLog;
  EXPECT_TRUE(executable(installed("bin/korvane")));
  EXPECT_TRUE(executable(installed("bin/korvane16")));
  EXPECT_TRUE(readFile(installed("share/man/man1/korvane.1")) == readFile(kSource + "/doc/korvane.1"));
  EXPECT_EQ(readFile(installed("share/man/man1/korvane16.1")), ".so man1/korvane.1\n");
  EXPECT_TRUE(readFile(installed("share/doc/korvane/README.md")) == readFile(kSource + "/README.md"));
  // The examples exactly as in the source tree, nothing missing, nothing more.
  auto examples = treeOf(installed("share/doc/korvane/examples"));
  EXPECT_TRUE(examples == treeOf(kSource + "/examples"));
  for (const char* file : {"KORVANE.CFG", "archivers.cfg", "nodelist/SAMPLE.005", "point/KORVANE.CFG",
                           "point/archivers.cfg", "point/README.txt", "hub/KORVANE.CFG",
                           "hub/README.txt", "nocompile/KORVANE.CFG", "nocompile/README.txt"}) {
    EXPECT_EQ(examples.count(file), 1u) << file;
  }
  // Nothing outside the prefix.
  for (const auto& e : fs::directory_iterator(destdir->path())) {
    EXPECT_EQ(e.path().filename(), "usr");
  }
}

TEST_F(Install, TheInstalledProgramsRunTheInstalledExample) {
  ASSERT_NE(installLog->find("exit 0\n"), std::string::npos) << *installLog;
  ScratchDir work;
  BinaryRun help = runKorvaneBinary(work.path(), {"-h"}, {.binary = installed("bin/korvane")});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-t             Toggle mode: Memory <-> File\n"), std::string::npos);
  BinaryRun help16 = runKorvaneBinary(work.path(), {"-?"}, {.binary = installed("bin/korvane16")});
  EXPECT_EQ(help16.status, 0);
  EXPECT_NE(help16.err.find("Korvane ver. 1.31 DOS 16"), std::string::npos);
  EXPECT_EQ(help16.out.find("Toggle"), std::string::npos);

  fs::copy(installed("share/doc/korvane/examples"), work.path(), fs::copy_options::recursive);
  BinaryRun example = runKorvaneBinary(work.path(), {"-cKORVANE.CFG"}, {.binary = installed("bin/korvane")});
  EXPECT_EQ(example.status, 0) << example.out;
  EXPECT_TRUE(work.exists("db/NODEX.DAT"));
  EXPECT_TRUE(work.exists("db/NODEX.NDX"));
}

TEST(ManualPage, ReadsWithoutWarnings) {
  if (!haveProgram("groff")) GTEST_SKIP() << "groff is needed";
  const std::string page = shellWord(kSource + "/doc/korvane.1");
  // groff prints its warnings on the standard error stream; -z drops the page.
  EXPECT_EQ(commandOutput("groff -man -ww -z " + page + " 2>&1"), "");
  std::string text = commandOutput("MANWIDTH=80 LC_ALL=C groff -man -Tascii -P-cbou " + page + " 2>&1");
  for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "CONFIGURATION FILE",
                              "ARCHIVER DEFINITIONS FILE", "FILES", "EXIT STATUS", "EXAMPLES"}) {
    EXPECT_NE(text.find("\n" + std::string(section) + "\n"), std::string::npos) << section;
  }
}

}  // namespace
}  // namespace korvane::test
