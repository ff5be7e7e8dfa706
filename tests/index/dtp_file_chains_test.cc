/*
 * Builds compiled lists once through the in-memory build and again through the chain writer that
 * works from files, and requires identical DTP bytes. One helper does the comparison, with the
 * writer's output going first to a separate file and then over its own input. Small sort
 * capacities push the sorts inside it into merging. The last test counts the writes of a good run,
 * then fails them one at a time and looks at what stays in the directory.
 */
#include "index/dtp_file_chains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "index/dtp_chains.h"
#include "index/dtp_check.h"
#include "index/v7plus_build.h"
#include "support/list_entries.h"
#include "support/test_support.h"

namespace korvane {
namespace {

// File mode gives the DTP that memory mode gives, byte for byte, whatever
// number of runs its sorts make; its work files go.
void expectSameAsMemoryMode(const std::vector<test::ListEntry>& entries, std::size_t capacity) {
  test::CapturedRun run;  // the sorts tell what they sort
  test::ScratchDir dir;
  // Besides the finished MEMORY.DTP, this leaves MEMORY.DTP.1 and CHAINS.$$$, which are the input
  // of file mode; MEMORY.DTP itself is only compared against.
  test::buildV7Plus(entries, dir.file("NODEX.DAT"), dir.file("MEMORY.DTP"), dir.file("CHAINS.$$$"));
  SortSettings sort;
  sort.capacity = capacity;
  SortStats stats;
  sort.stats = &stats;
  // Once into a file of its own, once in place.
  test::writeFile(dir.file("INPLACE.DTP"), test::readFile(dir.file("MEMORY.DTP.1")));
  // A call uses up its chains file, as the listing below shows, so the in-place call needs a copy
  // taken before the first call runs.
  test::writeFile(dir.file("CHAINS.2"), test::readFile(dir.file("CHAINS.$$$")));
  Result status = writeDtpChainsInFiles(dir.file("CHAINS.$$$"), dir.file("MEMORY.DTP.1"),
                                             dir.file("NODEX.DTP"), dir.path() + "/", sort);
  ASSERT_TRUE(status.ok()) << status.path;
  EXPECT_TRUE(test::readFile(dir.file("NODEX.DTP")) == test::readFile(dir.file("MEMORY.DTP")))
      << "capacity " << capacity;
  status = writeDtpChainsInFiles(dir.file("CHAINS.2"), dir.file("INPLACE.DTP"), dir.file("INPLACE.DTP"),
                                 dir.path() + "/", sort);
  ASSERT_TRUE(status.ok()) << status.path;
  EXPECT_TRUE(test::readFile(dir.file("INPLACE.DTP")) == test::readFile(dir.file("MEMORY.DTP")))
      << "in place, capacity " << capacity;
  platform().erase(dir.file("INPLACE.DTP"));
  // With more entries than the capacity, at least one sort must have merged; otherwise the
  // comparison would only have tried sorting in memory. The statistics add up over both calls.
  if (capacity != 0 && entries.size() > capacity) {
    EXPECT_GT(stats.mergePasses, 0u);
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"MEMORY.DTP", "MEMORY.DTP.1", "NODEX.DAT", "NODEX.DTP"}));
  const V7CheckReport report = checkDtpFile(dir.file("NODEX.DAT"), dir.file("NODEX.DTP"));
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(report.faults.empty()) << report.faults.front();
}

TEST(DtpFileChains, SmallListAsInMemoryMode) {
  // Repeated values give the chains more than one link: Carl_C has three entries, 49-40-1 and
  // 49-40-2 two each, and Torsten_Bamberg comes in two spellings of case.
  const char* list =
      "Zone,2,Europe,Somewhere,Zone_Op,-Unpublished-,300,CM,IBN\r\n"
      "Region,24,Germany,Hamburg,Torsten_Bamberg,49-40-1,9600,CM\r\n"
      "Host,240,Nordnetz,Hamburg,torsten_bamberg,49-40-1,9600,CM\r\n"
      ",1,Node_One,Hamburg,Anna_A,49-40-2,9600,CM\r\n"
      "Hub,100,Hub_BBS,Hamburg,Carl_C,-Unpublished-,300,IBN\r\n"
      ",101,Node_101,Hamburg,Carl_C,49-40-2,300,IBN\r\n"
      "Point,1,Point_One,Hamburg,Dora_D,-Unpublished-,300,IBN\r\n"
      ",101,Node_101_again,Hamburg,Carl_C,-Unpublished-,300,IBN\r\n"
      "Host,999,Lonely,Nowhere,Torsten_Bamberg,-Unpublished-,300,IBN\r\n";
  expectSameAsMemoryMode(test::compiledEntries(list, 2), 0);
  expectSameAsMemoryMode(test::compiledEntries(list, 2), 2);
  expectSameAsMemoryMode({}, 0);
}

TEST(DtpFileChains, TheFidoNetListAsInMemoryMode) {
  NEEDS_REAL_FIXTURES();
  const std::vector<test::ListEntry> entries =
      test::compiledEntries(test::readFile(test::fixturePath("fidonet/NODELIST.122")));
  expectSameAsMemoryMode(entries, 0);
  expectSameAsMemoryMode(entries, 100);  // 26 runs, two merge passes
}

// A full disk at any write on the way: a failure named, and no work file
// left.
TEST(DtpFileChains, FailureLeavesNoWorkFile) {
  test::CapturedRun run;
  const std::vector<test::ListEntry> entries = test::compiledEntries(
      ",1,A,B,C,1-2,300,CM\r\n,2,A,B,C,1-2,300,CM\r\n,3,A,B,D,1-3,300,CM\r\n", 2);
  auto attempt = [&](int failAt, int& writes) {
    test::ScratchDir dir;
    // Built before the fault platform is in place, so failAt counts only the writes of
    // writeDtpChainsInFiles. Each attempt needs a new build because the chains file is used up.
    test::buildV7Plus(entries, dir.file("NODEX.DAT"), dir.file("MEMORY.DTP"), dir.file("CHAINS.$$$"));
    Result status;
    {
      test::FaultPlatform faults;
      faults.failWriteAt = failAt;
      test::ScopedPlatform scoped(faults);
      status = writeDtpChainsInFiles(dir.file("CHAINS.$$$"), dir.file("MEMORY.DTP.1"),
                                     dir.file("NODEX.DTP"), dir.path() + "/");
      writes = faults.writes;
    }
    const std::vector<std::string> left = dir.list();
    for (const char* work : kDtpWorkFiles) {
      EXPECT_EQ(std::find(left.begin(), left.end(), work), left.end()) << failAt << " " << work;
    }
    EXPECT_EQ(std::find(left.begin(), left.end(), "CHAINS.$$$"), left.end()) << failAt;
    return status;
  };
  int writes = 0;
  // A failAt of 0 fails nothing; this run only learns how many writes there are, which bounds the
  // loop below.
  ASSERT_TRUE(attempt(0, writes).ok());
  ASSERT_GT(writes, 5);
  for (int failAt = 1; failAt <= writes; ++failAt) {
    int ignored = 0;
    const Result status = attempt(failAt, ignored);
    EXPECT_FALSE(status.ok()) << failAt;
    EXPECT_FALSE(status.path.empty()) << failAt;
  }
}

}  // namespace
}  // namespace korvane
