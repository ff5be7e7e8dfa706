/*
 * Feeds argument lists to parseCommandLine and checks the three things it gives back: the request,
 * the options it fills in and the arguments it did not understand. The parser prints nothing, so
 * each parsing test also demands an empty console; the texts come from printHelp and printVersion,
 * which are compared in full at the end. Order matters in the tables, since a later option can
 * replace an earlier one or go unread after a request for help.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace korvane {
namespace {

struct Parsed {
  RunOptions options;
  CommandLine line;
};

// Taken by value because a program name is put in front, as in argv. The options start from their
// defaults on each call.
Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "korvane");
  Parsed parsed;
  parsed.line = parseCommandLine(static_cast<int>(args.size()), args.data(), parsed.options);
  return parsed;
}

TEST(CommandLine, OptionsAreSelectedByTheirSecondCharacter) {
  test::CapturedRun run;
  // A leading - and / both introduce an option, and case does not matter. The plain word is
  // skipped, and what follows -c within the same argument is the path.
  Parsed p = parse({"-fi", "/P", "-r", "-t", "-Q", "ignored", "--check", "-cmy.cfg"});
  EXPECT_EQ(p.line.request, CommandRequest::Run);
  EXPECT_TRUE(p.options.forceCompile);
  EXPECT_FALSE(p.options.ignoreState);  // the rest of "-fi" is ignored
  EXPECT_TRUE(p.options.prepareOnly);
  EXPECT_TRUE(p.options.continueOnCrcError);
  EXPECT_TRUE(p.options.toggleMode);
  EXPECT_TRUE(p.options.quiet);
  EXPECT_TRUE(p.options.checkOnly);
  EXPECT_EQ(p.options.configPath, "my.cfg");
  EXPECT_EQ(run.console(), "");  // parsing writes nothing
}

TEST(CommandLine, RequestsAndConfigurationPath) {
  test::CapturedRun run;
  test::ScratchDir dir;
  dir.write("KORVANE.CFG", "");
  // A named string, because the table keeps only its c_str() pointer, which must stay valid
  // through the loop. The bare KORVANE.CFG in the table is the default path, not this file.
  const std::string cfg = dir.file("KORVANE.CFG");
  struct Case {
    std::vector<const char*> args;
    CommandRequest request;
    std::string configPath;
    std::vector<std::string> notUnderstood;
  };
  // Arguments are taken in order. Help or version stops the parsing, so -x after -? goes
  // unreported, but -x before --help still makes the line not understood. The last case is an
  // existing directory, which does not count as a configuration file.
  const Case cases[] = {
      {{}, CommandRequest::Run, "KORVANE.CFG", {}},
      {{"-ca.cfg", "-cb.cfg"}, CommandRequest::Run, "b.cfg", {}},  // the last one wins
      {{"-c", "x.cfg"}, CommandRequest::Run, "", {}},  // a bare -c leaves the path empty
      {{"-f", "/H"}, CommandRequest::Help, "KORVANE.CFG", {}},
      {{"-?", "-x"}, CommandRequest::Help, "KORVANE.CFG", {}},  // help ends the parsing
      {{"--help"}, CommandRequest::Help, "KORVANE.CFG", {}},
      {{"--version", "-h"}, CommandRequest::Version, "KORVANE.CFG", {}},
      {{"-x", "-f", "--verbose", "-v"}, CommandRequest::NotUnderstood, "KORVANE.CFG",
       {"-x", "--verbose", "-v"}},
      {{"-x", "--help"}, CommandRequest::NotUnderstood, "KORVANE.CFG", {"-x"}},
      // A "/" that names an existing file is the configuration, as after -c;
      // a path to anything else is not understood (it would have been -r,
      // -h or -t); otherwise its second character is the option.
      {{cfg.c_str()}, CommandRequest::Run, cfg, {}},
      {{"-cother.cfg", cfg.c_str()}, CommandRequest::Run, cfg, {}},
      {{cfg.c_str(), "-cother.cfg"}, CommandRequest::Run, "other.cfg", {}},
      {{"/xno/KORVANE.CFG"}, CommandRequest::NotUnderstood, "KORVANE.CFG", {"/xno/KORVANE.CFG"}},
      {{"/root/KORVANE.CFG"}, CommandRequest::NotUnderstood, "KORVANE.CFG", {"/root/KORVANE.CFG"}},
      {{"/home/nobody-here/KORVANE.CFG"}, CommandRequest::NotUnderstood, "KORVANE.CFG",
       {"/home/nobody-here/KORVANE.CFG"}},
      {{dir.path().c_str()}, CommandRequest::NotUnderstood, "KORVANE.CFG", {dir.path()}},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The joined arguments name the case in a failure message.
    for (const char* a : c.args) shown += std::string(a) + " ";
    Parsed p = parse(c.args);
    EXPECT_EQ(p.line.request, c.request) << shown;
    EXPECT_EQ(p.options.configPath, c.configPath) << shown;
    EXPECT_EQ(p.line.notUnderstood, c.notUnderstood) << shown;
  }
  EXPECT_EQ(run.console(), "");
}

// --user names whose access --check judges; a run never changes its user,
// so without --check the option is not understood.
TEST(CommandLine, UserGoesWithCheck) {
  test::CapturedRun run;
  struct Case {
    std::vector<const char*> args;
    CommandRequest request;
    std::string user;
    std::vector<std::string> notUnderstood;
  };
  // The name comes from the next argument or after =, and --user may stand before or after
  // --check. Without --check the name is still stored, but only --user is reported, not ftn. A
  // missing or empty name is refused even with --check. --help wins over the missing --check,
  // though not over an unknown option before it, such as -x.
  const Case cases[] = {
      {{"--check", "--user", "ftn"}, CommandRequest::Run, "ftn", {}},
      {{"--user=nobody", "--check", "-cx.cfg"}, CommandRequest::Run, "nobody", {}},
      {{"--user", "ftn"}, CommandRequest::NotUnderstood, "ftn", {"--user"}},
      {{"--check", "--user"}, CommandRequest::NotUnderstood, "", {"--user"}},
      {{"--check", "--user="}, CommandRequest::NotUnderstood, "", {"--user="}},
      {{"--user", "ftn", "--help"}, CommandRequest::Help, "ftn", {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    Parsed p = parse(c.args);
    EXPECT_EQ(p.line.request, c.request) << shown;
    EXPECT_EQ(p.options.checkUser, c.user) << shown;
    EXPECT_EQ(p.line.notUnderstood, c.notUnderstood) << shown;
  }
  EXPECT_EQ(run.console(), "");
}

TEST(CommandLine, HelpAndVersionTexts) {
  test::CapturedRun run;
  printHelp();
  EXPECT_EQ(run.console(),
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
            "--user <name>  With --check: judge access as that user (root only)\n\n");
  // Emptied so that the version line is compared alone, without the help text.
  run.clear();
  printVersion();
  EXPECT_EQ(run.console(), "Korvane 1.31 DOS 32 (large-memory build)\n");
}

}  // namespace
}  // namespace korvane
