// The real binary, run in a scratch directory as a batch file runs it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
    "-q             Quiet: print nothing unless something is wrong\n"
    "-r             Continue Processing on CRC error\n"
    "-t             Toggle mode: Memory <-> File\n"
    "-h or -?       This help\n"
    "--help         This help\n"
    "--version      Version and build profile\n"
    "--check        Check the configuration, change nothing\n"
    "--user <name>  With --check: judge access as that user (root only)\n\n";

// Declares no list to compile, so a run that accepts it ends with 100, not 0. Tests use the log it
// names as a sign of whether the run got as far as the configuration.
const char* const kMinimalConfig =
    "statuslog korvane.log\n"
    "dial\n"
    "  -  /\n"
    "end\n";

TEST(RunControl, HelpAndVersionGoToStdoutAndEndWithZero) {
  ScratchDir dir;
  for (const char* option : {"-?", "/H", "-h", "--help"}) {
    // Help wins wherever it stands among the options. The missing.cfg named after it does not
    // exist, and opening it would end the run with 5.
    BinaryRun run = runKorvaneBinary(dir.path(), {"-f", option, "-cmissing.cfg"});
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_EQ(run.out, kHelp) << option;
    EXPECT_EQ(run.err, "\nKorvane ver. 1.31 DOS 32\n\n");
  }
  // Quiet or not, what was asked for is shown.
  BinaryRun version = runKorvaneBinary(dir.path(), {"-q", "--version", "-x"});
  // -x is not an option in the help, yet it draws no complaint here because --version before it
  // has already settled the outcome.
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Korvane 1.31 DOS 32 (large-memory build)\n");
  BinaryRun small = runKorvaneBinary(dir.path(), {"--version"}, {.binary = KORVANE16_BINARY});
  EXPECT_EQ(small.out, "Korvane 1.31 DOS 16 (small-memory build)\n");
  EXPECT_TRUE(dir.list().empty());  // the configuration was not even read
}

TEST(RunControl, AnOptionNotUnderstoodShowsTheHelpAndEndsWithOne) {
  ScratchDir dir;
  dir.write("KORVANE.CFG", kMinimalConfig);
  // "/xno/..." names no file: a path to nothing is not understood.
  BinaryRun run = runKorvaneBinary(dir.path(), {"-f", "--verbose", "/xno/KORVANE.CFG", "-v"});
  EXPECT_EQ(run.status, 1);
  // The run does not stop at the first bad option: each gets its own line, in command-line order,
  // and the help follows once. The valid -f gets no line, and -v is not a short form of --version.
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
  // The log gets an absolute name so that it lands beside this configuration. The run's own
  // directory must stay empty, as the last check demands.
  elsewhere.write("KORVANE.CFG", "statuslog " + elsewhere.file("korvane.log") + "\ndial\n- /\nend\n");
  BinaryRun run = runKorvaneBinary(dir.path(), {elsewhere.file("KORVANE.CFG")});
  EXPECT_EQ(run.status, 100) << run.out;
  EXPECT_EQ(run.out, "\nNothing new to compile.\n\nTerminating with Errorlevel 100.\n");
  EXPECT_TRUE(elsewhere.exists("korvane.log"));
  // The state file takes the configuration's base name with .Dat and lies beside the
  // configuration, not in the directory the run starts in.
  EXPECT_TRUE(elsewhere.exists("KORVANE.Dat"));
  EXPECT_TRUE(dir.list().empty());
}

TEST(RunControl, SmallMemoryBuildHasNoToggleOption) {
  ScratchDir dir;
  BinaryRun run = runKorvaneBinary(dir.path(), {"-?"}, {.binary = KORVANE16_BINARY});
  EXPECT_EQ(run.status, 0);
  std::string help = kHelp;
  // Cuts exactly one line, newline included, from the large build's help. The literal must stay
  // equal to the -t line of kHelp, because its length decides how much is erased.
  help.erase(help.find("-t "), std::string("-t             Toggle mode: Memory <-> File\n").size());
  EXPECT_EQ(run.out, help);
  EXPECT_EQ(run.err, "\nKorvane ver. 1.31 DOS 16\n\n");
  dir.write("KORVANE.CFG", kMinimalConfig);
  BinaryRun toggled = runKorvaneBinary(dir.path(), {"-t"}, {.binary = KORVANE16_BINARY});
  EXPECT_EQ(toggled.out, "Can't understand \"-t\"\n\n" + help);
  EXPECT_EQ(toggled.status, 1);
  // A usable configuration is present this time, so the absent log shows that the bad option ended
  // the run before the log was opened.
  EXPECT_FALSE(dir.exists("korvane.log"));
}

