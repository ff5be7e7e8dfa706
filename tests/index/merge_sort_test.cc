/*
 * Runs sortRecordFile on small record files and checks order, content, statistics, console text
 * and leftover files. The fixture holds the scratch directory, the captured console and the
 * settings; a test writes NodexNdx.$$$, lowers the capacity, sorts the file in place and reads it
 * back. Files within the capacity are sorted in memory, while larger ones become SORT runs, merged
 * up to eight at a time, level by level, until the last is renamed to the original name. A
 * parameterized suite repeats the sort with a missing file or a failing open, write or rename.
 */
#include "index/merge_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "index/compile_driver.h"
#include "index/entry_order.h"
#include "index/index_test_util.h"
#include "run/output.h"

namespace korvane::test {
namespace {

struct SortFixture : ::testing::Test {
  CapturedRun run;
  ScratchDir dir;
  // Both paths are made from dir, so dir must stay declared above them. The slash belongs to tmp
  // because run names follow it directly, as the expected messages show.
  std::string tmp = dir.path() + "/";
  std::string file = dir.file("NodexNdx.$$$");
  SortSettings settings;

  // n address records in a scrambled order; offsets give the file order.
  std::string scrambled(int n, unsigned seed = 7) {
    // The fixed seed makes the input repeatable. Nets are drawn up to 69999 and wrap in the 16-bit
    // cast, 40000 becoming -25536, so the records also cover nets with the top bit set.
    std::mt19937 rng(seed);
    std::string bytes;
    for (int i = 0; i < n; ++i) {
      FidoAddress a{static_cast<int16_t>(rng() % 4), static_cast<int16_t>(rng() % 70000),
                    static_cast<int16_t>(rng() % 50), static_cast<int16_t>(rng() % 3)};
      bytes += addressRecord(a, static_cast<uint32_t>(i));
    }
    return bytes;
  }

  // The records of `input` sorted in address order; equal keys may come in
  // any order, so records are compared as sorted multisets per key run.
  void expectSortedPermutation(const std::string& input, const std::string& output) {
    auto in = splitRecords(input, kAddressEntrySize);
    auto out = splitRecords(output, kAddressEntrySize);
    ASSERT_EQ(in.size(), out.size());
    // Starting at 1 compares each record with the one before it, and lets files of no or one
    // record pass without a comparison.
    for (std::size_t i = 1; i < out.size(); ++i) {
      ASSERT_LE(compareAddressEntries(reinterpret_cast<const uint8_t*>(out[i - 1].data()),
                                      reinterpret_cast<const uint8_t*>(out[i].data())),
                0)
          << "record " << i;
    }
    // Order is proven by now, so both sides can be sorted bytewise. Equal keys then line up
    // whatever order the merge gave them, and a lost, doubled or altered record still shows.
    std::sort(in.begin(), in.end());
    std::sort(out.begin(), out.end());
    EXPECT_EQ(in, out);
  }

  // A failure ends the run as in a compilation.
  SortStats sortAddresses() {
    SortStats stats;
    // A copy takes the statistics pointer, so the fixture's settings never point at this local and
    // every call reports its own sort alone.
    SortSettings counted = settings;
    counted.stats = &stats;
    const Result sorted =
        sortRecordFile(file, kAddressEntrySize, compareAddressEntries, tmp, counted);
    endRunAsDriver(sorted);
    EXPECT_TRUE(sorted.ok());
    return stats;
  }
};

TEST_F(SortFixture, DefaultCapacityIsBufferDividedByRecordSize) {
  // A buffer of 61,440 bytes gives both numbers: 61440 / 12 is exactly 5120, and 61440 / 55 is
  // 1117 with 5 bytes left over.
  EXPECT_EQ(SortSettings{}.capacityFor(12), 5120u);
  EXPECT_EQ(SortSettings{}.capacityFor(55), 1117u);
}

TEST_F(SortFixture, EmptyAndSingleBufferFilesAreSortedInMemory) {
  settings.capacity = 37;
  for (int n : {0, 1, 37}) {
    std::string input = scrambled(n);
    writeFile(file, input);
    // Run files of an earlier sort must go even when this sort makes none of its own.
    dir.write("SORT0FFF.$$$", "left over");
    dir.write("SORT.$$$", "left over");
    run.clear();
    SortStats stats = sortAddresses();
    EXPECT_EQ(stats.initialRuns, 0u);
    EXPECT_EQ(run.console(), "") << "no Sorting message for " << n;
    expectSortedPermutation(input, readFile(file));
    EXPECT_EQ(filesLike(dir, "SORT"), std::vector<std::string>{}) << n;
  }
}

TEST_F(SortFixture, OneRecordMoreThanCapacityMakesTwoRunsAndATwoWayMerge) {
  settings.capacity = 37;
  std::string input = scrambled(38);
  writeFile(file, input);
  SortStats stats = sortAddresses();
  EXPECT_EQ(stats.initialRuns, 2u);
  EXPECT_EQ(stats.mergePasses, 1u);
  EXPECT_EQ(stats.firstMergeWays, 2u);
  EXPECT_EQ(run.console(), "Sorting \"" + file + "\"\n2 Way Merging\n");
  expectSortedPermutation(input, readFile(file));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"NodexNdx.$$$"});

