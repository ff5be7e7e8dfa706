// Version 7 readers on Linux open the database under their own spelling
// (nodex.ndx where Korvane writes NODEX.NDX). Symbolic links beside the
// database serve them: a recompilation replaces the database files by name
// (with killafter by one rename of each new file over the old one, without
// it by writing them in place), so the links keep pointing at the new
// database.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/e2e_setup.h"
#include "support/v7_reader.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

struct LinkCase {
  const char* label;
  bool killAfter;
};

class V7Links : public ::testing::TestWithParam<LinkCase> {};

std::string linkTarget(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_P(V7Links, LinksPointAtTheNewDatabaseAfterARecompilation) {
  NEEDS_REAL_FIXTURES();
  const LinkCase& c = GetParam();
  if (!haveProgram("unzip")) GTEST_SKIP() << "unzip is needed";
  ScratchDir dir;
  dir.write("KORVANE.CFG", std::string(c.killAfter ? "killafter\n" : "") +
                               "dial\n  -  /\nend\n"
                               "Version7 db NODEX SYSOP\n"
                               "  NodeList nl/tqwnet.??? 1337\n"
                               "    SysOpLst\n");
  // The links are made once, before the first compilation.
  const std::vector<std::pair<std::string, std::string>> links = {
      {"nodex.dat", "NODEX.DAT"}, {"nodex.ndx", "NODEX.NDX"}, {"sysop.ndx", "SYSOP.NDX"}};
  fs::create_directories(dir.file("db"));
  for (const auto& [link, target] : links) fs::create_symlink(target, dir.file("db/" + link));

  dir.copyFixture("tqwnet/chain-a/tqwnet.002", "nl/tqwnet.002");
  setMTime(dir.file("nl/tqwnet.002"), utc(2026, 1, 2));
  BinaryRun first = runKorvaneBinary(dir.path(), {"-cKORVANE.CFG"}, pinnedAt("2026-01-03 06:00:00"));
  ASSERT_EQ(first.status, 0) << first.out;
  const std::string oldData = dir.read("db/NODEX.DAT");
  const ino_t oldInode = inodeOf(dir.file("db/NODEX.DAT"));
  ASSERT_FALSE(oldData.empty());
  EXPECT_TRUE(dir.read("db/nodex.dat") == oldData);

  // A later list, with systems the first one did not have.
  dir.write("nl/tqwnet.135", zipMember(fixturePath("tqwnet/zip/tqwnet.z35"), "tqwnet.135"));
  setMTime(dir.file("nl/tqwnet.135"), utc(2026, 5, 15));
  BinaryRun second = runKorvaneBinary(dir.path(), {"-cKORVANE.CFG"}, pinnedAt("2026-05-16 06:00:00"));
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(dir.list("db"), (std::vector<std::string>{"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX",
                                                      "nodex.dat", "nodex.ndx", "sysop.ndx"}));

  for (const auto& [link, target] : links) {
    const std::string path = dir.file("db/" + link);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path))) << link << " is no longer a link";
    EXPECT_EQ(linkTarget(path), target) << link;
    EXPECT_TRUE(dir.read("db/" + link) == dir.read("db/" + target)) << link;
  }
  const std::string newData = dir.read("db/nodex.dat");
  EXPECT_FALSE(newData == oldData) << "the link still shows the old database";
  if (c.killAfter) {
    EXPECT_NE(inodeOf(dir.file("db/NODEX.DAT")), oldInode);  // a new file, renamed over the old
  }

  // A reader that opens the lower-case names finds a system of the new list.
  V7IndexReader nodex, sysops;
  ASSERT_TRUE(nodex.open(dir.file("db/nodex.ndx"), V7KeyType::Address));
  EXPECT_EQ(nodex.check(), "");
  std::optional<uint32_t> offset = nodex.findAddress(FidoAddress{1337, 1, 128, 0});
  ASSERT_TRUE(offset.has_value()) << "1337:1/128 is listed on day 135 only";
  std::optional<V7Record> record = decodeV7Record(newData, *offset);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->sysopName, "ALI KHADIV");  // as base 40 packs it
  ASSERT_TRUE(sysops.open(dir.file("db/sysop.ndx"), V7KeyType::Name));
  EXPECT_EQ(sysops.check(), "");
  EXPECT_FALSE(sysops.findName("Khadiv, Ali").empty());
}

INSTANTIATE_TEST_SUITE_P(Database, V7Links,
                         ::testing::Values(LinkCase{"WithKillafter", true},
                                           LinkCase{"WrittenInPlace", false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace korvane::test