TEST(RunControl, MissingConfigurationEndsWithFive) {
  ScratchDir dir;
  BinaryRun run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "Cannot open configuration file \"KORVANE.CFG\" (No such file or directory)\n");
  // A bare -c followed by a separate path leaves the path empty.
  dir.write("x.cfg", kMinimalConfig);
  // The file x.cfg does exist, so status 5 can only come from the empty name: the value of -c has
  // to be joined to it.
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
  // Only the text from KRVN to the CR LF is compared, which leaves whatever stands before it on
  // the log line free to vary.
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
  // The error is printed in spite of -q, and it gives the full path although the configuration
  // names the log relatively.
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
  // The content is valid and the file exists, so the name alone causes the 6. The lower-case .cfg
  // below is accepted, so case does not matter.
  BinaryRun run = runKorvaneBinary(dir.path(), {"-ckorvane.conf"});
  EXPECT_EQ(run.status, 6);
  EXPECT_EQ(run.out, "\nConfig file name must have a \".CFG\" extension !\n\n");
  dir.write("lower.cfg", kMinimalConfig);
  EXPECT_EQ(runKorvaneBinary(dir.path(), {"-clower.cfg"}).status, 100);
  EXPECT_TRUE(dir.exists("lower.Dat"));
}

TEST(RunControl, BadConfigurationFilesGiveClearErrors) {
  ScratchDir dir;
  // The explicit length keeps the NUL bytes, at the first of which a plain C string would end. The
  // literal is split after \x7f because a hex escape would also take the E that follows as a
  // digit.
  std::string binary("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0\x1a\xff\xfe", 28);
  dir.write("BIN.CFG", binary + std::string(600, '\0') + "\n\xff\xfe\n");
  BinaryRun bin = runKorvaneBinary(dir.path(), {"-cBIN.CFG"});
  EXPECT_EQ(bin.status, 6) << bin.out;
  dir.write("LONG.CFG", std::string(10000, 'x') + "\ndial\n- /\nend\n");
  BinaryRun longLine = runKorvaneBinary(dir.path(), {"-cLONG.CFG"});
  EXPECT_EQ(longLine.status, 14) << longLine.out;  // the lines not understood are left out
  // The file has only four lines, so a number as high as 40 means that the run of 10000 characters
  // is read in pieces, each counted as a line.
  EXPECT_NE(longLine.out.find("Unknown or out of sequence cfg line 40:"), std::string::npos);
  platform().makeDirectory(dir.file("DIR.CFG"));
  // The name passes the extension check, so the failure comes at opening: status 5 with the
  // system's reason, not 6.
  BinaryRun directory = runKorvaneBinary(dir.path(), {"-cDIR.CFG"});
  EXPECT_EQ(directory.status, 5);
  EXPECT_EQ(directory.out, "Cannot open configuration file \"DIR.CFG\" (Is a directory)\n");
}

// Every name below the directory, with the size of each file.
std::vector<std::string> tree(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    // Removing the directory prefix leaves names such as "/db", which can be compared without the
    // scratch path.
    std::string name = entry.path().string().substr(directory.size());
    if (entry.is_regular_file()) name += " " + std::to_string(entry.file_size());
    names.push_back(name);
  }
  // The directory iterator promises no order, so two listings of an unchanged tree could differ
  // without the sort.
  std::sort(names.begin(), names.end());
  return names;
}

// ZIP is complete and serves the clean check. 7Z names a program that does not exist, which gives
// the other check something to report.
const char* const kZipDefinition =
    "Archiver ZIP\n Extension ZIP\n Ident 0,504b0304\n Add zip -j %a %f\n"
    " Extract unzip -o %a %f\nEnd\n"
    "Archiver 7Z\n Extension 7Z\n Add no-such-7z-program a %a %f\nEnd\n";

// Run by root (as the suite is), the check says whose access it judges:
// root's here, the owner of the scratch directory that holds the state.
std::string rootLine(const std::string& stateDirectory) {
  // Gives an empty string for other users, so callers can join it into the expected output without
  // a condition of their own.
  if (::geteuid() != 0) return "";
  return "Running as root: access is checked for root, the owner of the state directory \"" +
         stateDirectory + "\"; --user NAME checks it for the user the service runs as\n";
}

TEST(RunControl, CheckOfACleanConfigurationEndsWithZeroAndMakesNothing) {
  // The check looks for the archiver programs and reports a missing one, so "no errors" can be
  // expected only where both are installed.
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip needed";
  ScratchDir dir;
  dir.write("ARC.CFG", kZipDefinition);
  dir.write("KORVANE.CFG",
            "statuslog korvane.log\nCompressCfg ARC.CFG\nInputPath in\nArcPath arc\n"
            "dial\n- /\nend\n"
            "Version7 db NODEX\n NodeList NODELIST.??? 2\n ArcMethod ZIP\n"
            " ArcList NODELIST.Z?? 3\n");
  // A missing directory would add a note to the output, so they are made first, and before the
  // listing is taken.
  for (const char* sub : {"in", "arc", "db"}) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.file(sub)));
  }
  const std::vector<std::string> before = tree(dir.path());
  BinaryRun run = runKorvaneBinary(dir.path(), {"--check"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, rootLine(std::filesystem::canonical(dir.path()).string()) +
                         "KORVANE.CFG: no errors, no warnings\n");
  EXPECT_EQ(tree(dir.path()), before);  // no log, no state file
}

