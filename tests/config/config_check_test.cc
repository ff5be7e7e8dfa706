/*
 * Runs the configuration check on small configurations in a scratch directory and compares its
 * console text and return value with the expected ones. The cases of the main table share one
 * archiver file, one set of directories and two dummy programs, so they differ just in the lines
 * after the dial table. A platform wrapper fixes PATH and refuses writing to one directory. Two
 * further tests cover a file without a dial table and an archiver file that cannot be opened.
 */
#include "config/config_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "common/platform.h"
#include "config/config_test_helpers.h"

namespace korvane {
namespace {

using test::ConfigRun;
using test::kDial;

// PATH pinned, one directory that may not be written to.
class CheckPlatform : public PlatformWrapper {
 public:
  CheckPlatform() : PlatformWrapper(posixPlatform()) {}
  std::optional<std::string> getEnv(const std::string& name) override {
    if (name == "PATH") return path;
    return PlatformWrapper::getEnv(name);
  }
  bool mayUse(const std::string& name, Permission permission) override {
    // Refused here and not through file modes, because the superuser may write whatever the mode
    // says. The comparison is exact, so readOnly must hold the full name that the check asks
    // about.
    if (permission == Permission::Write && name == readOnly) return false;
    return PlatformWrapper::mayUse(name, permission);
  }
  std::string path;
  std::string readOnly;
};

// What the check finds beyond the lines: directories, programs and method
// letters, each at the line that names it, and what reading alone cannot
// find at a line.
TEST(ConfigCheck, FindingsBeyondTheLines) {
  // The 7Z program is a finding just where ArcMethod names 7Z: the first case expects none,
  // although 7Z is defined there too.
  const std::string arc =
      "Archiver ZIP\n Extension ZIP\n Add zip -j %a %f\n Extract unzip %a %f\nEnd\n"
      "Archiver 7Z\n Extension 7Z\n Add \"/opt/7z/7z\" a %a %f\nEnd\n";
  struct Case {
    std::string lines;  // after CompressCfg (line 1) and the dial table (2-4)
    std::string found;  // without the summary
    const char* summary;
  } cases[] = {
      {"ArcMethod ZIP\n", "", "no errors, no warnings"},
      {"InputPath ro\n", "KORVANE.CFG:5: Directory \"$/ro\" (InputPath) is not writable\n",
       "1 error, 0 warnings"},
      {"tmppath gone\nInputPath gone\n",  // one directory, reported once
       "KORVANE.CFG:5: Directory \"$/gone\" (tmppath) does not exist\n", "1 error, 0 warnings"},
      {"ArcMethod ZIP,2 7Z,s\n",
       "KORVANE.CFG:5: ArcMethod ZIP: the letter '2' makes dated archive names such as .222, which "
       "are not recognised as dated; give a letter that is not a digit, as in ZIP,s\n"
       "KORVANE.CFG:5: ArcMethod 7Z: program \"/opt/7z/7z\" not found\n",
       "2 errors, 0 warnings"},
      {"Version7 db N\nNodeList L.TXT\nArcMethod RAR\nPasswordFile NO.TXT\n",
       "KORVANE.CFG:7: Error: RAR not a defined compressing method.\n"
       "KORVANE.CFG:8: Cannot open PasswordFile \"$/NO.TXT\" (No such file or directory)\n",
       "2 errors, 0 warnings"},
  };
  for (const Case& k : cases) {
    ConfigRun c;
    CheckPlatform checking;
    checking.path = c.full("bin");
    checking.readOnly = c.full("ro");
    test::ScopedPlatform scoped(checking);
    for (const char* sub : {"bin", "ro", "db"}) platform().makeDirectory(c.full(sub));
    for (const char* program : {"zip", "unzip"}) {
      // These two are looked up through the pinned PATH and get execute permission, which a newly
      // written file normally lacks.
      c.dir.write(std::string("bin/") + program, "#!/bin/sh\n");
      ASSERT_EQ(::chmod(c.full(std::string("bin/") + program).c_str(), 0755), 0);
    }
    c.dir.write("ARC.CFG", arc);
    c.dir.write("KORVANE.CFG", "CompressCfg ARC.CFG\n" + kDial + k.lines);
    int status = checkConfiguration("KORVANE.CFG", false);
    std::string expected = k.found + "KORVANE.CFG: " + k.summary + "\n";
    // Ends when no '$' is left, so the directory's own name must not contain one.
    for (std::size_t at; (at = expected.find('$')) != std::string::npos;) {
      expected.replace(at, 1, platform().currentDirectory());
    }
    EXPECT_EQ(c.console(), expected) << k.lines;
    // The status tells whether there were findings, not how many: the cases with two errors also
    // give 1.
    EXPECT_EQ(status, k.found.empty() ? 0 : 1) << k.lines;
  }
}

TEST(ConfigCheck, AMissingDialTableIsAFindingOfTheFile) {
  ConfigRun c;
  c.dir.write("KORVANE.CFG", "noreport\n");
  EXPECT_EQ(checkConfiguration("KORVANE.CFG", false), 1);
  EXPECT_EQ(c.console(),
            "KORVANE.CFG: Dial table MUST be defined !\nKORVANE.CFG: 1 error, 0 warnings\n");
}

TEST(ConfigCheck, AnUnreadableArchiverFileIsOneFinding) {
  ConfigRun c;
  // Nothing in the scratch directory matches the two list patterns, yet the archiver file stays
  // the single finding.
  c.dir.write("KORVANE.CFG", "CompressCfg NO.CFG\n" + kDial +
                                 "NoCompile\nNodeList L.???\nArcList L.A?? 2\n");
  EXPECT_EQ(checkConfiguration("KORVANE.CFG", false), 1);
  EXPECT_EQ(c.console(), "KORVANE.CFG:1: Error: cannot open \"" + c.full("NO.CFG") +
                             "\" (No such file or directory)\nKORVANE.CFG: 1 error, 0 warnings\n");
}

}  // namespace
}  // namespace korvane
