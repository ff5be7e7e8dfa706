// The Debian package as "cpack -G DEB" makes it from this build tree: its
// control fields and contents, lintian's verdict, its maintainer scripts on
// a machine without the user ftn (in a mount namespace of their own), and,
// as root, a real "dpkg -i", a run of the installed program on the
// installed examples and a purge that leaves nothing of the package behind
// but the user ftn and the spool directories.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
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
  EXPECT_NE(field("Depends").find("libc6 (>="), std::string::npos);  // from the shared libraries
  EXPECT_EQ(field("Depends").rfind("adduser (>= 3.130), ", 0), 0u);  // for postinst
  EXPECT_EQ(commandOutput("dpkg-deb -I " + shellWord(*deb) + " postinst").rfind("#!/bin/sh\n", 0), 0u);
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
    EXPECT_TRUE(path.rfind("/usr/", 0) == 0 || path.rfind("/etc/", 0) == 0 ||
                path.rfind("/lib/systemd/", 0) == 0 || path == "/lib/")
        << path;
  }
  // The README's table of the package names every program and manual page in it.
  const std::string readme = readFile(std::string(KORVANE_SOURCE_DIR) + "/README.md");
  const std::size_t begin = readme.find("## Installing from the package");
  const std::string table = readme.substr(begin, readme.find("\n## ", begin + 1) - begin);
  for (const std::string& path : paths) {
    if (path.back() == '/') continue;
    if (path.rfind("/usr/bin/", 0) != 0 && path.rfind("/usr/share/man/", 0) != 0) continue;
    EXPECT_NE(table.find(fs::path(path).filename().string() + "`"), std::string::npos) << path;
  }
}

TEST_F(Package, LintianFindsNoErrorAndNoWarning) {
  if (!haveProgram("lintian")) GTEST_SKIP() << "lintian is needed";
  const std::string report = commandOutput("lintian --tag-display-limit 0 " + shellWord(*deb) + " 2>&1");
  for (const std::string& line : linesOf(report)) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
  }
}

// The fields of a line of the user or group database, split at ":".
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
  return fields;
}

// What postinst and postrm did in a machine of their own (below), one
// "key value" line each.
const char* const kMaintainerScripts = R"sh(
sb=$1
for place in etc:/etc spool:/var/spool lib:/var/lib log:/var/log; do
  mount --bind "$sb/${place%%:*}" "${place#*:}" || exit 1
done
export DPKG_MAINTSCRIPT_PACKAGE=korvane
sh "$sb/ctl/postinst" configure >/dev/null 2>&1; echo "postinst $?"
echo "passwd $(getent passwd ftn)"
echo "group $(getent group ftn)"
for d in /var/spool/ftn /var/spool/ftn/inb /var/spool/ftn/nodelist /var/lib/korvane /var/log/korvane; do
  stat -c "dir %n %U:%G %a" "$d"
done
sh "$sb/ctl/postinst" configure >/dev/null 2>&1; echo "again $?"
sh "$sb/ctl/postrm" purge >/dev/null 2>&1; echo "purge $?"
echo "kept $(getent passwd ftn | cut -d: -f1)"
for d in /var/lib/korvane /var/log/korvane /var/spool/ftn/nodelist; do
  if [ -e "$d" ]; then echo "left $d"; fi
done
)sh";

