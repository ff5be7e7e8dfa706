// A file of junk arrives as the newest generation of a private list (one
// without a CRC, so maintenance has nothing to hold the newcomer to).
// Without a ";A" header with a CRC the junk is taken for a private list
// too, and none of its lines is a system. Such a compilation used to
// replace a good database with an empty one and end with errorlevel 0; now
// the database stays byte for byte, whether it is built under temporary
// names or in place, and every later run compiles again and says so until
// a list with systems arrives (it used to record the junk as compiled and
// say "Nothing new to compile" over the old database).
//
// A nodediff that fits the current list's day and CRC and makes a list of
// no system, with a CRC that matches its own header, is refused like a
// nodediff whose CRC fails, in every run, -r or not: the current list,
// the nodediff and the database stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "hardening/hardening_support.h"
#include "support/binary_runner.h"

namespace korvane::test {
namespace {

struct JunkCase {
  const char* label;
  bool fileMode;
  bool killAfter;
};

class JunkList : public ::testing::TestWithParam<JunkCase> {};

// 300 random bytes (a fixed seed); commas are left out so that no line can
// pass for an entry by chance.
std::string junk() {
  std::mt19937 rng(300);
  std::string bytes;
  while (bytes.size() < 300) {
    char c = static_cast<char>(rng() & 0xFF);
    if (c != ',') bytes += c;
  }
  return bytes;
}

TEST_P(JunkList, KeepsTheDatabaseThatHasSystems) {
  const JunkCase& c = GetParam();
  ScratchDir dir;
  dir.write("KORVANE.CFG", std::string("statuslog korvane.log\ntmppath tmp\n") +
                               (c.killAfter ? "killafter\n" : "") + (c.fileMode ? "FileMode\n" : "") +
                               "dial\n  -  /\nend\n"
                               "Version7 db NODEX SYSOP\n"
                               "  FidoUserLst db/USERS.LST\n"
                               "  SysOpLst\n"
                               "  NodeList nl/NODELIST.???\n");
  fs::create_directories(dir.file("tmp"));
  std::string privateList = syntheticList(121, 5, 20);
  privateList.replace(0, privateList.find('\n') + 1, ";A Private list of day 121\r\n");
  dir.write("nl/NODELIST.121", privateList);
  setMTime(dir.file("nl/NODELIST.121"), noonOfDay(2026, 121));
  ASSERT_EQ(runKorvaneBinary(dir.path(), {}).status, 0);
  const Tree good = readTree(dir.file("db"));
  ASSERT_EQ(good.size(), 4u);

  dir.write("nl/NODELIST.122", junk());
  setMTime(dir.file("nl/NODELIST.122"), noonOfDay(2026, 122));
  BinaryRun run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 13) << run.out;
  const std::string message =
      "\nNo system compiled for \"" + dir.file("db/NODEX") + "\": the database stays as it was\n\n";
  EXPECT_TRUE(contains(run.out, message)) << run.out;
  EXPECT_TRUE(contains(dir.read("korvane.log"), "KRVN No system compiled for \"" +
                                                    dir.file("db/NODEX") +
                                                    "\": the database stays as it was\r\n"));
  EXPECT_TRUE(readTree(dir.file("db")) == good) << "the database changed";
  EXPECT_EQ(entriesOf(dir.file("db")).size(), 4u) << "a temporary database file was left";
  EXPECT_TRUE(nothingLeftIn(dir.file("tmp")));

  // The refused compilation was not recorded as done.
  run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 13) << run.out;
  EXPECT_TRUE(contains(run.out, message)) << run.out;
  EXPECT_TRUE(readTree(dir.file("db")) == good) << "the database changed";

  std::string nextList = syntheticList(123, 5, 21);
  nextList.replace(0, nextList.find('\n') + 1, ";A Private list of day 123\r\n");
  dir.write("nl/NODELIST.123", nextList);
  setMTime(dir.file("nl/NODELIST.123"), noonOfDay(2026, 123));
  run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(readTree(dir.file("db")) == good) << "the database was not compiled";
  EXPECT_EQ(runKorvaneBinary(dir.path(), {}).status, 100);
}

