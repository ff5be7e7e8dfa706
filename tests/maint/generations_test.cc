#include "maint/generations.h"

#include "maint/maint_fixtures.h"

namespace korvane::test {
namespace {

class Generations : public ::testing::Test {
 protected:
  void pinToday(int year, int day) { fault.pinnedNow = dayOfYearDate(year, day); }
  void touch(const std::string& name, uint32_t time = 0) {
    dir.write(name, "x");
    if (time) setMTime(dir.file(name), time);
  }
  GenerationScan scan(GenerationKind kind, const std::string& pattern, int reference = -1,
                      bool dated = true, uint32_t arcTime = 0, int16_t rejected = 0) {
    return valueOf(scanGenerations(archivers, kind, dir.file(pattern),
                                   {.reference = reference,
                                    .listIsDated = dated,
                                    .storedArcTime = arcTime,
                                    .rejectedDay = rejected}));
  }
  static std::vector<int> days(const GenerationScan& s) {
    std::vector<int> out;
    for (const auto& e : s.entries) out.push_back(e.day);
    return out;
  }
  static std::vector<int> newerDays(GenerationScan& s) {
    std::vector<int> out;
    for (auto i = firstNewer(s); i; i = nextNewer(s)) out.push_back(s.entries[*i].day);
    return out;
  }

