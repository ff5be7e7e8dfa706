#include "run/command_line.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace korvane {
namespace {

RunOptions parse(std::vector<const char*> args, bool* help = nullptr) {
  args.insert(args.begin(), "korvane");
  RunOptions options;
  bool run = parseCommandLine(static_cast<int>(args.size()), args.data(), options);
  if (help) *help = !run;
  return options;
}

TEST(CommandLine, OptionsAreSelectedByTheirSecondCharacter) {
  test::CapturedRun run;
  RunOptions o = parse({"-fi", "/P", "-r", "-t", "ignored", "-cmy.cfg"});
  EXPECT_TRUE(o.forceCompile);
  EXPECT_FALSE(o.ignoreState);  // the rest of "-fi" is ignored
  EXPECT_TRUE(o.prepareOnly);
  EXPECT_TRUE(o.continueOnCrcError);
  EXPECT_TRUE(o.toggleMode);
  EXPECT_EQ(o.configPath, "my.cfg");
  EXPECT_EQ(run.console(), "");
}

TEST(CommandLine, DefaultsAndEdgeCases) {
  test::CapturedRun run;
  EXPECT_EQ(parse({}).configPath, "KORVANE.CFG");
  EXPECT_EQ(parse({"-ca.cfg", "-cb.cfg"}).configPath, "b.cfg");  // the last -c wins
  EXPECT_EQ(parse({"-c", "x.cfg"}).configPath, "");  // a bare -c leaves the path empty
  bool help = false;
  parse({"-f", "/H"}, &help);
  EXPECT_TRUE(help);
  parse({"-?"}, &help);
  EXPECT_TRUE(help);
  parse({"-x", "-f"}, &help);
  EXPECT_FALSE(help);
  EXPECT_EQ(run.console(), "Can't understand \"-x\"\n\n");
}

TEST(CommandLine, HelpTextIsExact) {
  test::CapturedRun run;
  printHelp();
  EXPECT_EQ(run.console(),
            "\nAvailable options:\n\n"
            "-c<config>     Use <config> configuration file\n"
            "-f             Force compilation even if nothing new\n"
            "-i             Ignore <Korvane>.DAT (run as 1st time)\n"
            "-p             Prepare: Unarc and Apply diffs only\n"
            "-r             Continue Processing on CRC error\n"
            "-t             Toggle mode: Memory <-> File\n"
            "-h or -?       This help\n\n");
}

}  // namespace
}  // namespace korvane
