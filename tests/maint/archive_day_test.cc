// The date a dated archive is given. Its extension carries only the last
// two digits of its day; the hundreds come from the archive's own file date.
// A list that a network re-issues unchanged under a new day keeps the date
// of its first issue (the archiver restores it when the list is unpacked),
// so an archive dated like that list would read as a day a hundred days
// older, and pruning would erase the newest archive as the oldest.
#include <gtest/gtest.h>

#include "maint/archive_ops.h"
#include "maint/generations.h"
#include "maint/maint_fixtures.h"

namespace korvane::test {
namespace {

class ArchiveDay : public ::testing::Test {
 protected:
  void SetUp() override { fault.pinnedNow = dayOfYearDate(2026, 160); }

  CapturedRun run;
  FaultPlatform fault;
  ScopedPlatform scoped{fault};
};

TEST_F(ArchiveDay, TheFileTimeStaysWhileTheDayReadsBackFromIt) {
  struct Case {
    const char* label;
    int day;
    uint32_t fileTime;
    uint32_t expected;
  };
  const Case cases[] = {
      {"a list two days old", 156, dayOfYearDate(2026, 154), dayOfYearDate(2026, 154)},
      {"a list dated after its day", 95, dayOfYearDate(2026, 100), dayOfYearDate(2026, 100)},
      {"a list re-issued two weeks later", 156, dayOfYearDate(2026, 142), dayToTime(156)},
      {"a list a hundred days old", 156, dayOfYearDate(2026, 56), dayToTime(156)},
      {"no time", 156, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(datedArchiveTime(c.fileTime, c.day), c.expected) << c.label;
  }
  EXPECT_EQ(dayOfYear(dayToTime(156)), 156);
}

// The segment of a re-issued list, packed beside the archive of the week
// before: the new archive reads as the newest day, and pruning to one day
// keeps it.
TEST_F(ArchiveDay, AReissuedListsArchiveIsTheNewest) {
  ScratchDir dir;
  ArchiverList archivers;
  archivers.push_back(makeArchiver("COPY", "CPY", 0, {'C', 'P'}, "cp %f %a", ""));
  std::vector<PackMethod> copy = {{archivers[0].get(), 'C'}};
  dir.write("arc/NET1.C49", "CP last week");
  setMTime(dir.file("arc/NET1.C49"), dayOfYearDate(2026, 142));  // within its window
  dir.write("nl/NET1.156", "CP this week");
  setMTime(dir.file("nl/NET1.156"), dayOfYearDate(2026, 142));

  EXPECT_EQ(valueOf(packGeneration(dir.file("arc/NET1.???"), dir.file("nl/NET1.156"), 156, copy, "", "",
                           std::nullopt, 0)),
            dayOfYearDate(2026, 142));
  GenerationScan scan = valueOf(scanGenerations(archivers, GenerationKind::ListArchives,
                                                dir.file("arc/NET1.???"), {.keepCount = 1}));
  ASSERT_EQ(scan.entries.size(), 2u);
  EXPECT_EQ(scan.entries[0].day, 149);
  EXPECT_EQ(scan.newestDay(), 156);
  EXPECT_EQ(generationName(scan, 1), dir.file("arc/NET1.C56"));
}

}  // namespace
}  // namespace korvane::test
