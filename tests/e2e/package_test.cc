// The Debian package as "cpack -G DEB" makes it from this build tree: its
// control fields and contents, lintian's verdict, and, as root, a real
// "dpkg -i", a run of the installed program on the installed examples and
// a purge that leaves nothing of the package behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/debian_layout.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// Takes the directory of the program under test as the build tree, so CMakeCache.txt and
// CPackConfig.cmake have to lie beside that binary.
std::string buildDir() { return fs::path(KORVANE_BINARY).parent_path().string(); }

// The cpack beside the cmake that configured the build tree.
std::string cpackCommand() {
  // A cache that cannot be opened is no error: the loop reads nothing and the bare name is left
  // for the shell to find in PATH.
  std::ifstream cache(buildDir() + "/CMakeCache.txt");
  const std::string key = "CMAKE_COMMAND:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    // rfind from position 0 can match only at the start of the line. A value of /usr/bin/cmake
    // gives /usr/bin/cpack.
    if (line.rfind(key, 0) == 0) return (fs::path(line.substr(key.size())).parent_path() / "cpack").string();
  }
  return "cpack";
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Builds the package once for the whole suite and shares it through static pointers. The tests
// only read the .deb, so they can run in any order; the last one also changes the system and
// restores it.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning early leaves the pointers null, which SetUp takes as the sign to skip each test.
    if (!haveProgram("dpkg-deb") || !haveProgram("dpkg-shlibdeps")) return;
    out = new ScratchDir;
    // The exit status is not looked at: SetUp judges by whether the package exists and prints this
    // log if it does not.
    log = new std::string(commandOutput(shellWord(cpackCommand()) + " -G DEB --config " +
                                        shellWord(buildDir() + "/CPackConfig.cmake") + " -B " +
                                        shellWord(out->path()) + " 2>&1"));
    // On amd64 this gives korvane_1.31_amd64.deb. tr drops the newline that would otherwise end up
    // inside the file name. The version is repeated in the Version check below, so both change
    // together.
    deb = new std::string(out->file("korvane_1.31_" +
                                    commandOutput("dpkg --print-architecture | tr -d '\\n'") + ".deb"));
  }
  static void TearDownTestSuite() {
    delete out;
    delete log;
    delete deb;
  }
  void SetUp() override {
    // Has to come before *deb is dereferenced. A skip or a fatal failure here keeps the test body
    // from running.
    if (!out) GTEST_SKIP() << "dpkg-deb and dpkg-shlibdeps are needed";
    ASSERT_TRUE(fs::exists(*deb)) << *log;
  }
  // The name reaches the shell unquoted, so pass plain field names only.
  static std::string field(const char* name) {
    return commandOutput("dpkg-deb -f " + shellWord(*deb) + " " + name + " | tr -d '\\n'");
  }
  // The paths of the package, without the leading ".", directories ending in "/".
  static std::vector<std::string> contents() {
    std::vector<std::string> paths;
    for (const std::string& line : linesOf(commandOutput("dpkg-deb -c " + shellWord(*deb)))) {
      // A line ends like "10:00 ./usr/bin/korvane"; skipping the blank and the dot leaves
      // "/usr/bin/korvane". The root entry "./" has nothing after it and is dropped.
      std::size_t at = line.find(" ./");
      if (at != std::string::npos && line.size() > at + 3) paths.push_back(line.substr(at + 2));
    }
    return paths;
  }

  static ScratchDir* out;
  static std::string* log;
  static std::string* deb;
};

ScratchDir* Package::out = nullptr;
std::string* Package::log = nullptr;
std::string* Package::deb = nullptr;

