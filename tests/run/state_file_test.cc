/*
 * Checks the state file that a run leaves for the next one: how its name comes from the
 * configuration's, its exact bytes, and which stored states are taken back when something has
 * changed. write() saves the sample states of one Site, and readStateFile fills another, usually
 * made without states so that a value found there came from the file. The saved file is tied to
 * the configuration's modification time and to the password file times, which is why the tests
 * change these between saving and reading. A refused name and failed saves come last.
 */
#include "run/state_file.h"

#include <gtest/gtest.h>

#include "common/encoding.h"
#include "support/test_support.h"

namespace korvane {
namespace {

using test::CapturedRun;
using test::ScratchDir;

// NoCompile with two lists, one Version7 block with three, and the plan
// made from them.
struct Site {
  Configuration config;
  RunPlan plan;

  ListState& noCompile(std::size_t i) { return plan.noCompile[i].state; }
  ListState& compiled(std::size_t i) { return plan.compiles[0].lists[i].state; }
};

// With stored states, or with the states of a run that has read nothing yet.
Site makeSite(bool withStates = true, int32_t firstListPasswordTime = 0x0A0B0C0D) {
  Site site;
  Configuration& config = site.config;
  config.noCompile = std::make_unique<NoCompileGroup>();
  for (int i = 0; i < 2; ++i) config.noCompile->lists.push_back(std::make_unique<ListDef>());
  auto def = std::make_unique<CompileDef>();
  def->passwordFileTime = 0x01020304;
  for (int i = 0; i < 3; ++i) def->lists.push_back(std::make_unique<ListDef>());
  // Only this list has a password time of its own, so a test can change the identity of one list
  // and leave the other two.
  def->lists[0]->passwordFileTime = firstListPasswordTime;
  config.compileDefs.push_back(std::move(def));
  site.plan = makeRunPlan(config);
  if (withStates) {
    site.noCompile(0) = {0, 0x11111111, 0x22222222, 5, 0};
    site.noCompile(1) = {0, 3, 4, -1, 7};
    site.compiled(0) = {firstListPasswordTime, 0xDEADBEEF, 9, 122, 0};
    site.compiled(1) = {0, 1, 2, 300, 301};
    site.compiled(2) = {0, 0, 0, -1, 0};
  }
  return site;
}

void write(const std::string& cfg) {
  Site site = makeSite();
  writeStateFile(cfg, site.config, site.plan);
}

TEST(StateFile, NameReplacesTheExtension) {
  // The new extension is spelled Dat whatever the case of the old one.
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
  // An even time, because the memory platform keeps even seconds only.
  test::setMTime(cfg, 0x5F5E1000);
  write(cfg);
  std::string bytes = dir.read("KORVANE.Dat");
  // The 5 are the version byte and the configuration's time, each of the five lists takes 16, and
  // the 4 are the block's password time, which stands ahead of its lists.
  ASSERT_EQ(bytes.size(), 89u);  // 5 + 16 * 5 + 4
  std::string expected;
  auto u8 = [&](uint8_t v) { expected.push_back(static_cast<char>(v)); };
  // Low byte first, whatever the host's own order: 300 is 0x012C and goes out as 2C 01.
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
  write(cfg);
  ASSERT_TRUE(dir.exists("korvane.Dat"));

  // Same identities: everything comes back.
  Site back = makeSite(false);
  EXPECT_TRUE(readStateFile(cfg, back.config, back.plan).ok());
  EXPECT_EQ(back.noCompile(0).listTime, 0x11111111u);
  EXPECT_EQ(back.compiled(0).listDay, 122);
  EXPECT_EQ(back.compiled(1).rejectedDiffDay, 301);

  // A changed list-level PasswordFile resets that list only.
  Site changedList = makeSite(false, 0x0A0B0C0E);
  EXPECT_TRUE(readStateFile(cfg, changedList.config, changedList.plan).ok());
  EXPECT_EQ(changedList.compiled(0).listTime, 0u);
  EXPECT_EQ(changedList.compiled(0).listDay, -1);
  // A reset state takes the configuration's password time, not the stored one.
  EXPECT_EQ(changedList.compiled(0).passwordFileTime, 0x0A0B0C0E);
  EXPECT_EQ(changedList.compiled(1).listDay, 300);

  // A changed Version7-level PasswordFile resets every list of the block.
  Site changedDef = makeSite();
  // Changed after the plan was made, so the reading has to go by the configuration as it is now.
  // This Site starts with states, and the zeros below show that a reset clears them too.
  changedDef.config.compileDefs[0]->passwordFileTime = 42;
  EXPECT_TRUE(readStateFile(cfg, changedDef.config, changedDef.plan).ok());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(changedDef.compiled(i).listTime, 0u);
  EXPECT_EQ(changedDef.compiled(0).passwordFileTime, 0x0A0B0C0D);
  EXPECT_EQ(changedDef.noCompile(0).listTime, 0x11111111u);
}

TEST(StateFile, IgnoresStaleOrForeignFiles) {
  CapturedRun run;
  ScratchDir dir;
  std::string cfg = dir.file("KORVANE.CFG");
  dir.write("KORVANE.CFG", "x");
  write(cfg);
  std::string good = dir.read("KORVANE.Dat");

  // Wrong version byte: ignored without a message.
  std::string wrong = good;
  wrong[0] = 5;
  dir.write("KORVANE.Dat", wrong);
  Site a = makeSite(false);
  EXPECT_TRUE(readStateFile(cfg, a.config, a.plan).ok());
  EXPECT_EQ(a.noCompile(0).listTime, 0u);
  // The configuration changed since: ignored.
  dir.write("KORVANE.Dat", good);
  // The file holds the time the configuration had when it was saved; a step of 10 shows on the
  // memory platform too, which keeps even seconds.
  test::setMTime(cfg, platform().fileTime(cfg) + 10);
  Site b = makeSite(false);
  EXPECT_TRUE(readStateFile(cfg, b.config, b.plan).ok());
  EXPECT_EQ(b.noCompile(0).listTime, 0u);
  // A file that ends early leaves the rest reset; a partial record keeps its bytes.
  write(cfg);
  // The cut leaves the version byte and time, one whole record, and 6 bytes of the second: its
  // password time and the low half of its list time. The stored 3 is 03 00 00 00, so those two
  // bytes over a reset 0 already give 3.
  std::string cut = dir.read("KORVANE.Dat").substr(0, 5 + 16 + 6);
  dir.write("KORVANE.Dat", cut);
  Site c = makeSite(false);
  EXPECT_TRUE(readStateFile(cfg, c.config, c.plan).ok());
  EXPECT_EQ(c.noCompile(0).listTime, 0x11111111u);
  EXPECT_EQ(c.noCompile(1).listTime, 3u);  // two of its bytes were read
  EXPECT_EQ(c.noCompile(1).listDay, -1);
  EXPECT_EQ(c.compiled(0).listDay, -1);
  EXPECT_EQ(run.console(), "");
}

TEST(StateFile, NameCheckAndSaveFailures) {
  CapturedRun run;
  ScratchDir dir;
  Site site = makeSite();
  EXPECT_EQ(test::endsRunWith([&] { return readStateFile(dir.file("korvane.conf"), site.config, site.plan); }),
            6);
  EXPECT_EQ(run.console(), "\nConfig file name must have a \".CFG\" extension !\n\n");
  run.clear();
  // A failed save prints its message and returns; it does not end the run.
  writeStateFile(dir.file("missing/KORVANE.CFG"), site.config, site.plan);
  EXPECT_EQ(run.console(), "Cannot save data to \"" + dir.file("missing/KORVANE.Dat") +
                               "\" (No such file or directory)\n");
  run.clear();
  test::FaultPlatform faults;
  faults.failWriteAt = 1;
  test::ScopedPlatform scoped(faults);
  writeStateFile(dir.file("KORVANE.CFG"), site.config, site.plan);
  EXPECT_EQ(run.console(), "Error writing \"" + dir.file("KORVANE.Dat") + "\"\n");
}

}  // namespace
}  // namespace korvane