// The lines of text, as lines of a list (CR LF).
std::string crlfLines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST(ForgedNodediff, ANewListWithoutSystemIsRefusedLikeACrcErrorInEveryRun) {
  ScratchDir dir;
  dir.write("KORVANE.CFG", "statuslog korvane.log\ndial\n  -  /\nend\n"
                           "Version7 db NODEX\n"
                           "  NodeList nl/NODELIST.???\n"
                           "  NodeDiff nl/NODEDIFF.???\n");
  const std::string list121 = syntheticList(121, 3, 10);
  dir.write("nl/NODELIST.121", list121);
  setMTime(dir.file("nl/NODELIST.121"), noonOfDay(2026, 121));
  ASSERT_EQ(runKorvaneBinary(dir.path(), {}).status, 0);
  const Tree good = readTree(dir.file("db"));

  // It names the list it applies to (its first line), drops every line of
  // it and adds a header whose CRC is that of no line: the new list is
  // correct by its own CRC, and holds no system.
  const auto lineCount = std::count(list121.begin(), list121.end(), '\n');
  const std::string forged = crlfLines({list121.substr(0, list121.find('\r')),
                                        "D" + std::to_string(lineCount), "A1",
                                        ";A Forged Nodelist -- Day number 128 : 00000"}) +
                             "\x1A";
  dir.write("nl/NODEDIFF.128", forged);
  setMTime(dir.file("nl/NODEDIFF.128"), noonOfDay(2026, 128));
  const std::string newList = dir.file("nl/NODELIST.128");
  const std::string told = "No system in Nodelist File \"" + newList + "\"\nNew list \"" + newList +
                           "\" refused, \"" + dir.file("nl/NODELIST.121") + "\" stays in use\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {}, {"-r"}}) {
    SCOPED_TRACE(args.empty() ? "plain" : "-r");
    BinaryRun run = runKorvaneBinary(dir.path(), args);
    EXPECT_EQ(run.status, 9) << run.out;
    EXPECT_TRUE(contains(run.out, told + "Erasing \"" + newList + "\"\n")) << run.out;
    EXPECT_TRUE(contains(dir.read("korvane.log"), "KRVN No system in Nodelist File \"" + newList + "\"\r\n"));
    EXPECT_TRUE(endsWith(run.out, "\nTerminating with Errorlevel 9.\n")) << run.out;
    EXPECT_EQ(dir.list("nl"), (std::vector<std::string>{"NODEDIFF.128", "NODELIST.121"}));
    EXPECT_TRUE(dir.read("nl/NODELIST.121") == list121);
    EXPECT_TRUE(readTree(dir.file("db")) == good) << "the database changed";
  }

  // A sound list of a later day takes over; the nodediff, older than it,
  // goes.
  dir.write("nl/NODELIST.135", syntheticList(135, 3, 11));
  setMTime(dir.file("nl/NODELIST.135"), noonOfDay(2026, 135));
  BinaryRun run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.list("nl"), std::vector<std::string>{"NODELIST.135"});
  EXPECT_FALSE(readTree(dir.file("db")) == good) << "the database was not compiled";
}

// A list whose CRC fails is compiled and abandoned; the run after it does
// not take it for compiled but tries again, until a sound list arrives.
TEST(RefusedCompilation, IsTriedAgainInEveryRunUntilASoundListArrives) {
  ScratchDir dir;
  dir.write("KORVANE.CFG", "statuslog korvane.log\ndial\n  -  /\nend\n"
                           "Version7 db NODEX\n"
                           "  NodeList nl/NODELIST.???\n");
  std::string damaged = syntheticList(121, 3, 10);
  damaged[damaged.find("System_101_5")] = 's';
  dir.write("nl/NODELIST.121", damaged);
  setMTime(dir.file("nl/NODELIST.121"), noonOfDay(2026, 121));
  const std::string aborted = "Processing of \"" + dir.file("db/NODEX") + "\" aborted\n";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    BinaryRun run = runKorvaneBinary(dir.path(), {});
    EXPECT_EQ(run.status, 10) << run.out;
    EXPECT_TRUE(contains(run.out, "\n\nCRC ERROR: actual/expected CRC: ")) << run.out;
    EXPECT_TRUE(contains(run.out, aborted)) << run.out;
  }
  dir.write("nl/NODELIST.128", syntheticList(128, 3, 10));
  setMTime(dir.file("nl/NODELIST.128"), noonOfDay(2026, 128));
  BinaryRun run = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(runKorvaneBinary(dir.path(), {}).status, 100);
}

INSTANTIATE_TEST_SUITE_P(Databases, JunkList,
                         ::testing::Values(JunkCase{"MemoryModeKillAfter", false, true},
                                           JunkCase{"FileModeKillAfter", true, true},
                                           JunkCase{"MemoryModeInPlace", false, false},
                                           JunkCase{"FileModeInPlace", true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace korvane::test
