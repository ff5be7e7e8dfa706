#include "config/global_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "common/platform.h"
#include "config/config_test_helpers.h"
#include "run/output.h"

namespace korvane {
namespace {

using test::ConfigRun;
using test::kDial;

TEST(GlobalSettings, DefaultsWithoutKeywords) {
  ConfigRun c;
  ASSERT_EQ(c.read(kDial), -1);
  const GlobalConfig& g = c.config.global;
  EXPECT_TRUE(g.memoryMode);
  EXPECT_EQ(g.tmpPath, "");
  EXPECT_EQ(g.inputPath, "");
  EXPECT_FALSE(g.archiversLoaded);
  EXPECT_TRUE(g.msgLogArea.path.empty());
  EXPECT_TRUE(g.msgRemArea.path.empty());
  EXPECT_EQ(g.msgSize, 7168u);
  // The name used when the keyword is absent. A MsgTo line without a name is different: it leaves
  // no value at all.
  EXPECT_EQ(g.msgTo, std::optional<std::string>("SysOp"));
  EXPECT_EQ(g.msgAttr, 0);
  // Without the keyword, cost and fee differ (-1 and 0); a line with a single number sets both to
  // that number.
  EXPECT_EQ(g.costNullPhoneCost, -1);
  EXPECT_EQ(g.costNullPhoneFee, 0);
  EXPECT_FALSE(statusLogOpen());
  EXPECT_EQ(c.dir.list(), std::vector<std::string>{"KORVANE.CFG"});  // no log file made
}

TEST(GlobalSettings, SwitchesAndDirectories) {
  ConfigRun c;
  ASSERT_EQ(c.read("killafter\nKillSource\nDASH2COMMA\nnodash\nnoreport\nV7BugFix\nNoRedir\n"
                   "BitType\nPriority high 7\n"
                   "BeforeKillSource  copy a b  \n"
                   "tmppath work\\tmp\\\n"
                   "InputPath \"in put\"\n"
                   "ArcPath arc\n" +
                   kDial),
            -1);
  const GlobalConfig& g = c.config.global;
  EXPECT_EQ(c.console(), "");
  EXPECT_TRUE(g.killAfter && g.killSource && g.dash2comma && g.nodash && g.noreport &&
              g.v7BugFix && g.noRedir && g.bitType);
  EXPECT_EQ(g.beforeKillSource, "copy a b");
  EXPECT_EQ(g.tmpPath, c.full("work/tmp/"));
  EXPECT_EQ(g.inputPath, c.full("in put/"));
  EXPECT_EQ(g.arcPath, c.full("arc/"));
  // Listed, with what a run makes; nothing made while reading.
  EXPECT_EQ(c.dir.list(), std::vector<std::string>{"KORVANE.CFG"});
  // The list keeps the order of the lines, with the keyword and line number each directory came
  // from.
  ASSERT_EQ(c.config.directories.size(), 3u);
  EXPECT_EQ(c.config.directories[0].keyword, "tmppath");
  EXPECT_EQ(c.config.directories[0].line, 11);
  EXPECT_EQ(c.config.directories[1].path, c.full("in put/"));
  EXPECT_EQ(c.config.directories[1].making, DirectoryMaking::AtStart);
  EXPECT_EQ(c.config.directories[2].making, DirectoryMaking::No);  // ArcPath
  makeConfiguredDirectories(c.config);
  // Neither work nor work/tmp existed, so the missing parent is made too.
  EXPECT_TRUE(platform().isDirectory(c.full("work/tmp")));
  EXPECT_TRUE(platform().isDirectory(c.full("in put")));
  // ArcPath is listed but marked as not to be made, so it stays absent after the same call.
  EXPECT_FALSE(platform().isDirectory(c.full("arc")));
}

// The backslash at the end of the line is part of the name and does not join the next line to it;
// otherwise the dial table would not be found and read would not return -1.
TEST(GlobalSettings, StatePathIsADirectoryThatMustBeNamed) {
  ConfigRun c;
  ASSERT_EQ(c.read("StatePath state\\\n" + kDial), -1);
  EXPECT_EQ(c.config.global.statePath, c.full("state/"));
  EXPECT_FALSE(platform().isDirectory(c.full("state")));  // not created
  ConfigRun bare;
  EXPECT_EQ(bare.read("StatePath\n" + kDial), kConfigError);
  EXPECT_EQ(bare.console(), "Error in line 1: \"StatePath\"\n");
}

// The option decides the form of the path. Stored messages lie in a directory, so the path ends in
// a slash; a Squish area is a base name, so even the slash that was given is taken off:
// "/mail/log/ -$" gives /mail/log. Any other option leaves the type at stored messages. A path
// with a drive letter counts as absolute.
TEST(GlobalSettings, MessageAreas) {
  struct Case {
    const char* line;
    const char* path;  // below the current directory when relative
    MessageAreaType type;
  } cases[] = {
      {"MsgLogArea C:\\MAIL\\LOG", "C:/MAIL/LOG/", MessageAreaType::StoredMessages},
      {"MsgLogArea /mail/log/ -$", "/mail/log", MessageAreaType::Squish},
      {"MsgLogArea \"/mail/my log\" -$", "/mail/my log", MessageAreaType::Squish},
      {"MsgLogArea /mail/log -S", "/mail/log/", MessageAreaType::StoredMessages},
      // Only -$ exactly.
      {"MsgLogArea /mail/log -$x", "/mail/log/", MessageAreaType::StoredMessages},
  };
  for (const Case& k : cases) {
    ConfigRun c;
    ASSERT_EQ(c.read(std::string(k.line) + "\n" + kDial), -1) << k.line;
    EXPECT_EQ(c.config.global.msgLogArea.path, k.path) << k.line;
    EXPECT_EQ(c.config.global.msgLogArea.type, k.type) << k.line;
  }
  ConfigRun c;
  ASSERT_EQ(c.read("MsgRemArea /mail/rem -$\n" + kDial), -1);
  EXPECT_EQ(c.config.global.msgRemArea.path, "/mail/rem");
  EXPECT_EQ(c.config.global.msgRemArea.type, MessageAreaType::Squish);
  // The two areas are independent: setting one leaves the other without a path.
  EXPECT_TRUE(c.config.global.msgLogArea.path.empty());
}

// Signs, leading zeros, trailing letters and a second word are all refused. Large values are
// lowered to 4294966879: 4294966880 is just one above it, and 4294967295 is the largest 32-bit
// number. 4294967296 no longer fits in 32 bits and is an error instead of being lowered.
TEST(GlobalSettings, MsgSizeMustBeAPlainNumber) {
  struct Case {
    const char* argument;
    int errorlevel;
    // Compared only when the line is accepted; the zeros of the failing cases are placeholders.
    uint32_t size;
  } cases[] = {
      {"4096", -1, 4096},
      {"", kConfigError, 0},
      {"-4096", kConfigError, 0},
      {"x", kConfigError, 0},
      {"04096", kConfigError, 0},
      {"4096b", kConfigError, 0},
      {"4096 12", kConfigError, 0},
      {"4294966880", -1, 4294966879u},
      {"4294967295", -1, 4294966879u},
      {"4294967296", kConfigError, 0},
  };
  for (const Case& k : cases) {
    ConfigRun c;
    // No blank after the keyword when the argument is empty, because the error message quotes the
    // line without trailing blanks.
    std::string line = std::string(*k.argument ? "MsgSize " : "MsgSize") + k.argument;
    EXPECT_EQ(c.read(line + "\n" + kDial), k.errorlevel) << line;
    if (k.errorlevel == -1) {
      EXPECT_EQ(c.config.global.msgSize, k.size) << line;
      EXPECT_EQ(c.console(), "");
    } else {
      EXPECT_EQ(c.console(), "Error in line 1: \"" + line + "\"\n");
    }
  }
}

// Each letter found adds its bits, in either case and inside longer words. PK gives 0x0081 and D
// gives 0x0202, so "pkcd" is 0x0081 | 0x0202 = 0x0283, where the c adds no further bit. "private
// kill" counts through its p and k.
TEST(GlobalSettings, MsgAttrLettersAnywhereInTheText) {
  struct Case {
    const char* argument;
    uint16_t bits;
  } cases[] = {
      {"PK", 0x0081}, {"D", 0x0202}, {"pkcd", 0x0283}, {"H", 0x0200},
      {"", 0}, {"Direct", 0x0202}, {"\"private kill\"", 0x0081},
  };
  for (const Case& k : cases) {
    ConfigRun c;
    // The first MsgAttr line sets a bit that would show up in the results if the second line added
    // to it instead of starting from zero.
    ASSERT_EQ(c.read("MsgAttr C\nMsgAttr " + std::string(k.argument) + "\n" + kDial), -1);
    EXPECT_EQ(c.config.global.msgAttr, k.bits) << k.argument;  // cleared first
  }
}

// A part missing from an address is 0, so 610/204 has zone 0 and point 0, and words after the
// address are ignored. A quoted name ends at its closing quote. An unquoted one takes the rest of
// the line without the outer blanks; both keep the two blanks inside.
TEST(GlobalSettings, MessageHeaderFields) {
  ConfigRun c;
  ASSERT_EQ(c.read("MsgFromNode 2:2410/110.5\nMsgToNode 610/204 ignored\n"
                   "MsgTo \"Joe  Sysop\" x\n" +
                   kDial),
            -1);
  EXPECT_EQ(c.config.global.msgFromNode, (FidoAddress{2, 2410, 110, 5}));
  EXPECT_EQ(c.config.global.msgToNode, (FidoAddress{0, 610, 204, 0}));
  EXPECT_EQ(c.config.global.msgTo, std::optional<std::string>("Joe  Sysop"));

  ConfigRun unquoted;
  ASSERT_EQ(unquoted.read("MsgTo  Joe  Sysop \n" + kDial), -1);
  EXPECT_EQ(unquoted.config.global.msgTo, std::optional<std::string>("Joe  Sysop"));
  ConfigRun none;
  ASSERT_EQ(none.read("MsgTo\n" + kDial), -1);
  EXPECT_FALSE(none.config.global.msgTo);

  ConfigRun missing;
  EXPECT_EQ(missing.read(kDial + "MsgToNode\n"), kConfigError);
  EXPECT_EQ(missing.console(), "Error in line 4: \"MsgToNode\"\n");
}

// A missing fee takes the value of the cost, and a sign is allowed. For 99999 the low 16 bits are
// 99999 - 65536 = 34463; as a signed number that is 34463 - 65536 = -31073.
TEST(GlobalSettings, CostNullPhone) {
  struct Case {
    const char* line;
    int16_t cost, fee;
  } cases[] = {
      {"CostNullPhone 50", 50, 50},
      {"CostNullPhone 50 10", 50, 10},
      {"CostNullPhone -5 +7", -5, 7},
      {"CostNullPhone 99999", -31073, -31073},  // saturated, then the low 16 bits
  };
  for (const Case& k : cases) {
    ConfigRun c;
    ASSERT_EQ(c.read(std::string(k.line) + "\n" + kDial), -1);
    EXPECT_EQ(c.config.global.costNullPhoneCost, k.cost) << k.line;
    EXPECT_EQ(c.config.global.costNullPhoneFee, k.fee) << k.line;
  }
}

// The text after the semicolon is a comment and does not count as an argument. It is also missing
// from the quoted line, along with the blanks before it. The lines follow the dial table, which
// shows that global keywords are still accepted there.
TEST(GlobalSettings, RequiredArguments) {
  for (const char* line :
       {"CompressCfg", "statuslog", "BeforeKillSource", "MsgFromNode", "MsgToNode", "tmppath",
        "InputPath", "ArcPath", "MsgLogArea", "MsgRemArea", "MsgSize", "CostNullPhone"}) {
    ConfigRun c;
    EXPECT_EQ(c.read(kDial + line + "   ; nothing\n"), kConfigError) << line;
    EXPECT_EQ(c.console(), "Error in line 4: \"" + std::string(line) + "\"\n");
  }
}

// The two files end the run with different errorlevels and messages. Both messages give the full
// name and the system's reason in parentheses.
TEST(GlobalSettings, FilesThatCannotBeOpened) {
  {
    ConfigRun c;
    EXPECT_EQ(c.read("CompressCfg nosuch.cfg\n" + kDial), kCannotOpenConfig);
    EXPECT_EQ(c.console(), "Error: cannot open \"" + c.full("nosuch.cfg") + "\" (No such file or directory)\n");
  }
  {
    ConfigRun c;
    // A directory under the log's name makes opening it fail.
    platform().makeDirectory(c.full("logdir"));
    EXPECT_EQ(c.read("statuslog logdir\n" + kDial), kCannotOpen);
    EXPECT_EQ(c.console(), "\nError opening \"" + c.full("logdir") + "\" ! (Is a directory)\n\n");
  }
}

// Each CompressCfg line replaces the table of the one before it, and ArcMethod is resolved against
// the table loaded at that moment. The ZIP archiver is no longer in g.archivers at the end, so the
// method must keep it alive itself. The log is opened first so that both loads are recorded in it.
TEST(GlobalSettings, CompressCfgIsLoadedAtOnceAndLogged) {
  ConfigRun c;
  c.dir.write("arc/A.CFG", "Archiver ZIP\n Extension ZIP\n Add zip %a %f\nEnd\n");
  c.dir.write("arc/B.CFG", "Archiver LHA\n Extension LZH\n Add lha a %a %f\nEnd\n");
  ASSERT_EQ(c.read("statuslog k.log\nCompressCfg arc/A.CFG\nArcMethod ZIP\n"
                   "CompressCfg arc\\B.CFG\n" +
                   kDial),
            -1)
      << c.console();
  const GlobalConfig& g = c.config.global;
  EXPECT_TRUE(g.archiversLoaded);
  ASSERT_EQ(g.archivers.size(), 1u);  // the last file's table
  EXPECT_EQ(g.archivers[0]->name, "LHA");
  // The method read under the first table still has its archiver.
  ASSERT_EQ(g.defaultHooks.arcMethod.size(), 1u);
  EXPECT_EQ(g.defaultHooks.arcMethod[0].archiver->name, "ZIP");
  closeStatusLog();
  std::string log = c.dir.read("k.log");
  EXPECT_NE(log.find("KRVN Including Compress Definition \"" + c.full("arc/A.CFG") + "\"\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("KRVN Include End\r\n"), std::string::npos);
  EXPECT_EQ(c.console(), "");  // logged only
}

TEST(GlobalSettings, RepeatedStatusLogSwitchesTheLog) {
  ConfigRun c;
  ASSERT_EQ(c.read("statuslog one.log\nstatuslog two.log\nUnknownWord\n" + kDial), -1);
  closeStatusLog();
  EXPECT_EQ(c.dir.read("one.log").find("UnknownWord"), std::string::npos);
  EXPECT_NE(c.dir.read("two.log").find("KRVN Unknown or out of sequence cfg line 3:\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace korvane
