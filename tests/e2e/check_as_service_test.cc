// korvane --check started by root judges as the user the service runs as:
// the owner of the state directory, or the user --user names. The trees
// here are laid out in a scratch directory with the owners and modes that a
// setup made by hand as root leaves behind, for nobody (uid 65534) or for a
// user made for the test.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/e2e_setup.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

struct Owner {
  uid_t uid;
  gid_t gid;
};

class CheckAsService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "root is needed";
    const struct passwd* entry = ::getpwnam("nobody");
    if (!entry) GTEST_SKIP() << "the user nobody is needed";
    nobody = {entry->pw_uid, entry->pw_gid};
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  }

  std::string at(const std::string& rel) const { return root.file(rel); }

  void directory(const std::string& rel, Owner owner, mode_t mode) const {
    fs::create_directories(at(rel));
    ASSERT_EQ(::chown(at(rel).c_str(), owner.uid, owner.gid), 0) << rel;
    ASSERT_EQ(::chmod(at(rel).c_str(), mode), 0) << rel;
  }
  void file(const std::string& rel, const std::string& text, Owner owner, mode_t mode) const {
    root.write(rel, text);
    ASSERT_EQ(::chown(at(rel).c_str(), owner.uid, owner.gid), 0) << rel;
    ASSERT_EQ(::chmod(at(rel).c_str(), mode), 0) << rel;
  }

  // The check of etc/korvane.cfg, run in the scratch directory; every "$"
  // of the expected text stands for the scratch directory.
  BinaryRun check(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"--check", "-c" + at("etc/korvane.cfg")};
    args.insert(args.end(), more.begin(), more.end());
    return runKorvaneBinary(root.path(), args);
  }
  std::string expand(std::string text) const {
    for (std::size_t p; (p = text.find('$')) != std::string::npos;) text.replace(p, 1, root.path());
    return text;
  }

  ScratchDir root;
  Owner nobody{};
  const Owner rootOwner{0, 0};
};

// The mistakes of the table that the service meets and root does
// not: an inbound that root made 0700, a list directory only root may
// write (its group is root's, which the user must not keep), a log file
// root made, a temporary directory that cannot be made, programs in a
// directory only root may enter. What nobody's own group may write and
// what the run makes where it can are no finding.
TEST_F(CheckAsService, TheOwnerOfTheStateDirectoryIsJudged) {
  directory("etc", rootOwner, 0755);
  directory("state", nobody, 0755);
  directory("log", nobody, 0755);
  file("log/k.log", "", rootOwner, 0644);
  directory("rootonly", rootOwner, 0755);
  directory("lists", rootOwner, 0775);
  directory("inbound", rootOwner, 0700);
  directory("spool", nobody, 0755);
  directory("shared", {0, nobody.gid}, 0770);
  file("shared/pack", "#!/bin/sh\n", rootOwner, 0755);
  directory("private", rootOwner, 0700);
  file("private/unpack", "#!/bin/sh\n", rootOwner, 0755);
  file("private/hook", "#!/bin/sh\n", rootOwner, 0755);
  file("etc/arc.cfg",
       expand("Archiver ZIP\n Extension ZIP\n Ident 0,504b0304\n Add $/shared/pack %a %f\n"
              " Extract $/private/unpack %a %f\nEnd\n"),
       rootOwner, 0644);
  file("etc/korvane.cfg",
       expand("statuslog $/log/k.log\n"          // 1
              "StatePath $/state\n"              // 2
              "tmppath $/rootonly/tmp\n"         // 3
              "CompressCfg $/etc/arc.cfg\n"      // 4
              "InputPath $/lists\n"              // 5
              "ArcPath $/inbound\n"              // 6
              "dial\n- /\nend\n"                 // 7-9
              "Version7 $/spool/db NODEX\n"      // 10
              " NodeList NODELIST.???\n"         // 11
              " AfterCompile $/private/hook %l\n"  // 12
              " ArcMethod ZIP\n"                 // 13
              " ArcList $/shared/NODELIST.Z?? 2\n"),  // 14
       rootOwner, 0644);

  BinaryRun run = check();
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.out,
            expand("Running as root: access is checked for the user nobody, the owner of the state "
                   "directory \"$/state\"\n"
                   "$/etc/korvane.cfg:3: Directory \"$/rootonly/tmp\" (tmppath) does not exist, "
                   "and the run cannot make it in \"$/rootonly\" for nobody\n"
                   "$/etc/korvane.cfg:5: Directory \"$/lists\" (InputPath) is not writable for "
                   "nobody\n"
                   "$/etc/korvane.cfg:6: Directory \"$/inbound\" (ArcPath) is neither readable "
                   "nor writable for nobody\n"
                   "$/etc/korvane.cfg:10: Note: directory \"$/spool/db\" (Version7) does not "
                   "exist yet; the run makes it\n"
                   "$/etc/korvane.cfg:1: File \"$/log/k.log\" (statuslog) is not writable for "
                   "nobody\n"
                   "$/etc/arc.cfg:5: Extract of ZIP: program \"$/private/unpack\" cannot be run "
                   "for nobody\n"
                   "$/etc/korvane.cfg:12: AfterCompile: program \"$/private/hook\" cannot be run "
                   "for nobody\n"
                   "$/etc/korvane.cfg: 6 errors, 0 warnings\n"));

  // Root itself meets none of it: what the check found is nobody's.
  BinaryRun asRoot = check({"--user", "root"});
  EXPECT_EQ(asRoot.status, 0) << asRoot.out;
  EXPECT_EQ(asRoot.out,
            expand("Running as root: access is checked for root (--user)\n"
                   "$/etc/korvane.cfg:3: Note: directory \"$/rootonly/tmp\" (tmppath) does not "
                   "exist yet; the run makes it\n"
                   "$/etc/korvane.cfg:10: Note: directory \"$/spool/db\" (Version7) does not "
                   "exist yet; the run makes it\n"
                   "$/etc/korvane.cfg: no errors, no warnings\n"));
}

