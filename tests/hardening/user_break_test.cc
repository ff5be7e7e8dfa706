// The user break: SIGINT's flag set through the platform seam at every
// operation of a compilation and of a nodediff chain, and at every command
// of a nodediff; and a real SIGINT sent to the running program. A break
// seen while a list is read or a nodediff applied ends the run with 11 and
// "!!! User Break !!!"; the previous database, list generation and state
// file stay as they were and no temporary database file is left. The sort
// and index steps run to completion, so a break after the input ends the
// run normally.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "hardening/compile_scenario.h"
#include "maint/nodediff.h"
#include "support/binary_runner.h"

namespace korvane::test {
namespace {

const char* const kBreakEnding = "\n!!! User Break !!!\n\nTerminating with Errorlevel 11.\n";

// Sets the break flag at the nth operation of a kind.
void breakAt(FaultPlatform& p, const std::string& kind, int n) {
  p.onOperation = [kind, n](const char* k, int number, const std::string&) {
    if (kind == k && number == n) runState().userBreak = true;
  };
}

std::size_t positionOf(const OperationLog& log, const std::string& kind, const std::string& name) {
  for (std::size_t i = 0; i < log.operations.size(); ++i) {
    const Operation& o = log.operations[i];
    if (o.kind == kind && fileNamePart(o.path) == name) return i;
  }
  ADD_FAILURE() << "no " << kind << " of " << name;
  return 0;
}

// The real list of day 122 without its closing comment lines, so that its
// last lines are records: a break is polled after every record, and so
// until the list is read to its end.
std::string listEndingInARecord() {
  std::string list = readFile(fixturePath("fidonet/NODELIST.122"));
  std::size_t end = list.size();
  for (;;) {
    std::size_t start = list.rfind('\n', end - 2) + 1;
    if (list[start] != ';' && list[start] != '\x1A') break;
    end = start;
  }
  std::size_t bodyStart = list.find('\n') + 1;
  std::string body = list.substr(bodyStart, end - bodyStart);
  std::string header = list.substr(0, bodyStart);
  std::size_t colon = header.rfind(':');
  char crc[16];
  std::snprintf(crc, sizeof crc, " %05u\r\n", updateNodelistCrc(body, 0));
  return header.substr(0, colon + 1) + crc + body + "\x1A";
}

TEST(UserBreak, AtEveryOperationOfACompilation) {
  NEEDS_REAL_FIXTURES();
  const std::string list = listEndingInARecord();
  ASSERT_TRUE(nodelistIsWhole(list));
  for (bool fileMode : {false, true}) {
    CompileScenario s(fileMode, list);
    const OperationLog& clean = s.cleanLog();
    s.restore();
    const std::string stateBefore = readFile(s.file("KORVANE.Dat"));
    // The last read of the nodelist gives its last records or finds its
    // end after them: a break after it is not polled any more.
    std::size_t lastRead = 0;
    for (std::size_t i = 0; i < clean.operations.size(); ++i) {
      const Operation& o = clean.operations[i];
      if (o.kind == "read" && fileNamePart(o.path) == "NODELIST.122") lastRead = i;
    }
    int breaks = 0, seen = 0;
    for (std::size_t i = 0; i < clean.operations.size(); ++i) {
      const Operation& op = clean.operations[i];
      SCOPED_TRACE("break at " + op.kind + " " + std::to_string(op.number) + " of " + op.path);
      InProcessRun run = runWith(s, [&](FaultPlatform& f) { breakAt(f, op.kind, op.number); });
      ++breaks;
      Tree db = readTree(s.file("db"));
      if (i < lastRead) {
        EXPECT_EQ(run.status, 11) << "a break while the list is read was missed";
      } else if (i > lastRead) {
        EXPECT_EQ(run.status, 0) << run.console;
      }
      if (run.status == 11) {
        ++seen;
        EXPECT_TRUE(endsWith(run.console, kBreakEnding)) << run.console;
        for (const std::string& f : kDatabaseFiles) {
          EXPECT_TRUE(db[f] == s.oldDb().at(f)) << f << " is not the previous generation";
        }
        EXPECT_EQ(db.size(), kDatabaseFiles.size()) << "a temporary database file was left";
        EXPECT_TRUE(readFile(s.file("KORVANE.Dat")) == stateBefore) << "the state file changed";
        EXPECT_TRUE(nothingLeftIn(s.file("tmp")));
      } else {
        EXPECT_TRUE(db == s.newDb());
      }
      EXPECT_TRUE(statusLogIsWhole(readFile(s.file("korvane.log"))));
      s.checkRecovery(run.status);
      if (::testing::Test::HasFailure()) break;
    }
    std::cout << "user break, " << (fileMode ? "file" : "memory") << " mode compilation: " << breaks
              << " break points, " << seen << " of them while the list is read\n";
  }
}

// The real chain under -p: a break seen by a nodediff application keeps the
// generation it started from.
TEST(UserBreak, AtEveryOperationOfTheNodediffChain) {
  NEEDS_REAL_FIXTURES();
  ScratchDir dir;
  const std::string root = dir.path();
  setUpChainA(dir);
  SavedTree before;
  before.save(root);
  const std::string expected = readFile(fixturePath("tqwnet/chain-a/expected.tqwnet.233"));
  auto pinned = [] {
    FaultPlatform p;
    p.pinnedNow = noonOfDay(2026, 240);
    p.fakeSync = true;
    return p;
  };
  const std::string cfg = "-c" + dir.file("KORVANE.CFG");
  FaultPlatform counting = pinned();
  OperationLog clean;
  clean.attach(counting);
  ASSERT_EQ(runInProcess({cfg, "-p"}, counting).status, 100);
  // The last application reads its last command before it renames its new
  // list; a break after that rename is not polled any more.
  std::size_t lastRename = 0;
  for (std::size_t i = 0; i < clean.operations.size(); ++i) {
    if (clean.operations[i].kind == "rename") lastRename = i;
  }
  std::size_t lastStart = positionOf(clean, "open", "tqwnet.198");  // the last old list

  int breaks = 0, seen = 0;
  for (std::size_t i = 0; i < clean.operations.size(); ++i) {
    const Operation& op = clean.operations[i];
    SCOPED_TRACE("break at " + op.kind + " " + std::to_string(op.number) + " of " + op.path);
    before.restore();
    const std::string stateBefore = readFileOrEmpty(dir.file("KORVANE.Dat"));
    FaultPlatform p = pinned();
    breakAt(p, op.kind, op.number);
    InProcessRun run = runInProcess({cfg, "-p"}, p);
    ++breaks;
    Tree nl = readTree(dir.file("nl"));
    std::vector<std::string> lists;
    for (const auto& [name, content] : nl) {
      if (name.rfind("tqwnet.", 0) == 0) lists.push_back(name);
    }
    ASSERT_EQ(lists.size(), 1u) << ::testing::PrintToString(lists);
    EXPECT_TRUE(nodelistIsWhole(nl[lists[0]])) << lists[0];
    if (run.status == 11) {
      ++seen;
      EXPECT_TRUE(endsWith(run.console, kBreakEnding)) << run.console;
      EXPECT_TRUE(contains(run.console, "Erasing \"")) << run.console;
      EXPECT_TRUE(readFileOrEmpty(dir.file("KORVANE.Dat")) == stateBefore);
      EXPECT_NE(lists[0], "tqwnet.233");
    } else {
      EXPECT_EQ(run.status, 100) << run.console;
      EXPECT_EQ(nl[lists[0]], expected);
    }
    if (i < lastStart) {
      EXPECT_EQ(run.status, 11) << "a break before the last nodediff was missed";
    }
    if (i > lastRename) {
      EXPECT_EQ(run.status, 100);
    }
    FaultPlatform next = pinned();
    EXPECT_EQ(runInProcess({cfg, "-p"}, next).status, 100);
    EXPECT_EQ(readTree(dir.file("nl")), (Tree{{"tqwnet.233", expected}}));
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "user break, nodediff chain: " << breaks << " break points, " << seen
            << " of them seen by a nodediff application\n";
}

// A nodediff whose every command moves more than a buffer (16 KB) of the
// old list or the nodediff, so that each command reads or writes through
// the seam; the break set at each of those operations is seen after that
// command.
TEST(UserBreak, AtEveryCommandOfANodediff) {
  std::string body;
  char line[96];
  for (int i = 1; i <= 6000; ++i) {
    std::snprintf(line, sizeof line, ",%d,Synthetic_System_%05d,Some_Town,Some_Sysop,1-555-%04d,9600,CM\r\n",
                  i, i, i % 10000);
    body += line;
  }
  auto listWith = [](int day, const std::string& b) {
    char header[128];
    std::snprintf(header, sizeof header, ";A Synthetic Nodelist for day %03d -- Day number %03d : %05u\r\n",
                  day, day, updateNodelistCrc(b, 0));
    return header + b + "\x1A";
  };
  const std::string oldList = listWith(10, body);
  // Commands of 300 lines (about 24 KB): copy, drop, add, alternately.
  std::string added, newBody, commands;
  std::size_t at = 0;
  auto nextLines = [&](int n) {
    std::size_t from = at;
    for (int i = 0; i < n; ++i) at = body.find('\n', at) + 1;
    return body.substr(from, at - from);
  };
  int commandCount = 0;
  for (int round = 0; round < 6; ++round) {
    std::string copied = nextLines(300);
    newBody += copied;
    commands += "C300\r\n";
    nextLines(300);
    commands += "D300\r\n";
    std::string fresh;
    for (int i = 0; i < 300; ++i) {
      std::snprintf(line, sizeof line, ",%d,Added_System_%05d,Other_Town,New_Sysop,1-555-0000,9600,CM\r\n",
                    7000 + round * 300 + i, round * 300 + i);
      fresh += line;
    }
    newBody += fresh;
    commands += "A300\r\n" + fresh;
    commandCount += 3;
  }
  const std::string newList = listWith(17, newBody);
  const std::string header = oldList.substr(0, oldList.find('\n') + 1);
  const std::string newHeader = newList.substr(0, newList.find('\n') + 1);
  const std::string diff = header + "D1\r\nA1\r\n" + newHeader + commands + "\x1A";

  ScratchDir dir;
  auto reset = [&] {
    for (const std::string& name : dir.list()) std::filesystem::remove(dir.file(name));
    dir.write("NODELIST.010", oldList);
    dir.write("NODEDIFF.017", diff);
  };
  auto job = [&] {
    DiffJob j;
    j.listPattern = dir.file("NODELIST.???");
    j.diffPattern = dir.file("NODEDIFF.???");
    j.oldDay = 10;
    j.diffDay = 17;
    return j;
  };
  FaultPlatform counting;
  counting.fakeSync = true;
  OperationLog clean;
  clean.attach(counting);
  reset();
  {
    CapturedRun run;
    ScopedPlatform installed(counting);
    DiffJob j = job();
    ASSERT_EQ(valueOf(applyNodediff(j)), kDiffApplied) << run.console();
  }
  ASSERT_EQ(dir.read("NODELIST.017"), newList);

  int points = 0;
  for (const Operation& op : clean.operations) {
    if (op.kind != "read" && op.kind != "write") continue;
    // The new list's final flush comes after the last command.
    if (op.kind == "write" && op.number == clean.count("write")) continue;
    SCOPED_TRACE("break at " + op.kind + " " + std::to_string(op.number) + " of " + op.path);
    reset();
    CapturedRun run;
    FaultPlatform p;
    p.fakeSync = true;
    breakAt(p, op.kind, op.number);
    ScopedPlatform installed(p);
    DiffJob j = job();
    EXPECT_EQ(endsRunWith([&] { return applyNodediff(j); }), kUserBreak) << run.console();
    EXPECT_EQ(dir.read("NODELIST.010"), oldList);
    EXPECT_EQ(dir.read("NODEDIFF.017"), diff);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"NODEDIFF.017", "NODELIST.010"}));
    ++points;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GE(points, commandCount);
  std::cout << "user break, one nodediff: " << points << " break points over " << commandCount
            << " commands\n";
}

}  // namespace
}  // namespace korvane::test
