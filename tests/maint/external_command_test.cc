#include "maint/external_command.h"

#include <cstdlib>

#include "maint/maint_fixtures.h"

namespace korvane::test {
namespace {

// COMSPEC selects the interpreter and belongs to the whole process, so it is cleared before each
// test, against a value from outside, and after it, against one that the test set.
class ExternalCommand : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("COMSPEC"); }
  void TearDown() override { unsetenv("COMSPEC"); }
  // The recorder writes each argument in brackets on a line of its own and closes with three
  // dashes, which makes empty arguments and blanks visible.
  std::string recorded() const { return dir.read("args.txt"); }
  CapturedRun run;
  ScratchDir dir;
};

TEST_F(ExternalCommand, ReplacesWholeWordPlaceholdersAndShowsTheLine) {
  std::string prog = writeArgsRecorder(dir, "unpack", dir.file("args.txt"));
  int code = valueOf(runExternalCommand(prog + " e %a %f %l %d %A x%a \"%f\"",
                                        "C:/ARC/NODELIST.Z23", "NODELIST.???"));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(recorded(),
            "[e]\n[C:/ARC/NODELIST.Z23]\n[NODELIST.???]\n[C:/ARC/NODELIST.Z23]\n"
            "[NODELIST.???]\n[%A]\n[x%a]\n[%f]\n---\n");
  EXPECT_EQ(run.console(), "Executing \"" + prog +
                               " e C:/ARC/NODELIST.Z23 NODELIST.??? C:/ARC/NODELIST.Z23 "
                               "NODELIST.??? %A x%a \"%f\"\"\nExit Code 0\n");
}

TEST_F(ExternalCommand, QuotesGroupWordsAndAreRemovedFromTheArgument) {
  std::string prog = writeArgsRecorder(dir, "prog", dir.file("args.txt"));
  valueOf(runExternalCommand(prog + "  \"two  words\"\tpart\"ly quoted\" %a", "v", ""));
  EXPECT_EQ(recorded(), "[two  words]\n[partly quoted]\n[v]\n---\n");
}

TEST_F(ExternalCommand, EmptySecondValueIsAnEmptyLastArgument) {
  std::string prog = writeArgsRecorder(dir, "after", dir.file("args.txt"));
  valueOf(runExternalCommand(prog + " %a %f", "NODELIST.130", ""));
  EXPECT_EQ(recorded(), "[NODELIST.130]\n[]\n---\n");
  EXPECT_EQ(run.console(), "Executing \"" + prog + " NODELIST.130 \"\nExit Code 0\n");
}

TEST_F(ExternalCommand, ReturnsTheProgramsExitCode) {
  std::string prog = writeArgsRecorder(dir, "fails", dir.file("args.txt"), 3);
  EXPECT_EQ(valueOf(runExternalCommand(prog, "", "")), 3);
  EXPECT_NE(run.console().find("Exit Code 3\n"), std::string::npos);
}

TEST_F(ExternalCommand, EmptyTemplateStartsNothing) {
  FaultPlatform fault;
  ScopedPlatform scoped(fault);
  EXPECT_EQ(valueOf(runExternalCommand(" \t ", "a", "b")), -1);
  EXPECT_EQ(fault.spawns, 0);
  EXPECT_EQ(run.console(), "Error: empty command line for external command !\n");
}

TEST_F(ExternalCommand, ScriptWithoutInterpreterLineRunsThroughTheShell) {
  // Like a DOS batch file: it cannot be started directly.
  std::string prog = writeArgsRecorder(dir, "batch", dir.file("args.txt"), 4, false);
  FaultPlatform fault;
  ScopedPlatform scoped(fault);
  EXPECT_EQ(valueOf(runExternalCommand(prog + " %a", "x", "")), 4);
  EXPECT_EQ(fault.spawns, 2);
  EXPECT_EQ(recorded(), "[x]\n---\n");
}

TEST_F(ExternalCommand, ShellCommandsRunThroughTheInterpreter) {
  EXPECT_EQ(valueOf(runExternalCommand("exit 7", "", "")), 7);
  EXPECT_EQ(run.console(), "Executing \"exit 7\"\nExit Code 7\n");
}

TEST_F(ExternalCommand, MissingProgramGivesTheShellsCode) {
  EXPECT_EQ(valueOf(runExternalCommand("no-such-program-korvane %a", "x", "")), 127);
}

TEST_F(ExternalCommand, ComspecNamesTheInterpreter) {
  std::string shell = writeArgsRecorder(dir, "myshell", dir.file("args.txt"), 5);
  setenv("COMSPEC", shell.c_str(), 1);
  EXPECT_EQ(valueOf(runExternalCommand("nosuchcmd-korvane %a", "a b", "")), 5);
  EXPECT_EQ(recorded(), "[-c]\n[nosuchcmd-korvane 'a b']\n---\n");
}

// A file name must reach the program as one argument whichever way it is
// started, and never become shell syntax.
TEST_F(ExternalCommand, HostileFileNamesStayOneArgument) {
  const std::vector<std::string> names = {
      "with blank.123", "it's.123", "\"quoted\".123", "$HOME.123", "a;touch pwned.123",
      "`touch pwned`", "$(touch pwned)", "x&&touch pwned", "new\nline"};
  std::string direct = writeArgsRecorder(dir, "direct", dir.file("args.txt"));
  std::string batch = writeArgsRecorder(dir, "batch", dir.file("args.txt"), 0, false);
  ScopedCwd cwd(dir.path());
  for (const std::string& prog : {direct, batch}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(prog + " / " + name);
      std::remove(dir.file("args.txt").c_str());
      EXPECT_EQ(valueOf(runExternalCommand(prog + " %a %f", name, "second")), 0);
      EXPECT_EQ(recorded(), "[" + name + "]\n[second]\n---\n");
    }
  }
  EXPECT_FALSE(dir.exists("pwned"));
  EXPECT_FALSE(dir.exists("pwned.123"));
}

TEST_F(ExternalCommand, OverlongCommandLineIsRefused) {
  FaultPlatform fault;
  ScopedPlatform scoped(fault);
  std::string value(571, 'x');
  EXPECT_EQ(valueOf(runExternalCommand("prog %a", value, "")), -1);
  EXPECT_EQ(fault.spawns, 0);
  EXPECT_EQ(run.console().rfind("Error: command line longer than 575 characters, not executed:\n",
                                0),
            0u);
  EXPECT_EQ(run.console().find("Executing"), std::string::npos);
  // Exactly 575 characters still run.
  run.clear();
  EXPECT_EQ(valueOf(runExternalCommand("true " + std::string(570, 'y'), "", "")), 0);
  EXPECT_EQ(fault.spawns, 1);
}

TEST_F(ExternalCommand, AtMostThirtyNineWords) {
  std::string prog = writeArgsRecorder(dir, "many", dir.file("args.txt"));
  std::string line = prog;
  for (int i = 1; i <= 45; ++i) line += " w" + std::to_string(i);
  valueOf(runExternalCommand(line, "", ""));
  std::string expected;
  for (int i = 1; i <= 38; ++i) expected += "[w" + std::to_string(i) + "]\n";
  EXPECT_EQ(recorded(), expected + "---\n");
}

}  // namespace
}  // namespace korvane::test
