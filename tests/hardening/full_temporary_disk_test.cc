// A file-mode compilation on a temporary file system that fills up, with the
// real program on a real (small) tmpfs: the run ends with errorlevel 4 and
// takes every temporary file of its own with it, so that the file system is
// as full as before, and the next run compiles once there is room.
#include <gtest/gtest.h>

#include <filesystem>

#include "hardening/hardening_support.h"
#include "support/binary_runner.h"
#include "support/small_tmpfs.h"

namespace korvane::test {
namespace {

const char* const kConfig =
    "statuslog korvane.log\n"
    "tmppath tmp\n"
    "killafter\n"
    "FileMode\n"
    "dial\n  -  /\nend\n"
    "Version7 db NODEX SYSOP\n"
    "  FidoUserLst db/USERS.LST\n"
    "  SysOpLst\n"
    "  NodeList nl/NODELIST.???\n";

TEST(FullTemporaryDisk, LeavesNothingBehindAndTheNextRunSucceeds) {
  const std::string list = syntheticList(122, 60, 100);
  ScratchDir clean;
  clean.write("KORVANE.CFG", kConfig);
  clean.write("nl/NODELIST.122", list);
  fs::create_directories(clean.file("tmp"));
  ASSERT_EQ(runKorvaneBinary(clean.path(), {}).status, 0);
  const Tree expected = readTree(clean.file("db"));

  ScratchDir dir;
  dir.write("KORVANE.CFG", kConfig);
  dir.write("nl/NODELIST.122", list);
  fs::create_directories(dir.file("tmp"));
  SmallTmpfs tmpfs(dir.file("tmp"), "1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the temporary directory needs root";
  // Another program's file leaves room for the entry files, not for the
  // sort of the address entries beside them.
  dir.write("tmp/ballast", std::string(560 * 1024, 'x'));

  BinaryRun full = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(full.status, 4) << full.out;
  EXPECT_TRUE(namesWorkFile(full.out, "\nDisk full writing ", dir.file("tmp"), "SORT0001.$$$"))
      << full.out;
  EXPECT_TRUE(contains(full.out, "\nError: Disk Full !\n")) << full.out;
  EXPECT_EQ(entriesOf(dir.file("tmp")), std::set<std::string>{"ballast"});
  EXPECT_FALSE(fileExists(dir.file("db/NODEX.DAT")));
  EXPECT_EQ(entriesOf(dir.file("db")), std::set<std::string>{});

  fs::remove(dir.file("tmp/ballast"));
  BinaryRun next = runKorvaneBinary(dir.path(), {});
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_TRUE(nothingLeftIn(dir.file("tmp")));
  EXPECT_TRUE(readTree(dir.file("db")) == expected);
}

}  // namespace
}  // namespace korvane::test
