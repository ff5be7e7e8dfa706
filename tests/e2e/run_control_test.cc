// The real binary, run in a scratch directory as a batch file runs it.
#include <gtest/gtest.h>

#include "support/binary_runner.h"
#include "support/test_support.h"

namespace korvane::test {
namespace {

const char* const kHelp =
    "\nAvailable options:\n\n"
    "-c<config>     Use <config> configuration file\n"
    "/<path>        Use the configuration file <path>, when it exists\n"
    "-f             Force compilation even if nothing new\n"
    "-i             Ignore <Korvane>.DAT (run as 1st time)\n"
    "-p             Prepare: Unarc and Apply diffs only\n"
    "-q             Quiet: print nothing unless the run fails\n"
    "-r             Continue Processing on CRC error\n"
    "-t             Toggle mode: Memory <-> File\n"
    "-h or -?       This help\n"
    "--help         This help\n"
    "--version      Version and build profile\n\n";

const char* const kMinimalConfig =
    "statuslog korvane.log\n"
    "dial\n"
    "  -  /\n"
    "end\n";

TEST(RunControl, HelpAndVersionGoToStdoutAndEndWithZero) {
  ScratchDir dir;
  for (const char* option : {"-?", "/H", "-h", "--help"}) {
    BinaryRun run = runKorvaneBinary(dir.path(), {"-f", option, "-cmissing.cfg"});
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_EQ(run.out, kHelp) << option;
    EXPECT_EQ(run.err, "\nKorvane ver. 1.31 DOS 32\n\n");
  }
  // Quiet or not, what was asked for is shown.
  BinaryRun version = runKorvaneBinary(dir.path(), {"-q", "--version", "-x"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Korvane 1.31 DOS 32 (large-memory build)\n");
  BinaryRun small = runKorvaneBinary(dir.path(), {"--version"}, {.binary = KORVANE16_BINARY});
  EXPECT_EQ(small.out, "Korvane 1.31 DOS 16 (small-memory build)\n");
  EXPECT_TRUE(dir.list().empty());  // the configuration was not even read
}

TEST(RunControl, AnOptionNotUnderstoodShowsTheHelpAndEndsWithOne) {
  ScratchDir dir;
  dir.write("KORVANE.CFG", kMinimalConfig);
  // "/xno/..." names no file: its "x" is an option, not understood.
  BinaryRun run = runKorvaneBinary(dir.path(), {"-f", "--verbose", "/xno/KORVANE.CFG", "-v"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string("Can't understand \"--verbose\"\n\n"
                                 "Can't understand \"/xno/KORVANE.CFG\"\n\n"
                                 "Can't understand \"-v\"\n\n") +
                         kHelp);
  EXPECT_EQ(run.err, "\nKorvane ver. 1.31 DOS 32\n\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"KORVANE.CFG"});  // nothing read, nothing made
}

TEST(RunControl, SlashPathNamingAFileIsTheConfiguration) {
  ScratchDir dir;
  ScratchDir elsewhere;
  elsewhere.write("KORVANE.CFG", "statuslog " + elsewhere.file("korvane.log") + "\ndial\n- /\nend\n");
  BinaryRun run = runKorvaneBinary(dir.path(), {elsewhere.file("KORVANE.CFG")});
  EXPECT_EQ(run.status, 100) << run.out;
  EXPECT_EQ(run.out, "\nNothing new to compile.\n\nTerminating with Errorlevel 100.\n");
  EXPECT_TRUE(elsewhere.exists("korvane.log"));
  EXPECT_TRUE(elsewhere.exists("KORVANE.Dat"));
  EXPECT_TRUE(dir.list().empty());
}

TEST(RunControl, SmallMemoryBuildHasNoToggleOption) {
  ScratchDir dir;
  BinaryRun run = runKorvaneBinary(dir.path(), {"-?"}, {.binary = KORVANE16_BINARY});
  EXPECT_EQ(run.status, 0);
  std::string help = kHelp;
  help.erase(help.find("-t "), std::string("-t             Toggle mode: Memory <-> File\n").size());
  EXPECT_EQ(run.out, help);
  EXPECT_EQ(run.err, "\nKorvane ver. 1.31 DOS 16\n\n");
  dir.write("KORVANE.CFG", kMinimalConfig);
  BinaryRun toggled = runKorvaneBinary(dir.path(), {"-t"}, {.binary = KORVANE16_BINARY});
  EXPECT_EQ(toggled.out, "Can't understand \"-t\"\n\n" + help);
  EXPECT_EQ(toggled.status, 1);
  EXPECT_FALSE(dir.exists("korvane.log"));
}

TEST(RunControl, MissingConfigurationEndsWithFive) {
  ScratchDir dir;
  BinaryRun run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "Cannot open configuration file \"KORVANE.CFG\" (No such file or directory)\n");
  // A bare -c followed by a separate path leaves the path empty.
  dir.write("x.cfg", kMinimalConfig);
  BinaryRun bare = runKorvaneBinary(dir.path(), {"-c", "x.cfg"});
  EXPECT_EQ(bare.status, 5);
  EXPECT_EQ(bare.out, "Cannot open configuration file \"\" (No such file or directory)\n");
}

TEST(RunControl, NothingToCompileEndsWithHundred) {
  ScratchDir dir;
  dir.write("KORVANE.CFG", kMinimalConfig);
  BinaryRun run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 100);
  EXPECT_EQ(run.out,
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

TEST(RunControl, AStatusLogHeldByAnotherRunSaysSo) {
  ScratchDir dir;
  dir.write("KORVANE.CFG", kMinimalConfig);
  // Held as a run holds it while it is active.
  auto held = platform().open(dir.file("korvane.log"), Access::Append, Share::DenyWrite);
  ASSERT_TRUE(held);
  BinaryRun run = runKorvaneBinary(dir.path(), {"-q"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "\nError opening \"" + dir.file("korvane.log") +
                         "\" ! (locked by another program)\n\n");
  EXPECT_EQ(run.err, "\nKorvane ver. 1.31 DOS 32\n\n");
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
  EXPECT_EQ(directory.out, "Cannot open configuration file \"DIR.CFG\" (Is a directory)\n");
}

}  // namespace
}  // namespace korvane::test