// --user names the user when the state directory is root's; then the files
// read while the configuration is read must be readable for that user too.
TEST_F(CheckAsService, TheUserThatUserNamesIsJudged) {
  directory("etc", rootOwner, 0755);
  file("etc/arc.cfg", "Archiver ZIP\n Extension ZIP\n Add zip %a %f\nEnd\n", rootOwner, 0600);
  file("etc/korvane.cfg", expand("CompressCfg $/etc/arc.cfg\nStatePath $/etc\ndial\n- /\nend\n"),
       rootOwner, 0600);

  BinaryRun plain = check();
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(plain.out, expand("Running as root: access is checked for root, the owner of the state "
                              "directory \"$/etc\"; --user NAME checks it for the user the "
                              "service runs as\n"
                              "$/etc/korvane.cfg: no errors, no warnings\n"));

  BinaryRun run = check({"--user=nobody"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.out,
            expand("Running as root: access is checked for the user nobody (--user)\n"
                   "$/etc/korvane.cfg:2: Directory \"$/etc\" (StatePath) is not writable for "
                   "nobody\n"
                   "$/etc/korvane.cfg: File \"$/etc/korvane.cfg\" (configuration) is not "
                   "readable for nobody\n"
                   "$/etc/korvane.cfg:1: File \"$/etc/arc.cfg\" (CompressCfg) is not readable "
                   "for nobody\n"
                   "$/etc/korvane.cfg: 3 errors, 0 warnings\n"));

  BinaryRun unknown = check({"--user", "no-such-user-of-korvane"});
  EXPECT_EQ(unknown.status, 1) << unknown.out;
  EXPECT_EQ(unknown.out, expand("--user \"no-such-user-of-korvane\": no such user\n"
                                "$/etc/korvane.cfg: 1 error, 0 warnings\n"));
}

// A user and a group made for the test, removed again.
class MadeUser {
 public:
  MadeUser() : name_("krvn-check-" + std::to_string(::getpid())) {
    if (!haveProgram("useradd") || !haveProgram("groupadd")) return;
    // Another test may hold the user database for a moment (a package
    // install): try again a few times.
    for (int attempt = 0; attempt < 10 && !made_; ++attempt) {
      if (attempt > 0) ::usleep(200 * 1000);
      made_ = commandOutput("groupadd --system " + name_ + "-g >/dev/null 2>&1 || getent group " +
                            name_ + "-g >/dev/null && useradd --system --no-create-home --shell "
                            "/usr/sbin/nologin --groups " + name_ + "-g " + name_ +
                            " >/dev/null 2>&1 && echo made") == "made\n";
    }
  }
  ~MadeUser() {
    commandOutput("userdel " + name_ + " >/dev/null 2>&1; groupdel " + name_ + "-g >/dev/null 2>&1");
  }
  bool made() const { return made_; }
  const std::string& name() const { return name_; }
  std::string group() const { return name_ + "-g"; }

 private:
  std::string name_;
  bool made_ = false;
};

// The user's supplementary groups count, as they do for the service.
TEST_F(CheckAsService, TheUsersOwnGroupsCount) {
  MadeUser user;
  if (!user.made()) GTEST_SKIP() << "useradd and groupadd are needed";
  const struct group* entry = ::getgrnam(user.group().c_str());
  ASSERT_NE(entry, nullptr);
  directory("etc", rootOwner, 0755);
  file("etc/korvane.cfg", expand("StatePath $/state\ndial\n- /\nend\n"), rootOwner, 0644);
  directory("state", {0, entry->gr_gid}, 0770);

  BinaryRun member = check({"--user", user.name()});
  EXPECT_EQ(member.status, 0) << member.out;
  EXPECT_EQ(member.out, expand("Running as root: access is checked for the user " + user.name() +
                               " (--user)\n$/etc/korvane.cfg: no errors, no warnings\n"));
  BinaryRun other = check({"--user", "nobody"});
  EXPECT_EQ(other.status, 1) << other.out;
  EXPECT_NE(other.out.find(expand("$/etc/korvane.cfg:1: Directory \"$/state\" (StatePath) is "
                                  "neither readable nor writable for nobody\n")),
            std::string::npos)
      << other.out;
}

}  // namespace
}  // namespace korvane::test
