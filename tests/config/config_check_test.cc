#include "config/config_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>

#include "common/platform.h"
#include "config/config_test_helpers.h"

namespace korvane {
namespace {

using test::ConfigRun;
using test::kDial;

// PATH pinned; directories that may not be read or written.
class CheckPlatform : public PlatformWrapper {
 public:
  CheckPlatform() : PlatformWrapper(posixPlatform()) {}
  std::optional<std::string> getEnv(const std::string& name) override {
    if (name == "PATH") return path;
    return PlatformWrapper::getEnv(name);
  }
  bool mayUse(const std::string& name, Permission permission) override {
    if (permission == Permission::Write && unwritable.count(name)) return false;
    if (permission == Permission::Read && unreadable.count(name)) return false;
    return PlatformWrapper::mayUse(name, permission);
  }
  std::string path;
  std::set<std::string> unwritable;
  std::set<std::string> unreadable;
};

// What a check run by root says first: it judges as root here, the owner
// of the scratch directory that holds the configuration, or as root for
// want of a state directory when StatePath names one that is missing.
std::string rootLine(const std::string& missingState = "") {
  if (::geteuid() != 0) return "";
  const std::string state = missingState.empty() ? platform().currentDirectory() : missingState;
  return std::string("Running as root: access is checked for root, ") +
         (missingState.empty() ? "the owner of the" : "as there is no") + " state directory \"" +
         state + "\"; --user NAME checks it for the user the service runs as\n";
}

// What the check finds beyond the lines: directories, programs and method
// letters, each at the line that names it, and what reading alone cannot
// find at a line. A directory the run makes may be missing where it can be
// made.
TEST(ConfigCheck, FindingsBeyondTheLines) {
  const std::string arc =
      "Archiver ZIP\n Extension ZIP\n Add zip -j %a %f\n Extract unzip %a %f\nEnd\n"
      "Archiver 7Z\n Extension 7Z\n Add \"/opt/7z/7z\" a %a %f\nEnd\n";
  const std::string arj = "Archiver ARJ\n Extension ARJ\n Add arj a %a %f\n Extract arj e %a %f\nEnd\n";
  struct Case {
    std::string lines;    // after CompressCfg (line 1) and the dial table (2-4)
    std::string reading;  // what reading the lines finds
    std::string found;    // what the check finds after it, without the summary
    const char* summary;
    bool withArj = false;  // ARC.CFG defines ARJ too (lines 10 to 14)
    const char* missingState = "";  // StatePath names this missing directory
  } cases[] = {
      {"ArcMethod ZIP\n", "", "", "no errors, no warnings"},
      {"InputPath ro\n", "", "KORVANE.CFG:5: Directory \"$/ro\" (InputPath) is not writable\n",
       "1 error, 0 warnings"},
      {"ArcPath hidden\n", "",
       "KORVANE.CFG:5: Directory \"$/hidden\" (ArcPath) is not readable\n", "1 error, 0 warnings"},
      {"ArcPath closed\n", "",
       "KORVANE.CFG:5: Directory \"$/closed\" (ArcPath) is neither readable nor writable\n",
       "1 error, 0 warnings"},
      // Written in only: the status log's directory need not be readable.
      {"statuslog hidden/k.log\n", "", "", "no errors, no warnings"},
      // Made by the run where it is missing: one directory, noted once.
      {"tmppath gone\nInputPath gone\n", "",
       "KORVANE.CFG:5: Note: directory \"$/gone\" (tmppath) does not exist yet; the run makes it\n",
       "no errors, no warnings"},
      {"InputPath ro/a/b\n", "",
       "KORVANE.CFG:5: Directory \"$/ro/a/b\" (InputPath) does not exist, and the run cannot make "
       "it in \"$/ro\"\n",
       "1 error, 0 warnings"},
      // Never made: the state directory, the inbound, the log's directory.
      {"StatePath gone\nArcPath gone2\nstatuslog gone3/k.log\n", "",
       "KORVANE.CFG:5: Directory \"$/gone\" (StatePath) does not exist\n"
       "KORVANE.CFG:6: Directory \"$/gone2\" (ArcPath) does not exist\n"
       "KORVANE.CFG:7: Directory \"$/gone3\" (statuslog) does not exist\n",
       "3 errors, 0 warnings", false, "gone"},
      // The archive directory is made when the first archive is packed.
      {"Version7 . N\nNodeList L.???\nArcMethod ZIP\nArcList arc/L.Z?? 2\n", "",
       "KORVANE.CFG:8: Note: directory \"$/arc\" (ArcList) does not exist yet; the run makes it\n",
       "no errors, no warnings"},
      {"Version7 . N\nNodeList L.TXT\nExport out/L.OUT\n", "",
       "KORVANE.CFG:7: Directory \"$/out\" (Export) does not exist\n", "1 error, 0 warnings"},
      // binkd's node lines are written only, in a directory the run never makes.
      {"Version7 . N\nBinkdNodes hidden/nodes.inc\n", "", "", "no errors, no warnings"},
      {"Version7 . N\nBinkdNodes ro/nodes.inc\n", "",
       "KORVANE.CFG:6: Directory \"$/ro\" (BinkdNodes) is not writable\n", "1 error, 0 warnings"},
      {"Version7 . N\nBinkdNodes gone/nodes.inc\n", "",
       "KORVANE.CFG:6: Directory \"$/gone\" (BinkdNodes) does not exist\n", "1 error, 0 warnings"},
      {"MsgLogArea mail/korvane -$\n", "",
       "KORVANE.CFG:5: Note: directory \"$/mail\" (MsgLogArea) does not exist yet; the run makes "
       "it\n",
       "no errors, no warnings"},
      {"ArcMethod ZIP,2 7Z,s\n", "",
       "KORVANE.CFG:5: ArcMethod ZIP: the letter '2' makes dated archive names such as .222, which "
       "are not recognised as dated; give a letter that is not a digit, as in ZIP,s\n"
       "KORVANE.CFG:5: ArcMethod 7Z: program \"/opt/7z/7z\" not found\n",
       "2 errors, 0 warnings"},
      // An archiver no method packs with may be missing; one a method
      // packs with must unpack its archives again.
      {"ArcMethod ZIP\n", "",
       "$/ARC.CFG:13: Note: Extract of ARJ: program \"arj\" not found; archives of ARJ are not "
       "unpacked\n",
       "no errors, no warnings", true},
      {"ArcMethod ARJ,j\n", "",
       "KORVANE.CFG:5: ArcMethod ARJ: program \"arj\" not found\n"
       "$/ARC.CFG:13: Extract of ARJ: program \"arj\" not found\n",
       "2 errors, 0 warnings", true},
      {"BeforeKillSource tell-mailer x\nAfterEdit /no/such/hook %a\nAfterUnArcList zip %a\n", "",
       "KORVANE.CFG:5: Warning: BeforeKillSource: program \"tell-mailer\" not found; the run hands "
       "the command to the shell\n"
       "KORVANE.CFG:6: AfterEdit: program \"/no/such/hook\" not found\n",
       "1 error, 1 warning"},
      {"Version7 db N\nNodeList L.TXT\nArcMethod RAR\nPasswordFile NO.TXT\n",
       "KORVANE.CFG:7: Error: RAR not a defined compressing method.\n"
       "KORVANE.CFG:8: Cannot open PasswordFile \"$/NO.TXT\" (No such file or directory)\n",
       "KORVANE.CFG:5: Note: directory \"$/db\" (Version7) does not exist yet; the run makes it\n",
       "2 errors, 0 warnings"},
  };
  for (const Case& k : cases) {
    ConfigRun c;
    CheckPlatform checking;
    checking.path = c.full("bin");
    checking.unwritable = {c.full("ro"), c.full("closed")};
    checking.unreadable = {c.full("hidden"), c.full("closed")};
    test::ScopedPlatform scoped(checking);
    for (const char* sub : {"bin", "ro", "hidden", "closed"}) platform().makeDirectory(c.full(sub));
    for (const char* program : {"zip", "unzip"}) {
      c.dir.write(std::string("bin/") + program, "#!/bin/sh\n");
      ASSERT_EQ(::chmod(c.full(std::string("bin/") + program).c_str(), 0755), 0);
    }
    c.dir.write("ARC.CFG", k.withArj ? arc + arj : arc);
    c.dir.write("KORVANE.CFG", "CompressCfg ARC.CFG\n" + kDial + k.lines);
    int status = checkConfigurationAs("KORVANE.CFG", false, "");
    const std::string missingState = *k.missingState ? c.full(k.missingState) : "";
    std::string expected =
        k.reading + rootLine(missingState) + k.found + "KORVANE.CFG: " + k.summary + "\n";
    for (std::size_t at; (at = expected.find('$')) != std::string::npos;) {
      expected.replace(at, 1, platform().currentDirectory());
    }
    EXPECT_EQ(c.console(), expected) << k.lines;
    EXPECT_EQ(status, std::string(k.summary) == "no errors, no warnings" ? 0 : 1) << k.lines;
  }
}

// The status log, the state file and the files of a Squish area that are
// there already must be open to the run.
TEST(ConfigCheck, FilesTheRunOpensAgain) {
  ConfigRun c;
  CheckPlatform checking;
  checking.path = "/usr/bin:/bin";
  test::ScopedPlatform scoped(checking);
  for (const char* name : {"k.log", "KORVANE.Dat", "mail.sqd", "mail.sqi"}) c.dir.write(name, "");
  checking.unwritable = {c.full("k.log"), c.full("mail.sqi")};
  checking.unreadable = {c.full("KORVANE.Dat"), c.full("mail.sqd")};
  c.dir.write("KORVANE.CFG", "statuslog k.log\nMsgLogArea mail -$\n" + kDial);
  EXPECT_EQ(checkConfigurationAs("KORVANE.CFG", false, ""), 1);
  EXPECT_EQ(c.console(), rootLine() +
                             "KORVANE.CFG:1: File \"" + c.full("k.log") +
                             "\" (statuslog) is not writable\n"
                             "KORVANE.CFG: File \"" + c.full("KORVANE.Dat") +
                             "\" (state file) is not readable\n"
                             "KORVANE.CFG:2: File \"" + c.full("mail.sqd") +
                             "\" (MsgLogArea) is not readable\n"
                             "KORVANE.CFG:2: File \"" + c.full("mail.sqi") +
                             "\" (MsgLogArea) is not writable\n"
                             "KORVANE.CFG: 4 errors, 0 warnings\n");
}

TEST(ConfigCheck, AMissingDialTableIsAFindingOfTheFile) {
  ConfigRun c;
  c.dir.write("KORVANE.CFG", "noreport\n");
  EXPECT_EQ(checkConfigurationAs("KORVANE.CFG", false, ""), 1);
  EXPECT_EQ(c.console(), "KORVANE.CFG: Dial table MUST be defined !\n" + rootLine() +
                             "KORVANE.CFG: 1 error, 0 warnings\n");
}

TEST(ConfigCheck, AnUnreadableArchiverFileIsOneFinding) {
  ConfigRun c;
  c.dir.write("KORVANE.CFG", "CompressCfg NO.CFG\n" + kDial +
                                 "NoCompile\nNodeList L.???\nArcList L.A?? 2\n");
  EXPECT_EQ(checkConfigurationAs("KORVANE.CFG", false, ""), 1);
  EXPECT_EQ(c.console(), "KORVANE.CFG:1: Error: cannot open \"" + c.full("NO.CFG") +
                             "\" (No such file or directory)\n" + rootLine() +
                             "KORVANE.CFG: 1 error, 0 warnings\n");
}

// A configuration whose name gives no state file is refused by every run
// that reads the state.
TEST(ConfigCheck, AConfigurationNameWithoutCfgIsAFinding) {
  ConfigRun c;
  c.dir.write("korvane.conf", kDial);
  EXPECT_EQ(checkConfigurationAs("korvane.conf", false, ""), 1);
  EXPECT_EQ(c.console(), rootLine() +
                             "korvane.conf: Config file name must have a \".CFG\" extension !\n"
                             "korvane.conf: 1 error, 0 warnings\n");
}

}  // namespace
}  // namespace korvane