  // Stats given to several sorts add up.
  settings.stats = &stats;
  // The file is in order already, yet its 38 records again make two runs and one merge. Runs and
  // passes therefore double, while firstMergeWays stays 2 instead of being summed.
  ASSERT_TRUE(sortRecordFile(file, kAddressEntrySize, compareAddressEntries, tmp, settings).ok());
  EXPECT_EQ(stats.initialRuns, 4u);
  EXPECT_EQ(stats.mergePasses, 2u);
  EXPECT_EQ(stats.firstMergeWays, 2u);
}

TEST_F(SortFixture, NineRunsFollowTheRenamingScheme) {
  settings.capacity = 10;
  RenameLog log;
  ScopedPlatform scoped(log);
  std::string input = scrambled(85);
  writeFile(file, input);
  SortStats stats = sortAddresses();
  EXPECT_EQ(stats.initialRuns, 9u);
  EXPECT_EQ(stats.mergePasses, 2u);
  // The 85 records make runs 0 to 8. The first step merges eight of them into SORT1000; SORT0000
  // is left alone and moves up a level by renaming, without being copied. The second pass merges
  // SORT1000 and SORT1001 into SORT2000, which takes the name of the input.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"SORT0000.$$$", "SORT1001.$$$"}, {"SORT2000.$$$", "NodexNdx.$$$"}};
  EXPECT_EQ(log.renamed, expected);
  EXPECT_NE(run.console().find("8 Way Merging\n"), std::string::npos);
  EXPECT_EQ(run.console().find("2 Way Merging\n"), std::string::npos)
      << "only the first merge of the first pass is announced";
  expectSortedPermutation(input, readFile(file));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"NodexNdx.$$$"});
}

// Every run holds the same ten addresses once, its records carrying the run
// number: among equal records the lowest slot wins, and slot 0 holds the
// highest-numbered run of a step.
TEST_F(SortFixture, EqualRecordsComeOutInSlotOrder) {
  settings.capacity = 10;
  std::string bytes;
  // Ten records fill the capacity exactly, so each turn of this loop becomes one run. The nodes go
  // in descending, so every run has to be sorted too.
  for (uint32_t run = 0; run < 9; ++run) {
    for (int16_t node = 9; node >= 0; --node) bytes += addressRecord({1, 1, node, 0}, run);
  }
  writeFile(file, bytes);
  sortAddresses();
  auto out = splitRecords(readFile(file), kAddressEntrySize);
  ASSERT_EQ(out.size(), 90u);
  // The first step puts run 8 in slot 0 and run 1 in slot 7, so equal records leave it as 8 down
  // to 1. Run 0 was renamed to SORT1001, the higher number of the second step, and so takes slot 0
  // there and comes out first.
  const uint32_t expected[] = {0, 8, 7, 6, 5, 4, 3, 2, 1};
  for (int node = 0; node < 10; ++node) {
    for (int i = 0; i < 9; ++i) {
      const std::string& r = out[node * 9 + i];
      EXPECT_EQ(getU16(reinterpret_cast<const uint8_t*>(r.data()) + 4), node);
      EXPECT_EQ(getU32(reinterpret_cast<const uint8_t*>(r.data()) + 8), expected[i])
          << "node " << node << " place " << i;
    }
  }
}

