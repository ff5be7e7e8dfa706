// The bundled example setup, run exactly as the README tells a new user.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/binary_runner.h"
#include "support/test_support.h"

namespace korvane::test {
namespace {

// Copies the bundled examples into a scratch directory and runs the program there, checking its
// messages, exit status and database files. One test makes three runs in a row on the same
// directory, each depending on what the run before left; the other compares the output of two
// builds. The copy does not overwrite, so the target must not already hold these files.
void copyExample(const ScratchDir& dir) {
  std::filesystem::copy(std::string(KORVANE_SOURCE_DIR) + "/examples", dir.path(),
                        std::filesystem::copy_options::recursive);
}

TEST(Example, CompilesTheSampleNodelistThenHasNothingNew) {
  ScratchDir dir;
  copyExample(dir);
  BinaryRun first = runKorvaneBinary(dir.path(), {"-cKORVANE.CFG"});
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("Compiling to \"" + dir.file("db/NODEX") + "\""), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("│Total Nodes                = "), std::string::npos);
  EXPECT_NE(first.out.find("Terminating with Errorlevel 0."), std::string::npos);
  for (const char* f : {"db/NODEX.DAT", "db/NODEX.NDX", "db/SYSOP.NDX", "db/FIDOUSER.LST"}) {
    EXPECT_TRUE(dir.exists(f)) << f;
  }
  EXPECT_FALSE(dir.exists("db/NODEX.DA$"));
  EXPECT_FALSE(dir.exists("db/NODEX.ND$"));
  std::string users = dir.read("db/FIDOUSER.LST");
  EXPECT_NE(users.find("Lindqvist, Ada"), std::string::npos) << users;

  // Same directory and no new list: the result depends on what the first run left there.
  BinaryRun second = runKorvaneBinary(dir.path(), {"-cKORVANE.CFG"});
  EXPECT_EQ(second.status, 100) << second.out;
  EXPECT_NE(second.out.find("Nothing new to compile."), std::string::npos);

  std::string data = dir.read("db/NODEX.DAT");
  // The data file was read before this run, so the comparison shows that a forced recompilation
  // reproduces it byte for byte.
  BinaryRun forced = runKorvaneBinary(dir.path(), {"-cKORVANE.CFG", "-f"});
  EXPECT_EQ(forced.status, 0) << forced.out;
  EXPECT_EQ(dir.read("db/NODEX.DAT"), data);
}

TEST(Example, SmallMemoryBuildWritesTheSameDatabase) {
  // Separate directories, because in a shared one the second program could find nothing new to
  // compile.
  ScratchDir large, small;
  copyExample(large);
  copyExample(small);
  ASSERT_EQ(runKorvaneBinary(large.path(), {"-cKORVANE.CFG"}).status, 0);
  BinaryRun run = runKorvaneBinary(small.path(), {"-cKORVANE.CFG"}, {.binary = KORVANE16_BINARY});
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* f : {"db/NODEX.DAT", "db/NODEX.NDX", "db/SYSOP.NDX", "db/FIDOUSER.LST"}) {
    EXPECT_EQ(large.read(f), small.read(f)) << f;
  }
  // An empty listing would let the loop below pass without checking a name.
  EXPECT_TRUE(small.list().size() >= 1);
  // Every temporary file of file mode is gone.
  for (const std::string& name : small.list()) {
    EXPECT_EQ(name.find(".$$"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace korvane::test