TEST(RunControl, CheckReportsEveryFindingWithItsPlaceAndMakesNothing) {
  ScratchDir dir;
  dir.write("ARC.CFG", kZipDefinition);
  dir.write("PW.TXT", "Password 2:5020/1 pw\n2:5020/2,3 secret\n");
  dir.write("BAD.CFG",
            "statuslog logs/korvane.log\n"      // 1: its directory is missing
            "CompressCfg ARC.CFG\n"
            "InputPath ~/in\n"                  // 3: warned, missing, made by the run
            "ArcPath\n"                         // 4: no name
            "MsgFromNode 2:5020/1042,7\n"       // 5
            "dial\n- /\nend\n"
            "Version7 db NODEX\n"               // 9: db is missing, made by the run
            " NodeList NODELIST.??? 2\n"
            " NodeDif NODEDIFF.???\n"           // 11
            " ArcMethod 7Z\n"                   // 12: a digit, and no program
            " ArcList NODELIST.Z?? 3x\n"        // 13
            " PasswordFile PW.TXT\n"            // 14: line 2 of it is broken
            " Phone 2:5020/1 7-095-1\n");
  const std::vector<std::string> before = tree(dir.path());
  BinaryRun run = runKorvaneBinary(dir.path(), {"-cBAD.CFG", "--check"});
  EXPECT_EQ(run.status, 1);
  const std::string full = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(run.out,
            "BAD.CFG:3: Warning: \"~/in\" begins with '~', which is not expanded: the name is "
            "taken as it stands\n"
            "BAD.CFG:4: Error in line 4: \"ArcPath\"\n"
            "BAD.CFG:5: Error in line 5: \"MsgFromNode 2:5020/1042,7\"\n"
            "BAD.CFG:11: Unknown or out of sequence cfg line: \" NodeDif NODEDIFF.???\" (did you "
            "mean NodeDiff?)\n"
            "BAD.CFG:13: Error in line 13: \" ArcList NODELIST.Z?? 3x\"\n" +
                full + "/PW.TXT:2: Error in line 2: \"2:5020/2,3 ******\"\n" + rootLine(full) +
            "BAD.CFG:1: Directory \"" + full + "/logs\" (statuslog) does not exist\n"
            "BAD.CFG:3: Note: directory \"" + full + "/~/in\" (InputPath) does not exist yet; the "
            "run makes it\n"
            "BAD.CFG:9: Note: directory \"" + full + "/db\" (Version7) does not exist yet; the run "
            "makes it\n"
            "BAD.CFG:12: ArcMethod 7Z: the letter '7' makes dated archive names such as .722, "
            "which are not recognised as dated; give a letter that is not a digit, as in 7Z,s\n"
            "BAD.CFG:12: ArcMethod 7Z: program \"no-such-7z-program\" not found\n"
            "BAD.CFG: 7 errors, 2 warnings\n");
  EXPECT_EQ(tree(dir.path()), before);

  // A normal run (without the status log) stops at the first line error,
  // before any directory is made.
  std::string text = dir.read("BAD.CFG");
  dir.write("BAD.CFG", text.substr(text.find('\n') + 1));
  const std::vector<std::string> again = tree(dir.path());
  BinaryRun normal = runKorvaneBinary(dir.path(), {"-cBAD.CFG"});
  // A normal run gives 6 where --check gave 1. The '~' warning does not stop it, but the ArcPath
  // error does, so the bad MsgFromNode line after it goes unreported.
  EXPECT_EQ(normal.status, 6);
  EXPECT_EQ(normal.out,
            "Warning: \"~/in\" begins with '~', which is not expanded: the name is taken as it "
            "stands\n"
            "Error in line 3: \"ArcPath\"\n");
  EXPECT_EQ(tree(dir.path()), again);
}

TEST(RunControl, CheckOfAMissingConfigurationEndsWithOne) {
  ScratchDir dir;
  BinaryRun run = runKorvaneBinary(dir.path(), {"--check", "-cNONE.CFG"});
  // The message is that of a normal run, but --check ends with 1 where a normal run ends with 5.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Cannot open configuration file \"NONE.CFG\" (No such file or directory)\n");
  EXPECT_TRUE(tree(dir.path()).empty());
}

}  // namespace
}  // namespace korvane::test