TEST_F(Package, ControlFieldsAndContents) {
  EXPECT_EQ(field("Package"), "korvane");
  EXPECT_EQ(field("Version"), "1.31");
  // The minimum version varies with the build machine, so the match stops before it.
  EXPECT_NE(field("Depends").find("libc6 (>="), std::string::npos);  // from the shared libraries
  EXPECT_EQ(field("Recommends"), "zip, unzip");
  EXPECT_EQ(field("Suggests"), "arj, lhasa, p7zip-full");
  EXPECT_EQ(commandOutput("dpkg-deb -I " + shellWord(*deb) + " conffiles"),
            "/etc/korvane/archivers.cfg\n/etc/korvane/korvane.cfg\n/etc/logrotate.d/korvane\n");
  std::vector<std::string> paths = contents();
  for (const char* path : {"/usr/bin/korvane", "/usr/bin/korvane16", "/usr/share/man/man1/korvane.1.gz",
                           "/usr/share/man/man1/korvane16.1.gz", "/usr/share/doc/korvane/copyright",
                           "/usr/share/doc/korvane/changelog.gz", "/usr/share/doc/korvane/README.md",
                           "/usr/share/doc/korvane/examples/debian/korvane.cron",
                           "/lib/systemd/system/korvane.service", "/lib/systemd/system/korvane.timer",
                           "/lib/systemd/system/korvane.path", "/etc/logrotate.d/korvane",
                           "/etc/korvane/korvane.cfg"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
  }
  for (const std::string& path : paths) {
    // "/lib/" is allowed only as the parent of the systemd directory; a path such as "/var/lib/"
    // fails.
    EXPECT_TRUE(path.rfind("/usr/", 0) == 0 || path.rfind("/etc/", 0) == 0 ||
                path.rfind("/lib/systemd/", 0) == 0 || path == "/lib/")
        << path;
  }
}

TEST_F(Package, LintianFindsNoError) {
  if (!haveProgram("lintian")) GTEST_SKIP() << "lintian is needed";
  // Limit 0 lifts the cap on repeated tags, so every occurrence is reported. Warnings, which start
  // with "W: ", pass.
  const std::string report = commandOutput("lintian --tag-display-limit 0 " + shellWord(*deb) + " 2>&1");
  for (const std::string& line : linesOf(report)) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
}

// Installs the package into this system and purges it again: root only,
// and only where no Korvane package is installed already.
TEST_F(Package, InstallsRunsAndPurgesWithoutATrace) {
  if (::geteuid() != 0 || !haveProgram("dpkg")) GTEST_SKIP() << "root and dpkg are needed";
  // The single quotes keep the shell from expanding ${Status}, which is meant for dpkg-query.
  if (commandOutput("dpkg-query -W -f '${Status}' korvane 2>/dev/null").find("installed") !=
      std::string::npos) {
    GTEST_SKIP() << "a korvane package is installed on this system already";
  }
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  const std::vector<std::string> paths = contents();
  // Purges on every way out, including a failed ASSERT, which returns early. It must stay below
  // the skips, or it would remove a package the user had installed, and above the install, so that
  // a half-finished one is cleaned up too.
  struct Purge {
    ~Purge() { commandOutput("dpkg --purge korvane >/dev/null 2>&1"); }
  } purge;
  // The echo carries dpkg's exit status out as text, behind its messages.
  const std::string installLog = commandOutput("dpkg -i " + shellWord(*deb) + " 2>&1; echo \"exit $?\"");
  ASSERT_NE(installLog.find("exit 0\n"), std::string::npos) << installLog;

  // The installed program on the installed default example...
  ScratchDir work;
  // The run writes its database below the working directory, so it gets a copy and the installed
  // examples stay as dpkg unpacked them.
  fs::copy("/usr/share/doc/korvane/examples", work.path(), fs::copy_options::recursive);
  BinaryRun example = runKorvaneBinary(work.path(), {"-cKORVANE.CFG"}, {.binary = "/usr/bin/korvane"});
  EXPECT_EQ(example.status, 0) << example.out;
  EXPECT_TRUE(work.exists("db/NODEX.NDX"));
  // ... and on the installed configuration of the Debian layout, moved into
  // a scratch directory.
  ScratchDir root;
  makeLayout(root.path(), readFile("/etc/korvane/korvane.cfg"), readFile("/etc/korvane/archivers.cfg"));
  BinaryOptions pinned = pinnedAt("2026-01-06 06:00:00");
  pinned.binary = "/usr/bin/korvane";
  BinaryRun layout =
      runKorvaneBinary(root.path(), {"-c" + root.file("etc/korvane/korvane.cfg")}, pinned);
  EXPECT_EQ(layout.status, 0) << layout.out;
  EXPECT_TRUE(root.exists("var/lib/korvane/korvane.Dat"));
  EXPECT_TRUE(root.exists("var/spool/ftn/nodelist/NODEX.NDX"));
  EXPECT_NE(commandOutput("man -w korvane 2>&1"), "");

  // Purged explicitly because the guard discards its output and status; the guard's later purge
  // then finds nothing to do.
  const std::string purgeLog = commandOutput("dpkg --purge korvane 2>&1; echo \"exit $?\"");
  ASSERT_NE(purgeLog.find("exit 0\n"), std::string::npos) << purgeLog;
  EXPECT_EQ(commandOutput("dpkg-query -W -f '${Status}' korvane 2>/dev/null"), "");
  for (const std::string& path : paths) {
    // Directories such as /usr/ are shared with the rest of the system and stay, so only files are
    // checked here.
    if (path.back() != '/') {
      EXPECT_FALSE(fs::exists(path)) << path;
    }
  }
  // The package's own directories are checked by name. Those under /var are not in its contents,
  // as the first test makes sure, so the loop above cannot cover them.
  for (const char* directory : {"/etc/korvane", "/usr/share/doc/korvane", "/var/lib/korvane",
                                "/var/log/korvane"}) {
    EXPECT_FALSE(fs::exists(directory)) << directory;
  }
}

}  // namespace
}  // namespace korvane::test
