#include "run/state_file.h"

#include <gtest/gtest.h>

#include "common/encoding.h"
#include "support/test_support.h"

namespace korvane {
namespace {

using test::CapturedRun;
using test::ScratchDir;

std::unique_ptr<ListDef> makeList(ListState state) {
  auto list = std::make_unique<ListDef>();
  list->state = state;
  return list;
}

// NoCompile with two lists, one Version7 block with three.
Configuration makeConfig() {
  Configuration config;
  config.noCompile = std::make_unique<NoCompileGroup>();
  config.noCompile->lists.push_back(makeList({0, 0x11111111, 0x22222222, 5, 0}));
  config.noCompile->lists.push_back(makeList({0, 3, 4, -1, 7}));
  auto def = std::make_unique<CompileDef>();
  def->passwordFileTime = 0x01020304;
  def->lists.push_back(makeList({0x0A0B0C0D, 0xDEADBEEF, 9, 122, 0}));
  def->lists.push_back(makeList({0, 1, 2, 300, 301}));
  def->lists.push_back(makeList({0, 0, 0, -1, 0}));
  config.compileDefs.push_back(std::move(def));
  return config;
}

TEST(StateFile, NameReplacesTheExtension) {
  EXPECT_EQ(stateFileName("KORVANE.CFG"), "KORVANE.Dat");
  EXPECT_EQ(stateFileName("/etc/ftn/korvane.cfg"), "/etc/ftn/korvane.Dat");
  EXPECT_EQ(stateFileName("A.CFG"), "A.Dat");
  EXPECT_EQ(stateFileName(".CFG"), std::nullopt);
  EXPECT_EQ(stateFileName("KORVANE.CONF"), std::nullopt);
  EXPECT_EQ(stateFileName(""), std::nullopt);
  // A state directory takes the place of the configuration's own.
  EXPECT_EQ(stateFileName("/etc/korvane/korvane.cfg", "/var/lib/korvane/"), "/var/lib/korvane/korvane.Dat");
  EXPECT_EQ(stateFileName("KORVANE.CFG", "/var/lib/korvane/"), "/var/lib/korvane/KORVANE.Dat");
  EXPECT_EQ(stateFileName("/etc/korvane/korvane.conf", "/var/lib/korvane/"), std::nullopt);
}

TEST(StateFile, WritesTheExactLayout) {
  CapturedRun run;
  ScratchDir dir;
  std::string cfg = dir.file("KORVANE.CFG");
  dir.write("KORVANE.CFG", "dial\n-\nend\n");
  test::setMTime(cfg, 0x5F5E1000);
  writeStateFile(cfg, makeConfig());
  std::string bytes = dir.read("KORVANE.Dat");
  ASSERT_EQ(bytes.size(), 89u);  // 5 + 16 * 5 + 4
  std::string expected;
  auto u8 = [&](uint8_t v) { expected.push_back(static_cast<char>(v)); };
  auto u16 = [&](uint16_t v) { u8(v & 0xFF); u8(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  u8(6);
  u32(0x5F5E1000);
  u32(0); u32(0x11111111); u32(0x22222222); u16(5); u16(0);
  u32(0); u32(3); u32(4); u16(0xFFFF); u16(7);
  u32(0x01020304);
  u32(0x0A0B0C0D); u32(0xDEADBEEF); u32(9); u16(122); u16(0);
  u32(0); u32(1); u32(2); u16(300); u16(301);
  u32(0); u32(0); u32(0); u16(0xFFFF); u16(0);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(run.console(), "");
}

TEST(StateFile, RoundTripsAndChecksIdentity) {
  CapturedRun run;
  ScratchDir dir;
  std::string cfg = dir.file("korvane.cfg");
  dir.write("korvane.cfg", "x");
  writeStateFile(cfg, makeConfig());
  ASSERT_TRUE(dir.exists("korvane.Dat"));

  // Same identities: everything comes back.
  Configuration back = makeConfig();
  for (auto& l : back.noCompile->lists) { int32_t p = l->state.passwordFileTime; l->state.reset(); l->state.passwordFileTime = p; }
  for (auto& l : back.compileDefs[0]->lists) { int32_t p = l->state.passwordFileTime; l->state.reset(); l->state.passwordFileTime = p; }
  readStateFile(cfg, back);
  EXPECT_EQ(back.noCompile->lists[0]->state.listTime, 0x11111111u);
  EXPECT_EQ(back.compileDefs[0]->lists[1]->state.rejectedDiffDay, 301);

  // A changed list-level PasswordFile resets that list only.
  Configuration changedList = makeConfig();
  changedList.compileDefs[0]->lists[0]->state = {0x0A0B0C0E, 0, 0, -1, 0};
  readStateFile(cfg, changedList);
  EXPECT_EQ(changedList.compileDefs[0]->lists[0]->state.listTime, 0u);
  EXPECT_EQ(changedList.compileDefs[0]->lists[0]->state.listDay, -1);
  EXPECT_EQ(changedList.compileDefs[0]->lists[0]->state.passwordFileTime, 0x0A0B0C0E);
  EXPECT_EQ(changedList.compileDefs[0]->lists[1]->state.listDay, 300);

  // A changed Version7-level PasswordFile resets every list of the block.
  Configuration changedDef = makeConfig();
  changedDef.compileDefs[0]->passwordFileTime = 42;
  readStateFile(cfg, changedDef);
  for (auto& l : changedDef.compileDefs[0]->lists) EXPECT_EQ(l->state.listTime, 0u);
  EXPECT_EQ(changedDef.compileDefs[0]->lists[0]->state.passwordFileTime, 0x0A0B0C0D);
  EXPECT_EQ(changedDef.compileDefs[0]->passwordFileTime, 42);
  EXPECT_EQ(changedDef.noCompile->lists[0]->state.listTime, 0x11111111u);
}

TEST(StateFile, IgnoresStaleOrForeignFiles) {
  CapturedRun run;
  ScratchDir dir;
  std::string cfg = dir.file("KORVANE.CFG");
  dir.write("KORVANE.CFG", "x");
  writeStateFile(cfg, makeConfig());
  std::string good = dir.read("KORVANE.Dat");

  auto fresh = [] {
    Configuration c = makeConfig();
    for (auto& l : c.noCompile->lists) l->state.reset();
    for (auto& l : c.compileDefs[0]->lists) { int32_t p = l->state.passwordFileTime; l->state.reset(); l->state.passwordFileTime = p; }
    return c;
  };
  // Wrong version byte: ignored without a message.
  std::string wrong = good;
  wrong[0] = 5;
  dir.write("KORVANE.Dat", wrong);
  Configuration a = fresh();
  readStateFile(cfg, a);
  EXPECT_EQ(a.noCompile->lists[0]->state.listTime, 0u);
  // The configuration changed since: ignored.
  dir.write("KORVANE.Dat", good);
  test::setMTime(cfg, platform().fileTime(cfg) + 10);
  Configuration b = fresh();
  readStateFile(cfg, b);
  EXPECT_EQ(b.noCompile->lists[0]->state.listTime, 0u);
  // A file that ends early leaves the rest reset; a partial record keeps its bytes.
  writeStateFile(cfg, makeConfig());
  std::string cut = dir.read("KORVANE.Dat").substr(0, 5 + 16 + 6);
  dir.write("KORVANE.Dat", cut);
  Configuration c = fresh();
  readStateFile(cfg, c);
  EXPECT_EQ(c.noCompile->lists[0]->state.listTime, 0x11111111u);
  EXPECT_EQ(c.noCompile->lists[1]->state.listTime, 3u);  // two of its bytes were read
  EXPECT_EQ(c.noCompile->lists[1]->state.listDay, -1);
  EXPECT_EQ(c.compileDefs[0]->lists[0]->state.listDay, -1);
  EXPECT_EQ(run.console(), "");
}

TEST(StateFile, NameCheckAndSaveFailures) {
  CapturedRun run;
  ScratchDir dir;
  Configuration config = makeConfig();
  EXPECT_EQ(test::endsRunWith([&] { readStateFile(dir.file("korvane.conf"), config); }), 6);
  EXPECT_EQ(run.console(), "\nConfig file name must have a \".CFG\" extension !\n\n");
  run.clear();
  writeStateFile(dir.file("missing/KORVANE.CFG"), config);
  EXPECT_EQ(run.console(), "Cannot save data to \"" + dir.file("missing/KORVANE.Dat") + "\"\n");
  run.clear();
  test::FaultPlatform faults;
  faults.failWriteAt = 1;
  test::ScopedPlatform scoped(faults);
  writeStateFile(dir.file("KORVANE.CFG"), config);
  EXPECT_EQ(run.console(), "Error writing \"" + dir.file("KORVANE.Dat") + "\"\n");
}

}  // namespace
}  // namespace korvane
