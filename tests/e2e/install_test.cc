// What "cmake --install" puts on a system, installed into a DESTDIR in a
// scratch directory: the two programs, the manual pages, the README and the
// example setups, the systemd units, the logrotate file and the
// configuration of the Debian layout, each where a Debian system keeps
// them; the installed programs work and the installed default example runs;
// the units pass systemd-analyze. Under another prefix the manual page and
// the units name the paths below it. The manual page reads without warnings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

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

// "cmake --install" of the build tree into a DESTDIR; the log ends with
// "exit <status>".
std::string installInto(const std::string& destdir, const std::string& prefix) {
  const std::string command = "DESTDIR=" + shellWord(destdir) + " " + shellWord(cmakeCommand()) +
                              " --install " + shellWord(buildDir()) + " --prefix " +
                              shellWord(prefix) + " 2>&1";
  return commandOutput(command + "; echo \"exit $?\"");
}

std::string gunzipped(const std::string& path) {
  if (!fs::exists(path)) ADD_FAILURE() << "no file " << path;
  return commandOutput("gzip -dc " + shellWord(path) + " 2>&1");
}

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    destdir = new ScratchDir;
    installLog = new std::string(installInto(destdir->path(), "/usr"));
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
  // Compressed as Debian wants them; under /usr the paths they name stay.
  EXPECT_TRUE(gunzipped(installed("share/man/man1/korvane.1.gz")) == readFile(kSource + "/doc/korvane.1"));
  EXPECT_EQ(gunzipped(installed("share/man/man1/korvane16.1.gz")), ".so man1/korvane.1\n");
  EXPECT_NE(gunzipped(installed("share/doc/korvane/changelog.gz")).find("korvane (1.31)"), std::string::npos);
  EXPECT_TRUE(fs::exists(installed("share/doc/korvane/copyright")));
  EXPECT_TRUE(executable(installed("bin/korvane-lookup")));
  EXPECT_TRUE(gunzipped(installed("share/man/man1/korvane-lookup.1.gz")) ==
              readFile(kSource + "/doc/korvane-lookup.1"));
  EXPECT_TRUE(readFile(installed("share/doc/korvane/README.md")) == readFile(kSource + "/README.md"));
  // The examples exactly as in the source tree, nothing missing, nothing more.
  auto examples = treeOf(installed("share/doc/korvane/examples"));
  EXPECT_TRUE(examples == treeOf(kSource + "/examples"));
  for (const char* file : {"KORVANE.CFG", "archivers.cfg", "nodelist/SAMPLE.005", "point/KORVANE.CFG",
                           "point/archivers.cfg", "point/README.txt", "hub/KORVANE.CFG",
                           "hub/README.txt", "nocompile/KORVANE.CFG", "nocompile/README.txt"}) {
    EXPECT_EQ(examples.count(file), 1u) << file;
  }
  // The system's own places of a /usr install, as they are in the source tree.
  for (const auto& [file, source] : std::map<std::string, std::string>{
           {"etc/korvane/korvane.cfg", "examples/debian/korvane.cfg"},
           {"etc/korvane/archivers.cfg", "examples/debian/archivers.cfg"},
           {"etc/logrotate.d/korvane", "dist/logrotate/korvane"},
           {"lib/systemd/system/korvane.service", "dist/systemd/korvane.service"},
           {"lib/systemd/system/korvane.timer", "dist/systemd/korvane.timer"},
           {"lib/systemd/system/korvane.path", "dist/systemd/korvane.path"}}) {
    EXPECT_TRUE(readFile(destdir->file(file)) == readFile(kSource + "/" + source)) << file;
  }
  // Nothing else outside the prefix.
  std::set<std::string> tops;
  for (const auto& e : fs::directory_iterator(destdir->path())) tops.insert(e.path().filename());
  EXPECT_EQ(tops, (std::set<std::string>{"etc", "lib", "usr"}));
}

// Below another prefix every path that the manual page, the units and the
// configuration name for the programs, the documentation and the
// configuration is the one below that prefix, and nothing lands outside it.
TEST(InstallElsewhere, NamesThePathsOfItsPrefix) {
  ScratchDir destdir;
  const std::string log = installInto(destdir.path(), "/opt/kv");
  ASSERT_NE(log.find("exit 0\n"), std::string::npos) << log;
  std::set<std::string> tops;
  for (const auto& e : fs::directory_iterator(destdir.path())) tops.insert(e.path().filename());
  EXPECT_EQ(tops, std::set<std::string>{"opt"});
  const std::string root = destdir.file("opt/kv/");
  const std::string page = gunzipped(root + "share/man/man1/korvane.1.gz");
  const std::string service = readFile(root + "lib/systemd/system/korvane.service");
  const std::string config = readFile(root + "etc/korvane/korvane.cfg");
  EXPECT_NE(page.find("/opt/kv/bin/korvane \\-q \\-c/opt/kv/etc/korvane/korvane.cfg"), std::string::npos);
  EXPECT_NE(page.find(".IR /opt/kv/share/doc/korvane/examples ."), std::string::npos);
  EXPECT_NE(service.find("\nExecStart=/opt/kv/bin/korvane -c/opt/kv/etc/korvane/korvane.cfg\n"), std::string::npos);
  EXPECT_NE(config.find("CompressCfg  /opt/kv/etc/korvane/archivers.cfg\n"), std::string::npos);
  for (const std::string& text : {page, service, config}) {
    EXPECT_EQ(text.find("/usr/bin/"), std::string::npos);
    EXPECT_EQ(text.find("/usr/share/doc"), std::string::npos);
    EXPECT_EQ(text.find(" /etc/korvane"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(root + "etc/logrotate.d/korvane"));
}

// The units as installed, with the program they start at hand, pass
// systemd-analyze verify without a word (it reads their manual page too).
TEST_F(Install, TheUnitsPassSystemdAnalyze) {
  if (!haveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is needed";
  ASSERT_NE(installLog->find("exit 0\n"), std::string::npos) << *installLog;
  ScratchDir units;
  for (const char* unit : {"korvane.service", "korvane.timer", "korvane.path"}) {
    std::string text = readFile(destdir->file(std::string("lib/systemd/system/") + unit));
    // The program of the service where this test can find it.
    const std::string program = "ExecStart=/usr/bin/korvane ";
    std::size_t at = text.find(program);
    if (at != std::string::npos) text.replace(at, program.size(), "ExecStart=" + installed("bin/korvane") + " ");
    units.write(unit, text);
  }
  const std::string command = "cd " + shellWord(units.path()) + " && MANPATH=" +
                              shellWord(installed("share/man")) +
                              " systemd-analyze verify korvane.service korvane.timer korvane.path 2>&1";
  EXPECT_EQ(commandOutput(command + "; echo \"exit $?\""), "exit 0\n");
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

// The program and its reader point at each other's page.
TEST(ManualPage, TheTwoPagesReferToEachOther) {
  if (!haveProgram("groff")) GTEST_SKIP() << "groff is needed";
  for (const auto& [page, other] : {std::pair{"korvane.1", "korvane-lookup(1)"},
                                    std::pair{"korvane-lookup.1", "korvane(1)"}}) {
    std::string text = commandOutput("MANWIDTH=80 LC_ALL=C groff -man -Tascii -P-cbou " +
                                     shellWord(kSource + "/doc/" + page) + " 2>&1");
    std::size_t seeAlso = text.find("\nSEE ALSO\n");
    ASSERT_NE(seeAlso, std::string::npos) << page;
    EXPECT_NE(text.find(other, seeAlso), std::string::npos) << page;
  }
}

}  // namespace
}  // namespace korvane::test
