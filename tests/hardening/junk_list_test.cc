// A file of junk arrives as the newest generation of a private list (one
// without a CRC, so maintenance has nothing to hold the newcomer to).
// Without a ";A" header with a CRC the junk is taken for a private list
// too, and none of its lines is a system. Such a compilation used to
// replace a good database with an empty one and end with errorlevel 0; now
// the database stays byte for byte, whether it is built under temporary
// names or in place.
#include <gtest/gtest.h>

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
}

INSTANTIATE_TEST_SUITE_P(Databases, JunkList,
                         ::testing::Values(JunkCase{"MemoryModeKillAfter", false, true},
                                           JunkCase{"FileModeKillAfter", true, true},
                                           JunkCase{"MemoryModeInPlace", false, false},
                                           JunkCase{"FileModeInPlace", true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace korvane::test