  CapturedRun run;
  ScratchDir dir;
  FaultPlatform fault;
  ScopedPlatform scoped{fault};
  ArchiverList archivers = realArchivers();
};

TEST_F(Generations, OrderFollowsTheDayCircle) {
  struct Case {
    int today;
    std::vector<std::string> files;
    std::vector<int> order;
  };
  const Case cases[] = {
      {5, {"NODELIST.005", "NODELIST.360", "NODELIST.003"}, {360, 3, 5}},
      {360, {"NODELIST.002", "NODELIST.358"}, {358, 2}},
      // Ten days ahead still belong to this cycle, eleven do not.
      {100, {"NODELIST.110", "NODELIST.111", "NODELIST.050"}, {111, 50, 110}},
      {366, {"NODELIST.366", "NODELIST.009", "NODELIST.010"}, {10, 366, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today);
    ScratchDir d;
    for (const auto& f : c.files) d.write(f, "x");
    // Day 366 only exists in a leap year.
    pinToday(c.today == 366 ? 2024 : 2026, c.today);
    GenerationScan s = valueOf(scanGenerations(archivers, GenerationKind::ListFiles,
                                               d.file("NODELIST.???"), {.listIsDated = true}));
    EXPECT_EQ(days(s), c.order);
    EXPECT_EQ(s.newestDay(), c.order.back());
  }
}

// Day 0 is accepted and 367 is not. Names with a letter or with only two digits are passed over
// without an error, and letter case is ignored in the match.
TEST_F(Generations, PlainScanTakesOnlyThreeDigitDaysBelow367) {
  pinToday(2026, 200);
  for (const char* f : {"NODELIST.123", "NODELIST.367", "NODELIST.12A", "NODELIST.Z23",
                        "NODELIST.12", "NODELIST.000", "nodelist.150"}) {
    touch(f);
  }
  GenerationScan s = scan(GenerationKind::ListFiles, "NODELIST.???");
  EXPECT_EQ(days(s), (std::vector<int>{0, 123, 150}));
  // The name is built from the pattern, so it has the pattern's spelling even though the file on
  // disk is in lower case.
  EXPECT_EQ(*generationName(s, 2), dir.file("NODELIST.150"));
  EXPECT_EQ(s.newestTime, fileTime(dir.file("nodelist.150")));
  EXPECT_NE(s.newestTime, 0u);
}

// The hundreds are chosen so that the day lies before the file date or only shortly after it. A60
// dated on day 2 is 360 and not 60, which would be 58 days ahead; B05 dated on day 100 is 105,
// only five ahead.
TEST_F(Generations, ArchiveDaysTakeTheirHundredsFromTheFileDate) {
  pinToday(2026, 120);
  touch("NODELIST.A60", localDate(2026, 1, 2));    // day 2: previous year's 360
  touch("NODELIST.A70", localDate(2026, 1, 2));    // 370 does not exist: 270
  touch("NODELIST.A62", localDate(2026, 3, 5));    // day 64
  touch("NODELIST.A99", dayOfYearDate(2026, 105)); // 99, not 199
  touch("NODELIST.B05", dayOfYearDate(2026, 100)); // 105
  touch("NODELIST.123", dayOfYearDate(2026, 100)); // not a dated archive
  GenerationScan s = scan(GenerationKind::ListArchives, "NODELIST.???");
  // Seen from day 120, days 270 and 360 belong to the year before and come first.
  EXPECT_EQ(days(s), (std::vector<int>{270, 360, 62, 99, 105}));
  EXPECT_EQ(s.entries[1].letter, 'A');
  EXPECT_EQ(*generationName(s, 4), dir.file("NODELIST.B05"));
  EXPECT_EQ(s.fixedTime, 0u);
}

// Three digits alone do not make a file an archive. Once an archiver has 123 as its extension, the
// same file counts as an archive with a fixed name, which index -1 stands for.
TEST_F(Generations, ArchiveWithADigitExtensionCountsOnlyAsAnArchiverExtension) {
  pinToday(2026, 130);
  touch("NODELIST.123", dayOfYearDate(2026, 123));
  EXPECT_TRUE(scan(GenerationKind::ListArchives, "NODELIST.???").entries.empty());
  EXPECT_EQ(scan(GenerationKind::ListArchives, "NODELIST.???").fixedTime, 0u);
  archivers.insert(archivers.begin(), makeArchiver("NUM", "123", 0, {1}, "a", "e"));
  GenerationScan s = scan(GenerationKind::ListArchives, "NODELIST.???");
  EXPECT_EQ(s.fixedTime, fileTime(dir.file("NODELIST.123")));
  EXPECT_EQ(*generationName(s, -1), dir.file("NODELIST.123"));
}

// The two kinds are compared by file time. At equal times the fixed name wins; one minute more on
// the dated archive turns the choice around.
TEST_F(Generations, FixedNameArchiveAgainstTheNewestDatedOne) {
  pinToday(2026, 30);
  uint32_t t23 = dayOfYearDate(2026, 23);
  touch("NODELIST.Z23", t23);
  touch("nodelist.zip", t23);  // a tie: the fixed-name archive wins
  GenerationScan s = scan(GenerationKind::ListArchives, "NODELIST.???");
  EXPECT_EQ(s.fixedExtension, "ZIP");
  ArchiveChoice chosen = newestArchive(s);
  EXPECT_EQ(chosen.name, dir.file("NODELIST.ZIP"));
  EXPECT_EQ(chosen.time, t23);
  setMTime(dir.file("NODELIST.Z23"), t23 + 60);
  s = scan(GenerationKind::ListArchives, "NODELIST.???");
  EXPECT_EQ(newestArchive(s).name, dir.file("NODELIST.Z23"));
  // A scan for lists has no fixed-name archive, so index -1 gives no name there.
  EXPECT_EQ(generationName(scan(GenerationKind::ListFiles, "NODELIST.???"), -1), std::nullopt);
  EXPECT_EQ(newestArchive(scan(GenerationKind::ListArchives, "NOTHING.???")).name, "");
}

// All four files are dated on day 25, so their digits read as 16, 23, 23 and 30. Two archivers
// packed day 23, but it is one generation and is offered once.
TEST_F(Generations, NextNewerOffersEachArchiveDayOnce) {
  pinToday(2026, 30);
  for (const char* f : {"NODELIST.A16", "NODELIST.A23", "NODELIST.Z23", "NODELIST.Z30"}) {
    touch(f, dayOfYearDate(2026, 25));
  }
  GenerationScan s = scan(GenerationKind::ListArchives, "NODELIST.???", 16);
  EXPECT_EQ(s.firstNewer, 1u);
  EXPECT_EQ(newerDays(s), (std::vector<int>{23, 30}));
}

TEST_F(Generations, NewerThanTheReferenceAcrossTheTurnOfTheYear) {
  pinToday(2027, 3);
  for (const char* f : {"TQWDIFF.325", "TQWDIFF.353", "TQWDIFF.360", "TQWDIFF.002"}) touch(f);
  GenerationScan s = scan(GenerationKind::DiffFiles, "TQWDIFF.???", 346);
  EXPECT_EQ(s.firstNewer, 1u);
  EXPECT_EQ(newerDays(s), (std::vector<int>{353, 360, 2}));
  GenerationScan none = scan(GenerationKind::DiffFiles, "TQWDIFF.???", 2);
  EXPECT_EQ(none.firstNewer, 4u);
  EXPECT_FALSE(firstNewer(none));
}

// Differences build on each other, so if the first one after the reference was rejected, the later
// ones are of no use either. A rejected day further along does not stop the walk from offering the
// series.
TEST_F(Generations, RejectedFirstCandidateBlocksTheSeries) {
  pinToday(2026, 200);
  for (const char* f : {"NODEDIFF.130", "NODEDIFF.137", "NODEDIFF.144"}) touch(f);
  GenerationScan blocked = scan(GenerationKind::DiffFiles, "NODEDIFF.???", 123, true, 0, 130);
  EXPECT_TRUE(newerDays(blocked).empty());
  EXPECT_FALSE(hasNewGeneration(blocked));
  // Once the list has moved past it, a remembered day no longer blocks.
  GenerationScan later = scan(GenerationKind::DiffFiles, "NODEDIFF.???", 137, true, 0, 130);
  EXPECT_EQ(newerDays(later), (std::vector<int>{144}));
  GenerationScan free = scan(GenerationKind::DiffFiles, "NODEDIFF.???", 123, true, 0, 137);
  EXPECT_EQ(newerDays(free), (std::vector<int>{130, 137, 144}));
  // The rejected day means nothing to a list scan.
  GenerationScan list = scan(GenerationKind::ListFiles, "NODEDIFF.???", 123, true, 0, 130);
  EXPECT_EQ(list.rejectedDay, 0);
  EXPECT_EQ(newerDays(list), (std::vector<int>{130, 137, 144}));
}

TEST_F(Generations, HasNewGenerationOfFixedNamesComparesTimes) {
  pinToday(2026, 200);
  // This is the file time of the archive; each case sets the remembered time against it.
  const uint32_t t = dayOfYearDate(2026, 150);
  touch("NODELIST.ZIP", t);
  struct Case {
    int reference;
    uint32_t arcTime;
    bool dated;
    bool expected;
  };
  const Case cases[] = {
      {-1, t, false, true},    // reference missing: anything there is new
      {-2, t, false, false},   // same time as last unpacked
      {-2, t - 2, false, true},
      {123, t, true, false},   // a fixed-name archive beside a dated list
      {123, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    GenerationScan s = scan(GenerationKind::ListArchives, "NODELIST.???", c.reference, c.dated,
                            c.arcTime);
    EXPECT_EQ(hasNewGeneration(s), c.expected);
  }
  GenerationScan empty = scan(GenerationKind::ListArchives, "OTHER.???", -1, false);
  EXPECT_FALSE(hasNewGeneration(empty));
}

// The 400 names run from A00 to D99. The letter E is kept for the one file too many, which ends
// the run instead of cutting the list short.
TEST_F(Generations, FourHundredFilesAtMost) {
  pinToday(2026, 200);
  const char letters[] = "ABCDE";
  for (int i = 0; i < 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "NODELIST.%c%02d", letters[i / 100], i % 100);
    touch(name);
  }
  EXPECT_EQ(scan(GenerationKind::ListArchives, "NODELIST.???").entries.size(), 400u);
  touch("NODELIST.E00");
  EXPECT_EQ(endsRunWith([&] { scan(GenerationKind::ListArchives, "NODELIST.???"); }),
            kTooManyFiles);
  EXPECT_EQ(run.console(),
            "Error: too many files \"" + dir.file("NODELIST.???") + "\"\n");
}

// A missing directory is treated like an empty one. Callers have to expect -1 as the newest day
// and 0 as its time.
TEST_F(Generations, MissingDirectoryHoldsNoGenerations) {
  GenerationScan s = scan(GenerationKind::ListFiles, "gone/NODELIST.???", 5);
  EXPECT_TRUE(s.entries.empty());
  EXPECT_EQ(s.newestDay(), -1);
  EXPECT_EQ(s.newestTime, 0u);
}

// Turns a day back into a date with the same window as the sorting: on January 5, day 360 is
// December 26 of the year before, and on December 26, day 2 is January 2 of the next year.
TEST_F(Generations, DayToTimeChoosesTheYearByTheWindow) {
  struct Case {
    uint32_t today;
    int day;
    uint32_t expected;
  };
  auto midnight = [](int year, int month, int mday) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = mday;
    // Midnight is asked for in standard time, without daylight saving.
    t.tm_isdst = 0;
    return static_cast<uint32_t>(std::mktime(&t));
  };
  const Case cases[] = {
      {localDate(2026, 1, 5), 360, midnight(2025, 12, 26)},
      {localDate(2026, 1, 5), 5, midnight(2026, 1, 5)},
      {localDate(2026, 12, 26), 2, midnight(2027, 1, 2)},
      {localDate(2026, 12, 26), 358, midnight(2026, 12, 24)},
      {localDate(1996, 1, 5), 5, midnight(1996, 1, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    fault.pinnedNow = c.today;
    EXPECT_EQ(dayToTime(c.day), c.expected);
  }
  EXPECT_EQ(dayOfYear(localDate(2024, 12, 31)), 366);
  EXPECT_EQ(dayOfYear(localDate(2026, 1, 1)), 1);
}

// The last three characters are overwritten in place, with leading zeros. The second call shows
// that the name need not still hold question marks.
TEST_F(Generations, SetDayExtensionWritesThreeDigits) {
  std::string name = "/nl/NODELIST.???";
  setDayExtension(name, 5);
  EXPECT_EQ(name, "/nl/NODELIST.005");
  setDayExtension(name, 366);
  EXPECT_EQ(name, "/nl/NODELIST.366");
}

}  // namespace
}  // namespace korvane::test
