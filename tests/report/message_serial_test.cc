#include "report/message_serial.h"

#include <gtest/gtest.h>

#include <set>

#include "report/message_base_reader.h"
#include "run/output.h"

namespace korvane {
namespace {

// The time rule at the pinned clock: 0x5E7272E0.
constexpr uint32_t kTimeSerial = static_cast<uint32_t>(test::kExampleTime * 16u);

class MessageSerial : public ::testing::Test {
 protected:
  void SetUp() override { clock.pinnedNow = test::kExampleTime; }
  // One run: the serial file taken up afresh, then `count` serials.
  std::vector<uint32_t> run(int count) {
    MessageSerials serials(file);
    std::vector<uint32_t> handedOut;
    for (int i = 0; i < count; ++i) handedOut.push_back(serials.next());
    return handedOut;
  }
  std::optional<uint32_t> recorded() const { return decodeSerialRecord(test::readFile(file)); }

  test::CapturedRun captured;
  test::UtcPlatform clock;
  test::ScopedPlatform scoped{clock};
  test::ScratchDir dir;
  const std::string file = dir.file("KORVANE.Mid");
  const std::string temp = dir.file("KORVANE.Mi$");
};

TEST_F(MessageSerial, FileNameAndRecord) {
  EXPECT_EQ(messageSerialFileName("KORVANE.Dat"), "KORVANE.Mid");
  EXPECT_EQ(messageSerialFileName("/etc/ftn/korvane.Dat"), "/etc/ftn/korvane.Mid");
  EXPECT_EQ(messageSerialFileName(std::nullopt), std::nullopt);
  EXPECT_EQ(encodeSerialRecord(0x5E7272E0), std::string("\xE0\x72\x72\x5E\x1F\x8D\x8D\xA1", 8));
  EXPECT_EQ(decodeSerialRecord(encodeSerialRecord(0xFFFFFFFF)), 0xFFFFFFFFu);
}

// Runs in one second, one of thousands of parts among them, never hand
// out a serial twice, and the file is updated a few times per run only.
TEST_F(MessageSerial, RunsInOneSecondNeverRepeatASerial) {
  std::set<uint32_t> seen;
  std::size_t total = 0;
  for (int count : {3, 40, 3000, 1}) {
    clock.renames = 0;
    std::vector<uint32_t> serials = run(count);
    total += serials.size();
    seen.insert(serials.begin(), serials.end());
    EXPECT_LE(clock.renames, 10) << count;
    for (std::size_t i = 1; i < serials.size(); ++i) EXPECT_EQ(serials[i], serials[i - 1] + 1);
    ASSERT_TRUE(recorded());
    EXPECT_GE(*recorded(), serials.back());
  }
  EXPECT_EQ(seen.size(), total);
  EXPECT_EQ(*seen.begin(), kTimeSerial);  // the first run follows the time rule
  EXPECT_FALSE(test::pathExists(temp));
  EXPECT_EQ(captured.console(), "");
}

TEST_F(MessageSerial, TheRecordFoundDecidesWhereARunStarts) {
  const struct {
    const char* what;
    std::optional<std::string> content;  // none: no file
    uint32_t first;
  } cases[] = {
      {"no file", std::nullopt, kTimeSerial},
      {"empty", std::string(), kTimeSerial},
      {"short", encodeSerialRecord(kTimeSerial + 500).substr(0, 7), kTimeSerial},
      {"long", encodeSerialRecord(kTimeSerial + 500) + "x", kTimeSerial},
      {"check does not fit", encodeSerialRecord(kTimeSerial + 500).replace(4, 1, "\x00", 1), kTimeSerial},
      {"behind the clock", encodeSerialRecord(kTimeSerial - 100), kTimeSerial},
      {"at the clock", encodeSerialRecord(kTimeSerial), kTimeSerial + 1},
      {"ahead of the clock", encodeSerialRecord(kTimeSerial + 5000), kTimeSerial + 5001},
  };
  for (const auto& c : cases) {
    test::removeEntry(file);
    if (c.content) test::writeFile(file, *c.content);
    EXPECT_EQ(run(1), std::vector<uint32_t>{c.first}) << c.what;
    EXPECT_EQ(recorded(), c.first + 15) << c.what;  // the first block of a run
  }
}

// The time rule passes 2^32 every eight and a half years: serials ahead of
// it count on through 0 instead of going back to it.
TEST_F(MessageSerial, SerialsCountOnThroughTheWrap) {
  clock.pinnedNow = 0x6FFFFFFF;  // times 16: 0xFFFFFFF0
  for (bool withFile : {false, true}) {
    if (withFile) test::writeFile(file, encodeSerialRecord(0xFFFFFFFA));
    MessageSerials serials(withFile ? std::optional<std::string>(file) : std::nullopt);
    uint32_t expected = withFile ? 0xFFFFFFFB : 0xFFFFFFF0;
    for (int i = 0; i < 40; ++i, ++expected) EXPECT_EQ(serials.next(), expected) << withFile << i;
  }
}

// Releases a held lock after a number of the waits of the code under test.
class ReleasingClock : public test::UtcPlatform {
 public:
  std::unique_ptr<File> holder;
  int releaseAfter = -1;
  void sleepSeconds(unsigned s) override {
    UtcPlatform::sleepSeconds(s);
    if (sleeps == releaseAfter) holder.reset();
  }
};

TEST_F(MessageSerial, AFileHeldByAnotherRunIsWaitedForFiveSeconds) {
  for (int releaseAfter : {2, -1}) {
    SCOPED_TRACE(releaseAfter);
    ReleasingClock held;
    held.pinnedNow = test::kExampleTime;
    test::ScopedPlatform installed(held);
    test::writeFile(file, encodeSerialRecord(kTimeSerial + 100));
    OpenOptions fresh;
    fresh.fresh = true;
    held.holder = test::basePlatform().open(temp, Access::Write, Share::DenyAll, fresh);
    ASSERT_TRUE(held.holder);
    held.releaseAfter = releaseAfter;
    captured.clear();
    std::vector<uint32_t> serials = run(200);
    if (releaseAfter > 0) {
      EXPECT_EQ(held.sleeps, 2);
      EXPECT_EQ(serials.front(), kTimeSerial + 101);
      EXPECT_EQ(captured.console(), "");
    } else {
      // Given up once: the time rule for the rest of the run, without waiting again.
      EXPECT_EQ(held.sleeps, 5);
      EXPECT_EQ(serials.front(), kTimeSerial);
      EXPECT_EQ(captured.console(), "Cannot save data to \"" + file + "\" (locked by another program)\n");
      EXPECT_EQ(recorded(), kTimeSerial + 100);
    }
    EXPECT_EQ(std::set<uint32_t>(serials.begin(), serials.end()).size(), serials.size());
    held.holder.reset();
  }
}

TEST_F(MessageSerial, ALeftoverOfARunThatDiedIsCleared) {
  test::writeFile(temp, "half");
  test::writeFile(file, encodeSerialRecord(kTimeSerial + 7));
  EXPECT_EQ(run(1), std::vector<uint32_t>{kTimeSerial + 8});
  EXPECT_FALSE(test::pathExists(temp));
}

// Another run that took the temporary name in the instant between its
// creation and its lock: its file is renamed in place of ours, the check
// after the rename sees a record that is not ours, and the block is
// reserved again above it.
TEST_F(MessageSerial, AReservationCrossedByAnotherRunIsMadeAgain) {
  test::writeFile(file, encodeSerialRecord(kTimeSerial + 10));
  const uint32_t theirs = kTimeSerial + 40;
  bool crossed = false;
  clock.onOperation = [&](const char* kind, int, const std::string& path) {
    if (crossed || std::string(kind) != "write" || path != temp) return;
    crossed = true;
    test::removeEntry(temp);
    test::writeFile(temp, encodeSerialRecord(theirs));
  };
  EXPECT_EQ(run(1), std::vector<uint32_t>{theirs + 1});
  EXPECT_TRUE(crossed);
  EXPECT_EQ(recorded(), theirs + 16);
}

// Every operation on the serial file failing once is tried again: the run
// still continues above the record and says nothing. A disk that stays
// full is said once, then the time rule serves the rest of the run.
TEST_F(MessageSerial, FailuresOfTheFileAreRetriedThenGivenUp) {
  const std::string start = encodeSerialRecord(kTimeSerial + 300);
  std::vector<std::pair<std::string, int>> points;
  clock.onOperation = [&](const char* kind, int n, const std::string& path) {
    if (path == file || path == temp) points.push_back({kind, n});
  };
  test::writeFile(file, start);
  run(1);
  clock.onOperation = nullptr;
  ASSERT_GE(points.size(), 6u);
  for (const auto& [kind, n] : points) {
    for (int err : {28, 5}) {
      SCOPED_TRACE(kind + " " + std::to_string(n) + " errno " + std::to_string(err));
      test::UtcPlatform faults;
      faults.pinnedNow = test::kExampleTime;
      faults.failErrno = err;
      if (kind == "open") faults.failOpenAt = n;
      else if (kind == "read") faults.failReadAt = n;
      else if (kind == "write") faults.failWriteAt = n;
      else if (kind == "close") faults.failCloseAt = n;
      else if (kind == "rename") faults.failRenameAt = n;
      else if (kind == "erase") faults.failEraseAt = n;
      else if (kind == "sync") faults.failSyncAt = n;
      test::ScopedPlatform installed(faults);
      test::writeFile(file, start);
      captured.clear();
      // A block written but not seen back is given up: the next lies above it.
      uint32_t serial = run(1).front();
      EXPECT_TRUE(serial == kTimeSerial + 301 || serial == kTimeSerial + 317) << serial;
      EXPECT_EQ(recorded(), serial + 15);
      EXPECT_EQ(captured.console(), "");
    }
  }

  test::UtcPlatform full;
  full.pinnedNow = test::kExampleTime;
  full.failWriteAt = 1;
  full.sticky = true;
  test::ScopedPlatform installed(full);
  test::writeFile(file, start);
  captured.clear();
  std::vector<uint32_t> serials = run(100);
  EXPECT_EQ(serials.front(), kTimeSerial);
  EXPECT_EQ(captured.console(), "Error writing \"" + file + "\"\n");
  EXPECT_EQ(full.writes, 6);  // six attempts, then no more
  EXPECT_EQ(test::readFile(file), start);
  EXPECT_FALSE(test::pathExists(temp));
}

}  // namespace
}  // namespace korvane