// postinst makes the user and group ftn as binkd's package does, where
// they are missing, and the directories the configuration names, owned by
// ftn; a directory that is there stays as it is; purging keeps the user.
// The scripts run in a mount namespace of their own, in which /etc is a
// copy of this system's with the user database changed and /var/spool,
// /var/lib and /var/log are scratch directories: nothing of this system
// changes, and binkd's ftn, where it exists, is out of the way.
TEST_F(Package, PostinstMakesTheUserAndItsDirectoriesWhereMissing) {
  if (::geteuid() != 0 || !haveProgram("unshare") || !haveProgram("adduser")) {
    GTEST_SKIP() << "root, unshare and adduser are needed";
  }
  if (commandOutput("unshare -m true 2>/dev/null && echo yes") != "yes\n") {
    GTEST_SKIP() << "no mount namespace can be made here";
  }
  struct Case {
    bool taken;         // uid and gid 64000 belong to another user already
    const char* uid;    // ftn's, "" for any but 64000
  } cases[] = {{false, "64000"}, {true, ""}};
  for (const Case& k : cases) {
    ScratchDir sb;
    // A file that goes while it is copied (the install test may be at work
    // in /etc) is not needed here.
    ASSERT_EQ(commandOutput("cp -a /etc " + shellWord(sb.file("etc")) + " 2>/dev/null; test -f " +
                            shellWord(sb.file("etc/passwd")) + " && dpkg-deb -e " +
                            shellWord(*deb) + " " + shellWord(sb.file("ctl")) + " && echo ok"),
              "ok\n");
    for (const char* base : {"passwd", "shadow", "group", "gshadow"}) {
      const std::string path = sb.file(std::string("etc/") + base);
      if (!fs::exists(path)) continue;
      std::string kept;
      for (const std::string& line : linesOf(readFile(path))) {
        if (line.rfind("ftn:", 0) != 0) kept += line + "\n";
      }
      if (k.taken && std::string(base) == "passwd") kept += "other64000:x:64000:64000::/nonexistent:/usr/sbin/nologin\n";
      if (k.taken && std::string(base) == "group") kept += "other64000:x:64000:\n";
      writeFile(path, kept);
    }
    for (const char* sub : {"spool", "lib/korvane", "log"}) fs::create_directories(sb.file(sub));
    ASSERT_EQ(::chmod(sb.file("lib/korvane").c_str(), 0750), 0);  // the operator's, left alone
    sb.write("scripts.sh", kMaintainerScripts);
    const std::string out = commandOutput("unshare -m sh " + shellWord(sb.file("scripts.sh")) + " " +
                                          shellWord(sb.path()) + " 2>&1");
    std::map<std::string, std::string> said;
    for (const std::string& line : linesOf(out)) {
      std::size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      std::string key = line.substr(0, blank);
      if (key == "dir" || key == "left") {
        std::size_t second = line.find(' ', blank + 1);
        key += " " + line.substr(blank + 1, second - blank - 1);
        blank = second;
      }
      said[key] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    SCOPED_TRACE(out);
    EXPECT_EQ(said["postinst"], "0");
    const std::vector<std::string> user = fieldsOf(said["passwd"]);
    ASSERT_EQ(user.size(), 7u);
    EXPECT_EQ(user[0], "ftn");
    EXPECT_TRUE(*k.uid ? user[2] == k.uid : user[2] != "64000") << user[2];
    EXPECT_EQ(user[5], "/var/spool/ftn");
    EXPECT_EQ(user[6], "/usr/sbin/nologin");
    const std::vector<std::string> group = fieldsOf(said["group"]);
    ASSERT_GE(group.size(), 3u);
    EXPECT_EQ(group[0], "ftn");
    EXPECT_EQ(group[2], user[3]);  // ftn's own group
    for (const char* made : {"/var/spool/ftn", "/var/spool/ftn/inb", "/var/spool/ftn/nodelist",
                             "/var/log/korvane"}) {
      EXPECT_EQ(said[std::string("dir ") + made], "ftn:ftn 755") << made;
    }
    EXPECT_EQ(said["dir /var/lib/korvane"], "root:root 750");
    EXPECT_EQ(said["again"], "0");  // every upgrade configures again
    EXPECT_EQ(said["purge"], "0");
    EXPECT_EQ(said["kept"], "ftn");
    EXPECT_EQ(said.count("left /var/lib/korvane") + said.count("left /var/log/korvane"), 0u);
    EXPECT_EQ(said.count("left /var/spool/ftn/nodelist"), 1u);
  }
}

// Installs the package into this system and purges it again: root only,
// and only where no Korvane package is installed already. The user ftn and
// the spool directories that the package made and the purge keeps are
// taken away again at the end where they were not there before.
TEST_F(Package, InstallsRunsAndPurgesWithoutATrace) {
  if (::geteuid() != 0 || !haveProgram("dpkg")) GTEST_SKIP() << "root and dpkg are needed";
  if (commandOutput("dpkg-query -W -f '${Status}' korvane 2>/dev/null").find("installed") !=
      std::string::npos) {
    GTEST_SKIP() << "a korvane package is installed on this system already";
  }
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  const std::vector<std::string> paths = contents();
  // What postinst makes where it is missing, and what the purge keeps: the
  // test takes away again what was not there before it.
  const char* const spool[] = {"/var/spool/ftn/nodelist", "/var/spool/ftn/inb", "/var/spool/ftn"};
  const char* const state[] = {"/var/lib/korvane", "/var/log/korvane"};
  const bool hadUser = !commandOutput("getent passwd ftn").empty();
  std::vector<std::string> newDirectories;
  for (const char* directory : spool) {
    if (!fs::exists(directory)) newDirectories.push_back(directory);
  }
  for (const char* directory : state) {
    if (!fs::exists(directory)) newDirectories.push_back(directory);
  }
  const std::string timerLink = "/etc/systemd/system/timers.target.wants/korvane.timer";
  struct Purge {
    bool hadUser;
    std::vector<std::string> spoolMade;
    ~Purge() {
      commandOutput("dpkg --purge korvane >/dev/null 2>&1");
      for (const std::string& directory : spoolMade) commandOutput("rmdir " + shellWord(directory) + " 2>/dev/null");
      if (!hadUser) commandOutput("userdel ftn >/dev/null 2>&1; groupdel ftn >/dev/null 2>&1");
    }
  } purge{hadUser, {}};
  for (const char* directory : spool) {
    if (!fs::exists(directory)) purge.spoolMade.push_back(directory);
  }
  const std::string installLog = commandOutput("dpkg -i " + shellWord(*deb) + " 2>&1; echo \"exit $?\"");
  ASSERT_NE(installLog.find("exit 0\n"), std::string::npos) << installLog;

  // The user and the directories of the configuration are there, those the
  // package made owned by ftn.
  EXPECT_NE(commandOutput("getent passwd ftn"), "");
  for (const char* directory : spool) EXPECT_TRUE(fs::is_directory(directory)) << directory;
  for (const char* directory : state) EXPECT_TRUE(fs::is_directory(directory)) << directory;
  for (const std::string& directory : newDirectories) {
    EXPECT_EQ(commandOutput("stat -c %U:%G " + shellWord(directory)), "ftn:ftn\n") << directory;
  }
  // Run by root on the installed configuration, the check judges for ftn.
  if (commandOutput("stat -c %U /var/lib/korvane") == "ftn\n") {
    BinaryRun check = runKorvaneBinary("/", {"--check", "-c/etc/korvane/korvane.cfg"},
                                       {.binary = "/usr/bin/korvane"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.rfind("Running as root: access is checked for the user ftn, the owner of "
                              "the state directory \"/var/lib/korvane\"\n",
                              0),
              0u)
        << check.out;
  }
  // The timer enabled, as "systemctl enable korvane.timer" does it.
  fs::create_directories(fs::path(timerLink).parent_path());
  fs::create_symlink("/lib/systemd/system/korvane.timer", timerLink);

  // The installed program on the installed default example...
  ScratchDir work;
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

  const std::string purgeLog = commandOutput("dpkg --purge korvane 2>&1; echo \"exit $?\"");
  ASSERT_NE(purgeLog.find("exit 0\n"), std::string::npos) << purgeLog;
  EXPECT_EQ(commandOutput("dpkg-query -W -f '${Status}' korvane 2>/dev/null"), "");
  for (const std::string& path : paths) {
    if (path.back() != '/') {
      EXPECT_FALSE(fs::exists(path)) << path;
    }
  }
  for (const char* directory : {"/etc/korvane", "/usr/share/doc/korvane", "/var/lib/korvane",
                                "/var/log/korvane"}) {
    EXPECT_FALSE(fs::exists(directory)) << directory;
  }
  EXPECT_FALSE(fs::is_symlink(timerLink));  // no unit of timers.target points at nothing
  // The user and the spool stay.
  EXPECT_NE(commandOutput("getent passwd ftn"), "");
  for (const char* directory : spool) EXPECT_TRUE(fs::is_directory(directory)) << directory;
}

}  // namespace
}  // namespace korvane::test