TEST_F(SortFixture, ManyLevelsGiveTheSameOrderAsAnInMemorySort) {
  // 666 full runs and one of two records make 667. Each pass divides the count by eight, rounding
  // up, so four passes are needed to reach one file.
  settings.capacity = 3;
  std::string input = scrambled(2000, 11);  // 667 runs: 84, 11, 2, 1
  writeFile(file, input);
  SortStats stats = sortAddresses();
  EXPECT_EQ(stats.initialRuns, 667u);
  EXPECT_EQ(stats.mergePasses, 4u);
  expectSortedPermutation(input, readFile(file));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"NodexNdx.$$$"});
}

TEST_F(SortFixture, SysopRecordsSortInSysopOrder) {
  // Fifteen records make eight runs, seven of two and one of a single record, so a single merge
  // has to decide between all of them.
  settings.capacity = 2;
  // '[' (0x5B) is not folded and sorts before every folded letter; a
  // prefix sorts first; then SysDup descending, address (unsigned), offset
  // descending.
  std::vector<std::string> sortedOrder = {
      sysopRecord("", {1, 1, 1, 0}, 0, 0),
      sysopRecord("[x]", {1, 1, 1, 0}, 4, 0),
      sysopRecord("ann", {2, 1, 1, 0}, 5, 1),
      sysopRecord("Ann", {1, 1, 1, 0}, 9, 0),
      sysopRecord("ANN", {1, 1, 1, 0}, 3, 0),
      sysopRecord("Ann", {1, 1, 2, 0}, 1, 0),
      sysopRecord("Anne", {1, 1, 1, 0}, 2, 0),
      sysopRecord("Bob", {1, 0x7fff, 1, 0}, 4, 0),
      sysopRecord("Bob", {1, -1, 1, 0}, 4, 0),
      // Names alike in their first eight or sixteen bytes, folded.
      sysopRecord("Mueller,", {1, 1, 1, 0}, 7, 0),
      sysopRecord("Mueller, anna", {1, 1, 1, 0}, 6, 0),
      sysopRecord("MUELLER, ANNE", {1, 1, 1, 0}, 8, 0),
      sysopRecord("mueller, Annelie Q", {1, 1, 1, 0}, 9, 0),
      sysopRecord("Mueller, ANNELIE R", {1, 1, 1, 0}, 2, 0),
      sysopRecord("Mueller, Annelie R", {1, 1, 1, 0}, 1, 0),
  };
  std::vector<std::string> input = sortedOrder;
  std::mt19937 rng(3);
  std::shuffle(input.begin(), input.end(), rng);
  std::string bytes;
  for (auto& r : input) bytes += r;
  writeFile(file, bytes);
  ASSERT_TRUE(sortRecordFile(file, kSysopEntrySize, compareSysopEntries, tmp, settings).ok());
  // No two records compare equal here, so the result can be checked exactly and not just as a
  // permutation.
  EXPECT_EQ(splitRecords(readFile(file), kSysopEntrySize), sortedOrder);
}

// Records of another size under a comparison without prefixes: every
// match of the merge is decided by the comparison.
TEST_F(SortFixture, OtherRecordsSortUnderTheirOwnComparison) {
  settings.capacity = 4;
  const int n = 300;  // 75 runs: 10, 2, 1
  std::vector<std::string> records;
  for (int i = 0; i < n; ++i) {
    // The high byte comes first, so bytewise order is numeric order: 299 is stored as 1, 43, 'x'
    // and follows 255, stored as 0, 255, 'x'.
    records.push_back({static_cast<char>(i >> 8), static_cast<char>(i & 0xFF), 'x'});
  }
  std::vector<std::string> input = records;
  std::mt19937 rng(5);
  std::shuffle(input.begin(), input.end(), rng);
  std::string bytes;
  for (auto& r : input) bytes += r;
  writeFile(file, bytes);
  // Swapping the arguments reverses the order, which is why the expected records are reversed
  // below.
  RecordCompare descending = [](const uint8_t* a, const uint8_t* b) { return std::memcmp(b, a, 3); };
  SortStats stats;
  settings.stats = &stats;
  ASSERT_TRUE(sortRecordFile(file, 3, descending, tmp, settings).ok());
  EXPECT_EQ(stats.initialRuns, 75u);
  EXPECT_EQ(stats.mergePasses, 3u);
  std::reverse(records.begin(), records.end());
  EXPECT_EQ(splitRecords(readFile(file), 3), records);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"NodexNdx.$$$"});
}

