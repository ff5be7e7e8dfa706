// -q and the console: a quiet run shows its output only when it fails,
// progress counters reach a terminal only.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include "common/nodelist_crc.h"
#include "e2e/e2e_setup.h"

namespace korvane::test {
namespace {

// A small list in the real format with its CRC; enough entries for the
// sysop index to count them on the screen.
std::string smallList(int day, bool wrongCrc) {
  std::string body = "Zone,1,Test_Zone,Somewhere,Zone_Coordinator,1-555-0000,33600,CM\r\n";
  char line[128];
  for (int net = 100; net < 103; ++net) {
    std::snprintf(line, sizeof line, "Host,%d,Net_%d,Town,Host_Sysop_%d,1-%d-0000,33600,CM\r\n", net,
                  net, net, net);
    body += line;
    for (int node = 1; node <= 150; ++node) {
      std::snprintf(line, sizeof line, ",%d,System_%d,Town,Sysop_%d_%d,1-%d-%04d,33600,CM\r\n", node,
                    node, net, node, net, node);
      body += line;
    }
  }
  char header[96];
  std::snprintf(header, sizeof header, ";A Test Nodelist -- Day number %03d : %05u\r\n", day,
                static_cast<unsigned>(updateNodelistCrc(body, 0) ^ (wrongCrc ? 1 : 0)));
  return header + body + "\x1A";
}

// A tree with one list to compile; `broken` makes the run fail half way
// (the list fails its CRC check: errorlevel 10, the compilation abandoned), `badConfig` makes it fail while the configuration is read.
void setUp(const ScratchDir& dir, bool broken, bool badConfig) {
  dir.write("KORVANE.CFG", std::string("statuslog korvane.log\n") + (badConfig ? "MsgSize 04096\n" : "") +
                               "dial\n  -  /\nend\n"
                               "Version7 db NODEX SYSOP\n"
                               "  SysOpLst\n"
                               "  NodeList nl/NODELIST.???\n");
  platform().makeDirectory(dir.file("db"));
  platform().makeDirectory(dir.file("nl"));
  dir.write("nl/NODELIST.121", smallList(121, broken));
}

TEST(QuietRun, ShowsEverythingWhenTheRunFailsAndNothingOtherwise) {
  struct Case {
    const char* name;
    bool broken, badConfig, secondRun;
    int status;
  };
  const Case cases[] = {
      {"compiled", false, false, false, 0},
      {"nothing new", false, false, true, 100},
      {"list refused", true, false, false, 10},
      {"configuration error", false, true, false, 6},
  };
  // The log without the free memory, which changes from run to run.
  auto logOf = [](const ScratchDir& dir) {
    std::vector<std::string> texts = logTexts(dir.read("korvane.log"));
    std::erase_if(texts, [](const std::string& t) { return t.rfind("MemFree:", 0) == 0; });
    return texts;
  };
  for (const Case& c : cases) {
    // The same tree in the same place, loud and then quiet: the output names
    // the directory.
    ScratchDir dir;
    auto run = [&](std::vector<std::string> args) {
      if (std::unique_ptr<Directory> top = platform().openDirectory(dir.path())) {
        for (const DirItem& item : top->list()) top->removeTree(item.name);
      }
      setUp(dir, c.broken, c.badConfig);
      if (c.secondRun) runKorvaneBinary(dir.path(), {}, utcClock());
      BinaryRun result = runKorvaneBinary(dir.path(), args, utcClock());
      return std::make_pair(result, logOf(dir));
    };
    auto [loud, loudLog] = run({});
    auto [quiet, quietLog] = run({"-q"});
    EXPECT_EQ(loud.status, c.status) << c.name << "\n" << loud.out;
    EXPECT_EQ(quiet.status, c.status) << c.name;
    const bool shown = c.status != 0 && c.status != 100;
    EXPECT_EQ(quiet.out, shown ? loud.out : "") << c.name;
    EXPECT_EQ(quiet.err, shown ? loud.err : "") << c.name;
    if (shown && !c.badConfig) {
      EXPECT_NE(quiet.out.find("\nTerminating with Errorlevel " + std::to_string(c.status) + ".\n"),
                std::string::npos)
          << c.name;
    }
    EXPECT_EQ(quietLog, loudLog) << c.name;  // the status log is the same either way
  }
}

// Cron mails standard output and error as one: a failing quiet run shows
// them in the order a loud run does, the banner first, and what a command
// the run starts writes to standard error where it wrote it.
TEST(QuietRun, OutputAndErrorToOneFileKeepTheirOrder) {
  auto combined = [](const std::string& options) {
    ScratchDir dir;
    setUp(dir, true, false);
    dir.write("KORVANE.CFG", "dial\n  -  /\nend\n"
                             "Version7 db NODEX SYSOP\n"
                             "  NodeList nl/NODELIST.???\n"
                             "  BeforeCompile sh -c 'echo before the list >&2'\n");
    const std::string command = "cd " + shellWord(dir.path()) + " && TZ=UTC " +
                                pinnedClockShellPrefix() + shellWord(KORVANE_BINARY) + options + " >both.txt 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << options;
    std::string text = dir.read("both.txt");
    // The one line that names the free memory changes from run to run.
    const std::size_t at = text.find("MemFree:");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    for (std::size_t p = text.find(dir.path()); p != std::string::npos; p = text.find(dir.path(), p)) {
      text.replace(p, dir.path().size(), "<dir>");
    }
    return text;
  };
  const std::string loud = combined("");
  EXPECT_EQ(loud.rfind("\nKorvane ver.", 0), 0u) << loud;
  EXPECT_LT(loud.find("Compiling to"), loud.find("before the list")) << loud;
  EXPECT_EQ(combined(" -q"), loud);
}

TEST(QuietRun, ProgressCountersReachATerminalOnly) {
  ScratchDir dir;
  setUp(dir, false, false);
  BinaryRun piped = runKorvaneBinary(dir.path(), {}, utcClock());
  ASSERT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(piped.out.find('\r'), std::string::npos) << piped.out;
  if (!haveProgram("script")) GTEST_SKIP() << "no script(1) for a terminal";
  // script(1) gives the program a terminal of its own and keeps what it showed.
  ScratchDir terminalDir;
  setUp(terminalDir, false, false);
  const std::string typescript = terminalDir.file("typescript");
  const std::string command = "cd " + shellWord(terminalDir.path()) + " && TZ=UTC script -qec " +
                              shellWord(pinnedClockShellPrefix() + KORVANE_BINARY + " -f") + " " +
                              shellWord(typescript) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string shown = terminalDir.read("typescript");
  EXPECT_NE(shown.find("100\r"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Terminating with Errorlevel 0."), std::string::npos) << shown;
}

}  // namespace
}  // namespace korvane::test
