// A real SIGINT sent to the running program (the large-memory build in
// memory mode and the small-memory build, which always uses files), at a
// moment read from its status log: while it reads a large list, while it
// applies a nodediff to it, and after the list has been read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "hardening/hardening_support.h"
#include "support/binary_runner.h"

namespace korvane::test {
namespace {

struct Started {
  pid_t pid = -1;
  std::string outPath;
};

// Starts the program in a directory with standard output to a file.
Started start(const std::string& binary, const std::string& directory,
              const std::vector<std::string>& args, const std::string& outPath) {
  Started s;
  s.outPath = outPath;
  s.pid = fork();
  if (s.pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int devNull = open("/dev/null", O_RDWR);
    dup2(out, 1);
    dup2(devNull, 2);
    dup2(devNull, 0);
    for (const std::string& e : pinnedClockEnvironment()) putenv(strdup(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return s;
}

int wait(const Started& s) {
  int status = 0;
  waitpid(s.pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Waits until the file holds the text after its first `from` bytes (what
// earlier runs logged); false after 60 seconds.
bool waitFor(const std::string& path, const std::string& text, std::size_t from) {
  for (int i = 0; i < 6000; ++i) {
    std::string log = readFile(path);
    if (log.size() > from && contains(log.substr(from), text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct SignalSetup {
  ScratchDir dir;
  std::string binary;
  Tree oldDb;
  std::string state;

  // The first generation compiled, the second (large) one in place.
  SignalSetup(const std::string& program, bool withDiff) : binary(program) {
    std::string c = "statuslog korvane.log\ntmppath tmp\nkillafter\n"
                    "dial\n  -  /\nend\n"
                    "Version7 db NODEX SYSOP\n"
                    "  FidoUserLst db/USERS.LST\n  SysOpLst\n"
                    "  NodeList nl/NODELIST.???\n";
    if (withDiff) c += "  NodeDiff nl/NODEDIFF.???\n";
    dir.write("KORVANE.CFG", c);
    dir.write("nl/NODELIST.121", syntheticList(121, 20, 50));
    BinaryRun first = runKorvaneBinary(dir.path(), {}, {.binary = binary});
    EXPECT_EQ(first.status, 0) << first.out;
    oldDb = readTree(dir.file("db"));
    state = dir.read("KORVANE.Dat");
  }

  // The database, the state file and the temporary files after a run that
  // a break ended.
  void expectPreviousGeneration() {
    EXPECT_TRUE(readTree(dir.file("db")) == oldDb) << "the previous database changed";
    EXPECT_TRUE(dir.read("KORVANE.Dat") == state) << "the state file changed";
    EXPECT_TRUE(nothingLeftIn(dir.file("tmp")));
    std::string log = dir.read("korvane.log");
    EXPECT_TRUE(statusLogIsWhole(log));
    EXPECT_TRUE(endsWith(log, "KRVN Terminating with Errorlevel 11.\r\n"
                              + log.substr(log.rfind("  "))))
        << "the log does not end with the run-ending lines";
    EXPECT_TRUE(contains(log, "KRVN !!! User Break !!!\r\n"));
  }
};

class RealSignal : public ::testing::TestWithParam<const char*> {};

TEST_P(RealSignal, WhileAListIsReadEndsWithElevenAndKeepsTheDatabase) {
  SignalSetup s(GetParam(), false);
  s.dir.write("nl/NODELIST.122", syntheticList(122, 4000, 100));
  const std::size_t logged = s.dir.read("korvane.log").size();
  Started run = start(s.binary, s.dir.path(), {}, s.dir.file("out.txt"));
  ASSERT_TRUE(waitFor(s.dir.file("korvane.log"), "KRVN Processing \"", logged));
  // At once: an optimised build reads the 400,000 systems in about a
  // tenth of a second.
  kill(run.pid, SIGINT);
  int status = wait(run);
  std::string out = readFile(run.outPath);
  EXPECT_EQ(status, 11) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_TRUE(endsWith(out, "\n!!! User Break !!!\n\nTerminating with Errorlevel 11.\n"));
  s.expectPreviousGeneration();

  BinaryRun next = runKorvaneBinary(s.dir.path(), {}, {.binary = s.binary});
  EXPECT_EQ(next.status, 0) << next.out.substr(next.out.size() > 2000 ? next.out.size() - 2000 : 0);
  EXPECT_NE(readTree(s.dir.file("db")), s.oldDb);
}

TEST_P(RealSignal, WhileNodediffsAreAppliedKeepsAWholeGeneration) {
  SignalSetup s(GetParam(), true);
  // A large list and a chain of nodediffs, each giving the list a new
  // header and copying its lines one command per line, so that applying
  // them takes a while.
  const std::string big = syntheticList(121, 4000, 100);
  s.dir.write("nl/NODELIST.121", big);
  const std::string body = big.substr(big.find('\n') + 1);
  std::size_t lines = 0;
  for (char c : body) lines += c == '\n';
  std::string copyAll;
  for (std::size_t i = 0; i < lines; ++i) copyAll += "C1\r\n";
  auto header = [&](int day) {
    std::string h = big.substr(0, big.find('\n') + 1);
    char d[8];
    std::snprintf(d, sizeof d, "%03d", day);
    std::size_t at = h.find("Day number ") + 11;
    h.replace(at, 3, d);
    return h;
  };
  std::map<int, std::string> generations{{121, big}};
  for (int day = 122; day <= 140; ++day) {
    char name[32];
    std::snprintf(name, sizeof name, "nl/NODEDIFF.%03d", day);
    s.dir.write(name, header(day - 1) + "D1\r\nA1\r\n" + header(day) + copyAll + "\x1A");
    generations[day] = header(day) + body;
  }
  const std::size_t logged = s.dir.read("korvane.log").size();
  Started run = start(s.binary, s.dir.path(), {"-p"}, s.dir.file("out.txt"));
  ASSERT_TRUE(waitFor(s.dir.file("korvane.log"), "KRVN Applying \"", logged));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  kill(run.pid, SIGINT);
  int status = wait(run);
  std::string out = readFile(run.outPath);
  EXPECT_EQ(status, 11) << out;
  EXPECT_TRUE(endsWith(out, "\n!!! User Break !!!\n\nTerminating with Errorlevel 11.\n")) << out;
  EXPECT_TRUE(s.dir.read("KORVANE.Dat") == s.state);
  // One generation, whole; every nodediff newer than it still there.
  std::vector<std::string> names = s.dir.list("nl");
  ASSERT_FALSE(names.empty());
  ASSERT_EQ(names.back().rfind("NODELIST.", 0), 0u) << ::testing::PrintToString(names);
  int day = std::atoi(names.back().c_str() + 9);
  EXPECT_TRUE(s.dir.read("nl/" + names.back()) == generations[day]) << names.back();
  EXPECT_EQ(names.size(), 1u + (140 - day)) << ::testing::PrintToString(names);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    EXPECT_GT(std::atoi(names[i].c_str() + 9), day) << names[i];
  }
}

TEST_P(RealSignal, AfterTheListWasReadTheIndexesAreFinished) {
  SignalSetup s(GetParam(), false);
  std::string list = syntheticList(122, 4000, 100);
  s.dir.write("nl/NODELIST.122", list);
  const std::size_t logged = s.dir.read("korvane.log").size();
  Started run = start(s.binary, s.dir.path(), {}, s.dir.file("out.txt"));
  ASSERT_TRUE(waitFor(s.dir.file("korvane.log"), "KRVN Nodelist Input Completed.", logged));
  kill(run.pid, SIGINT);
  int status = wait(run);
  std::string out = readFile(run.outPath);
  EXPECT_EQ(status, 0) << out.substr(out.size() > 600 ? out.size() - 600 : 0) << "\nlog:\n" << s.dir.read("korvane.log");

  // The same list compiled without a break gives the same database.
  ScratchDir again;
  again.write("KORVANE.CFG", s.dir.read("KORVANE.CFG"));
  again.write("nl/NODELIST.122", list);
  ASSERT_EQ(runKorvaneBinary(again.path(), {}, BinaryOptions{.binary = s.binary}).status, 0);
  EXPECT_TRUE(readTree(s.dir.file("db")) == readTree(again.file("db")));
}

INSTANTIATE_TEST_SUITE_P(Builds, RealSignal, ::testing::Values(KORVANE_BINARY, KORVANE16_BINARY));

}  // namespace
}  // namespace korvane::test