// Every failure ends the run with its message and errorlevel, and leaves no
// run file behind.
struct SortFault {
  const char* name;
  // -1 leaves the file unwritten, so the sort finds nothing to open.
  int records;  // with capacity 10
  // Counted from 1 over the sort's own operations; 0 fails none.
  int failOpenAt, failWriteAt, failRenameAt;
  const char* lockedPath;
  int errorlevel;
  const char* message;  // %s: the path named in it (file name part)
};

class SortFaults : public SortFixture, public ::testing::WithParamInterface<SortFault> {};

TEST_P(SortFaults, EndTheRunAndRemoveRunFiles) {
  const SortFault& f = GetParam();
  settings.capacity = 10;
  FaultPlatform faults;
  faults.failOpenAt = f.failOpenAt;
  faults.failWriteAt = f.failWriteAt;
  faults.failRenameAt = f.failRenameAt;
  if (f.lockedPath) faults.lockedPath = f.lockedPath;
  std::string input = scrambled(f.records);
  // Written before the fault platform is installed, so the input file does not use up one of the
  // counted opens or writes.
  if (f.records >= 0) writeFile(file, input);
  int level;
  {
    ScopedPlatform scoped(faults);
    level = endsRunWith([&] { sortAddresses(); });
  }
  EXPECT_EQ(level, f.errorlevel);
  std::string message = f.message;
  for (auto at = message.find("%s"); at != std::string::npos; at = message.find("%s")) {
    message.replace(at, 2, tmp);
  }
  EXPECT_NE(run.console().find(message), std::string::npos) << run.console();
  EXPECT_EQ(filesLike(dir, "SORT"), std::vector<std::string>{});
}

// With 25 records there are three runs. Open 1 is the input, 2 to 4 the runs, 5 the merge output,
// and 6 to 8 the runs read back, so 7 is the second of these. Writes 1 to 3 are the runs and 4 is
// the merge. With 5 records, open 2 and write 1 belong to the rewrite in place. A change in how
// often the sort opens or writes shifts these numbers.
INSTANTIATE_TEST_SUITE_P(
    All, SortFaults,
    ::testing::Values(
        SortFault{"MissingFile", -1, 0, 0, 0, nullptr, 2, "Cannot open \"%sNodexNdx.$$$\" (No such file or directory)\n"},
        SortFault{"RewriteCannotOpen", 5, 2, 0, 0, nullptr, 2,
                  "Cannot open outfile \"%sNodexNdx.$$$\" (No space left on device)\n"},
        SortFault{"RewriteShort", 5, 0, 1, 0, nullptr, 4,
                  "\nDisk full writing \"%sNodexNdx.$$$\"\n\n"},
        SortFault{"RunCannotOpen", 25, 3, 0, 0, nullptr, 2, "Cannot open \"%sSORT0001.$$$\" (No space left on device)\n"},
        SortFault{"RunShort", 25, 0, 2, 0, nullptr, 4, "\nDisk full writing \"%sSORT0001.$$$\"\n\n"},
        SortFault{"MergeShort", 25, 0, 4, 0, nullptr, 4, "\nDisk Full while merging !\n\n"},
        SortFault{"MergeOutputCannotOpen", 25, 5, 0, 0, nullptr, 7, ""},
        SortFault{"SecondInputRunCannotOpen", 25, 7, 0, 0, nullptr, 7, ""},
        SortFault{"RenameFails", 25, 0, 0, 1, nullptr, 4,
                  "Cannot rename \"%sSORT1000.$$$\" to \"%sNodexNdx.$$$\" (No space left on device)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::test
