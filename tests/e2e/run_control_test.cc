// The real binary, run in a scratch directory as a batch file runs it.
#include <gtest/gtest.h>

#include "support/binary_runner.h"
#include "support/test_support.h"

namespace korvane::test {
namespace {

const char* const kHelp =
    "\nAvailable options:\n\n"
    "-c<config>     Use <config> configuration file\n"
    "-f             Force compilation even if nothing new\n"
    "-i             Ignore <Korvane>.DAT (run as 1st time)\n"
    "-p             Prepare: Unarc and Apply diffs only\n"
    "-r             Continue Processing on CRC error\n"
    "-t             Toggle mode: Memory <-> File\n"
    "-h or -?       This help\n\n";

const char* const kMinimalConfig =
    "statuslog korvane.log\n"
    "dial\n"
    "  -  /\n"
    "end\n";

TEST(RunControl, HelpGoesToStdoutAndTheBannerToStderr) {
  ScratchDir dir;
  for (const char* option : {"-?", "/H", "-h"}) {
    BinaryRun run = runKorvaneBinary(dir.path(), {"-f", option, "-cmissing.cfg"});
    EXPECT_EQ(run.status, 1) << option;
    EXPECT_EQ(run.out, kHelp);
    EXPECT_EQ(run.err, "\nKorvane ver. 1.31 DOS 32\n\n");
  }
  EXPECT_TRUE(dir.list().empty());  // the configuration was not even read
}

TEST(RunControl, SmallMemoryBuildHasNoToggleOption) {
  ScratchDir dir;
  BinaryRun run = runKorvaneBinary(dir.path(), {"-?"}, {.binary = KORVANE16_BINARY});
  EXPECT_EQ(run.status, 1);
  std::string help = kHelp;
  help.erase(help.find("-t "), std::string("-t             Toggle mode: Memory <-> File\n").size());
  EXPECT_EQ(run.out, help);
  EXPECT_EQ(run.err, "\nKorvane ver. 1.31 DOS 16\n\n");
  dir.write("KORVANE.CFG", kMinimalConfig);
  BinaryRun toggled = runKorvaneBinary(dir.path(), {"-t"}, {.binary = KORVANE16_BINARY});
  EXPECT_EQ(toggled.out.rfind("Can't understand \"-t\"\n\n", 0), 0u) << toggled.out;
  EXPECT_EQ(toggled.status, 100);
  EXPECT_NE(dir.read("korvane.log").find("End, Korvane 1.31 DOS 16"), std::string::npos);
}

TEST(RunControl, MissingConfigurationEndsWithFive) {
  ScratchDir dir;
  BinaryRun run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "Cannot open configuration file \"KORVANE.CFG\"\n");
  // A bare -c followed by a separate path leaves the path empty.
  dir.write("x.cfg", kMinimalConfig);
  BinaryRun bare = runKorvaneBinary(dir.path(), {"-c", "x.cfg"});
  EXPECT_EQ(bare.status, 5);
  EXPECT_EQ(bare.out, "Cannot open configuration file \"\"\n");
}

TEST(RunControl, NothingToCompileEndsWithHundred) {
  ScratchDir dir;
  dir.write("KORVANE.CFG", kMinimalConfig);
  BinaryRun run = runKorvaneBinary(dir.path(), {"-x"});
  EXPECT_EQ(run.status, 100);
  EXPECT_EQ(run.out,
            "Can't understand \"-x\"\n\n"
            "\nNothing new to compile.\n"
            "\nTerminating with Errorlevel 100.\n");
  std::string log = dir.read("korvane.log");
  EXPECT_NE(log.find("KRVN Begin, Korvane 1.31 DOS 32\r\n"), std::string::npos);
  EXPECT_NE(log.find("KRVN Nothing new to compile.\r\n"), std::string::npos);
  EXPECT_NE(log.find("KRVN Terminating with Errorlevel 100.\r\n"), std::string::npos);
  EXPECT_NE(log.find("KRVN End, Korvane 1.31 DOS 32\r\n"), std::string::npos);
  // The state file holds the version and the configuration time only.
  EXPECT_EQ(dir.read("KORVANE.Dat").size(), 5u);
}

TEST(RunControl, ConfigurationErrorEndsBeforeTheRunEndingRoutine) {
  ScratchDir dir;
  dir.write("KORVANE.CFG", "statuslog korvane.log\nMsgSize 04096\ndial\n- /\nend\n");
  BinaryRun run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.out, "Error in line 2: \"MsgSize 04096\"\n");
  std::string log = dir.read("korvane.log");
  EXPECT_NE(log.find("Begin, Korvane"), std::string::npos);
  EXPECT_EQ(log.find("End, Korvane"), std::string::npos);
  EXPECT_EQ(log.find("Terminating"), std::string::npos);
  EXPECT_FALSE(dir.exists("KORVANE.Dat"));
}

TEST(RunControl, ConfigurationNameNeedsCfgExtension) {
  ScratchDir dir;
  dir.write("korvane.conf", kMinimalConfig);
  BinaryRun run = runKorvaneBinary(dir.path(), {"-ckorvane.conf"});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.out, "\nConfig file name must have a \".CFG\" extension !\n\n");
  dir.write("lower.cfg", kMinimalConfig);
  EXPECT_EQ(runKorvaneBinary(dir.path(), {"-clower.cfg"}).status, 100);
  EXPECT_TRUE(dir.exists("lower.Dat"));
}

TEST(RunControl, BadConfigurationFilesGiveClearErrors) {
  ScratchDir dir;
  std::string binary("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0\x1a\xff\xfe", 28);
  dir.write("BIN.CFG", binary + std::string(600, '\0') + "\n\xff\xfe\n");
  BinaryRun bin = runKorvaneBinary(dir.path(), {"-cBIN.CFG"});
  EXPECT_EQ(bin.status, 6) << bin.out;
  dir.write("LONG.CFG", std::string(10000, 'x') + "\ndial\n- /\nend\n");
  BinaryRun longLine = runKorvaneBinary(dir.path(), {"-cLONG.CFG"});
  EXPECT_EQ(longLine.status, 100) << longLine.out;
  EXPECT_NE(longLine.out.find("Unknown or out of sequence cfg line 40:"), std::string::npos);
  platform().makeDirectory(dir.file("DIR.CFG"));
  BinaryRun directory = runKorvaneBinary(dir.path(), {"-cDIR.CFG"});
  EXPECT_EQ(directory.status, 5);
  EXPECT_EQ(directory.out, "Cannot open configuration file \"DIR.CFG\"\n");
}

}  // namespace
}  // namespace korvane::test
