// examples/debian/korvane.cfg in its layout, moved into a scratch directory:
// the configuration directory stays as it was, the state and the serial file
// go to /var/lib/korvane, the status log to /var/log/korvane, lists and
// database to /var/spool/ftn, and the current directory of the run is left
// alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/debian_layout.h"
#include "report/message_base_reader.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kExample = std::string(KORVANE_SOURCE_DIR) + "/examples/debian/";

// The example with its report area switched on.
std::string withReport(std::string config) {
  for (const char* keyword : {"MsgLogArea", "MsgFromNode", "MsgToNode", "MsgTo "}) {
    std::size_t at = config.find(std::string(";") + keyword);
    if (at != std::string::npos) config.erase(at, 1);
  }
  return config;
}

TEST(DebianLayout, StateLogAndDatabaseEachInTheirPlace) {
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  ScratchDir root, cwd;
  makeLayout(root.path(), withReport(readFile(kExample + "korvane.cfg")), readFile(kExample + "archivers.cfg"));
  const std::string etc = root.file("etc/korvane");
  const auto configuration = snapshot(etc);
  const std::vector<std::string> args = {"-c" + etc + "/korvane.cfg"};

  BinaryRun first = runKorvaneBinary(cwd.path(), args, pinnedAt("2026-01-06 06:00:00"));
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(snapshot(etc), configuration);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  EXPECT_EQ(root.list("var/lib/korvane"), (std::vector<std::string>{"korvane.Dat", "korvane.Mid"}));
  EXPECT_EQ(firstListState(root.file("var/lib/korvane/korvane.Dat")).listDay, 5);
  EXPECT_TRUE(inOrder(root.read("var/log/korvane/korvane.log"),
                      {"KRVN Begin, Korvane 1.31 DOS 32\r\n", "KRVN End, Korvane 1.31 DOS 32\r\n"}));
  EXPECT_EQ(root.list("var/spool/ftn/nodelist"),
            (std::vector<std::string>{"FIDOUSER.LST", "NODELIST.005", "NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}));
  EXPECT_EQ(readSquishBase(root.file("var/spool/ftn/msgbase/korvane")).messages.size(), 1u);

  // The next run reads the state from its own directory: nothing is new.
  BinaryRun second = runKorvaneBinary(cwd.path(), args, pinnedAt("2026-01-06 07:00:00"));
  EXPECT_EQ(second.status, 100) << second.out;
  EXPECT_EQ(snapshot(etc), configuration);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// A state directory that is not there is not made: the run says that it
// could not save its state, and nothing is written beside the configuration.
TEST(DebianLayout, AMissingStateDirectoryIsReported) {
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  ScratchDir root;
  makeLayout(root.path(), readFile(kExample + "korvane.cfg"), readFile(kExample + "archivers.cfg"));
  fs::remove(root.file("var/lib/korvane"));
  const std::vector<std::string> args = {"-c" + root.file("etc/korvane/korvane.cfg")};
  BinaryRun first = runKorvaneBinary(root.path(), args, pinnedAt("2026-01-06 06:00:00"));
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("Cannot save data to \"" + root.file("var/lib/korvane/korvane.Dat") + "\"\n"),
            std::string::npos)
      << first.out;
  EXPECT_FALSE(fs::exists(root.file("var/lib/korvane")));
  EXPECT_FALSE(fs::exists(root.file("etc/korvane/korvane.Dat")));
}

}  // namespace
}  // namespace korvane::test
