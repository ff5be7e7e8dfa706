/*
 * Checks the two files of a Squish base, .sqd for the frames and .sqi for the index, down to
 * single bytes. Most tests open a base through the fixture and append with writeExample, then
 * compare both files with the worked example or read them back with the test reader. Where a write
 * has to fail or the waits for a lock are counted, a fault platform is put in place before the
 * area is opened. checkSquishImage is tried on images altered in memory, without files.
 */
#include "report/squish_base.h"

#include <gtest/gtest.h>

#include "common/platform.h"
#include "report/message_base_reader.h"
#include "report/msgbase.h"
#include "report/worked_example.h"

namespace korvane {
namespace {

using test::exampleHeader;
using test::kExampleControl;
using test::kExampleText;

using test::exampleSqd;
using test::exampleSqi;

// The first failure of creating, writing and closing the message.
MsgError writeExample(MsgArea* area, const MsgHeader& header = exampleHeader()) {
  std::unique_ptr<MsgMessage> message;
  MsgResult result = msgCreateMessage(area, message);
  if (!result.ok()) return result.code();
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  // For Whole the total length has to equal the length passed, so the text size appears twice.
  result = msgWriteMessage(message.get(), MsgWrite::Whole, &header, bytes(kExampleText),
                           static_cast<uint32_t>(kExampleText.size()),
                           static_cast<uint32_t>(kExampleText.size()), bytes(kExampleControl),
                           static_cast<uint32_t>(kExampleControl.size()));
  // Closed even when the write failed, since an open message would keep area and interface from
  // closing; the earlier error is the one returned.
  result.keepFirst(msgCloseMessage(message));
  return result.code();
}

class SquishBase : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(msgOpenApi(api, 0, 0).ok()); }
  void TearDown() override {
    area.reset();
    EXPECT_EQ(msgCloseApi(api).code(), kMsgOk);
  }
  MsgError open(const std::string& base) {
    return msgOpenArea(api, base, 0, MessageAreaType::Squish, area).code();
  }
  // The example base as another program left it.
  std::string existingExample(const std::string& name = "report") {
    dir.write(name + ".sqd", exampleSqd());
    dir.write(name + ".sqi", exampleSqi());
    return dir.file(name);
  }
  test::ScratchDir dir;
  MsgApi api;
  std::unique_ptr<MsgArea> area;
};

// Each character shifts the hash four bits left and adds its lower-case code, so "All" gives 0x61,
// then 0x610 + 0x6C = 0x67C, then 0x67C0 + 0x6C = 0x682C, and SysOp equals sysop. The longer names
// run past 28 bits, where the top bits are folded back in.
TEST(SquishNameHash, MatchesTheDescribedVectors) {
  struct Case {
    const char* name;
    uint32_t hash;
  } cases[] = {{"SysOp", 0x007B0A60}, {"sysop", 0x007B0A60}, {"All", 0x0000682C},
               {"John Doe", 0x15F07055}, {"AAAAAAAAAAAAAAAAAAAA", 0x77777771}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(squishNameHash(c.name), c.hash) << c.name;
}

TEST_F(SquishBase, NewBaseAndTheWorkedExampleByteForByte) {
  std::string base = dir.file("mail/net/report");
  ASSERT_EQ(open(base), kMsgOk);
  // A new empty base: header only, empty index, parent directories made.
  std::string empty(256, '\0');
  test::put16(empty, 0, 256);
  test::put32(empty, 20, 1);
  test::put32(empty, 120, 256);
  test::put16(empty, 130, 28);
  EXPECT_EQ(test::readFile(base + ".sqd"), empty);
  EXPECT_EQ(test::readFile(base + ".sqi"), "");

  ASSERT_EQ(writeExample(area.get()), kMsgOk);
  EXPECT_EQ(test::readFile(base + ".sqd"), exampleSqd());
  EXPECT_EQ(test::readFile(base + ".sqi"), exampleSqi());

  // The same message again, as the description of the second append says.
  ASSERT_EQ(writeExample(area.get()), kMsgOk);
  std::string sqd = test::readFile(base + ".sqd");
  // A frame takes 28 bytes of frame header, 238 of message header, 27 of control information and
  // 24 of text, 317 (0x13D) in all. The first runs from 0x100 to 0x23D, the second from there to
  // 0x37A, which is also the new end_frame.
  ASSERT_EQ(sqd.size(), 0x37Au);
  EXPECT_EQ(test::le32(sqd, 4), 2u);
  EXPECT_EQ(test::le32(sqd, 8), 2u);
  EXPECT_EQ(test::le32(sqd, 20), 3u);
  EXPECT_EQ(test::le32(sqd, 104), 0x100u);
  EXPECT_EQ(test::le32(sqd, 108), 0x23Du);
  EXPECT_EQ(test::le32(sqd, 120), 0x37Au);
  // The frames are linked both ways: the first now points on to 0x23D, the second back to 0x100
  // and, being the last, on to 0.
  EXPECT_EQ(test::le32(sqd, 0x104), 0x23Du);
  EXPECT_EQ(test::le32(sqd, 0x23D + 4), 0u);
  EXPECT_EQ(test::le32(sqd, 0x23D + 8), 0x100u);
  // Of the old frame only its forward link may have changed.
  std::string unchanged = exampleSqd();
  test::put32(unchanged, 0x104, 0x23D);
  EXPECT_EQ(sqd.substr(256, 0x23D - 256), unchanged.substr(256, 0x23D - 256));
  // An index record is 12 bytes, little-endian: frame offset 0x23D, message id 2 and the hash of
  // SysOp, 0x007B0A60.
  EXPECT_EQ(test::readFile(base + ".sqi"),
            exampleSqi() + std::string("\x3D\x02\x00\x00\x02\x00\x00\x00\x60\x0A\x7B\x00", 12));

  test::SquishRead read = test::readSquishBase(base);
  // The streamed part runs only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(read.problems.empty()) << read.problems.front();
  ASSERT_EQ(read.messages.size(), 2u);
  EXPECT_EQ(read.messages[1].umsgid, 2u);
  EXPECT_EQ(read.messages[1].text, "Hello\r\r--- Writer 1.0 \r");
  EXPECT_EQ(read.messages[1].kludges, std::vector<std::string>{"MSGID: 2:240/5.0 65E7264E"});
}

TEST_F(SquishBase, ChecksOfTheBaseImage) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    uint64_t sqiSize;
    MsgError expected;
  };
  // Makes a change that sets one 32-bit field. Both values are copied into it, because it runs
  // after this call has returned.
  auto field32 = [](std::size_t at, uint32_t v) {
    return [=](std::string& b) { test::put32(b, at, v); };
  };
  // The undamaged image is 0x23D bytes with one message, so its index has 12 bytes and 11 is one
  // too few. The last frame may link to 0, or to end_frame (0x23D), which is what an append leaves
  // when it stops before the header is written; a link to 0x300 is refused. Frame length 290 is
  // one more than the 289 bytes there are.
  const Case cases[] = {
      {"the worked example", [](std::string&) {}, 12, kMsgOk},
      {"a new empty base", [](std::string& b) {
         b = exampleSqd().substr(0, 256);
         test::put32(b, 4, 0); test::put32(b, 8, 0); test::put32(b, 20, 1);
         test::put32(b, 104, 0); test::put32(b, 108, 0); test::put32(b, 120, 256);
       }, 0, kMsgOk},
      {"orphaned bytes after end_frame", [](std::string& b) { b += std::string(40, 'x'); }, 12, kMsgOk},
      {"link of a writer that stopped before the header", field32(0x104, 0x23D), 12, kMsgOk},
      {"shorter than the header", [](std::string& b) { b.resize(255); }, 12, kMsgBadFile},
      {"truncated before end_frame", [](std::string& b) { b.resize(0x200); }, 12, kMsgBadFile},
      {"index shorter than num_msg records", [](std::string&) {}, 11, kMsgBadFile},
      {"num_msg differs from high_msg", field32(8, 2), 24, kMsgBadFile},
      {"num_msg above uid + 1", [](std::string& b) {
         // 36 bytes are three index records, so the index fits and only the id counter is out of
         // line.
         test::put32(b, 4, 3); test::put32(b, 8, 3); test::put32(b, 20, 1);
       }, 36, kMsgBadFile},
      {"more than a million messages", [](std::string& b) {
         // 1000001 records of 12 bytes make the 12000012 given, which leaves the number of
         // messages as the ground for refusal.
         test::put32(b, 4, 1000001); test::put32(b, 8, 1000001); test::put32(b, 20, 1000002);
       }, 12000012, kMsgBadFile},
      {"header length below 256", [](std::string& b) { test::put16(b, 0, 255); }, 12, kMsgBadFile},
      {"header length 1024", [](std::string& b) { test::put16(b, 0, 1024); }, 12, kMsgBadFile},
      {"end_frame 0", field32(120, 0), 12, kMsgBadFile},
      {"end_frame inside the header", [](std::string& b) {
         // Chain and counts are cleared as for an empty base, so end_frame 200 is what is wrong.
         test::put32(b, 120, 200); test::put32(b, 104, 0); test::put32(b, 108, 0);
         test::put32(b, 4, 0); test::put32(b, 8, 0);
       }, 0, kMsgBadFile},
      {"free_frame beyond end_frame", field32(112, 0x300), 12, kMsgBadFile},
      {"chain with one end only", field32(104, 0), 12, kMsgBadFile},
      {"messages without a chain", [](std::string& b) {
         test::put32(b, 104, 0); test::put32(b, 108, 0);
       }, 12, kMsgBadFile},
      {"last frame with a wrong id", field32(0x100, 0x12345678), 12, kMsgBadFile},
      {"last frame linked elsewhere", field32(0x104, 0x300), 12, kMsgBadFile},
      {"last frame longer than the base", field32(0x10C, 290), 12, kMsgBadFile},
      {"last frame header cut off", [](std::string& b) {
         // From 0x230 to the end at 0x23D there are 13 bytes, too few for a frame header of 28.
         test::put32(b, 108, 0x230); test::put32(b, 104, 0x230);
       }, 12, kMsgBadFile},
  };
  for (const Case& c : cases) {
    std::string image = exampleSqd();
    c.damage(image);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    EXPECT_EQ(checkSquishImage(bytes, c.sqiSize).code(), c.expected) << c.what;
  }
}

TEST_F(SquishBase, FullDiskAtEachWriteOfAnAppendLeavesTheBaseAsItWas) {
  test::FaultPlatform faults;
  test::ScopedPlatform scoped(faults);
  std::string base = existingExample();
  ASSERT_EQ(open(base), kMsgOk);
  // Writes of one append to a base with messages: frame, index record,
  // link from the last frame, header.
  for (int k = 1; k <= 4; ++k) {
    // The count starts again at 0, so k numbers the writes of this append.
    faults.writes = 0;
    faults.failWriteAt = k;
    EXPECT_EQ(writeExample(area.get()), kMsgDiskFull) << "write " << k;
    // Frame and index record lie past the old end and have to be cut off again; link and header
    // overwrite old bytes, which have to come back.
    EXPECT_EQ(test::readFile(base + ".sqd"), exampleSqd()) << "write " << k;
    EXPECT_EQ(test::readFile(base + ".sqi"), exampleSqi()) << "write " << k;
  }
  faults.failWriteAt = 0;
  ASSERT_EQ(writeExample(area.get()), kMsgOk);
  test::SquishRead read = test::readSquishBase(base);
  EXPECT_TRUE(read.problems.empty()) << read.problems.front();
  EXPECT_EQ(read.messages.size(), 2u);
}

TEST_F(SquishBase, FullDiskWhileCreatingLeavesNoHalfBase) {
  test::FaultPlatform faults;
  test::ScopedPlatform scoped(faults);
  faults.failWriteAt = 1;
  EXPECT_EQ(open(dir.file("report")), kMsgDiskFull);
  EXPECT_FALSE(area);
  // No file may remain: one half of a base would be refused as kMsgBadFile by the next open.
  EXPECT_TRUE(dir.list().empty());
}

TEST_F(SquishBase, HeldLockIsRetriedTenTimesThenInUse) {
  test::FaultPlatform faults;
  test::ScopedPlatform scoped(faults);
  std::string base = existingExample();
  ASSERT_EQ(open(base), kMsgOk);

  // Another holder of byte 0 of the .sqd (an OFD lock conflicts even
  // within this process).
  auto holder = test::basePlatform().open(base + ".sqd", Access::ReadWrite, Share::DenyNone);
  ASSERT_TRUE(holder && holder->tryLockRange(0, 1, LockKind::Exclusive));
  EXPECT_EQ(writeExample(area.get()), kMsgInUse);
  EXPECT_EQ(faults.sleeps, 10);
  EXPECT_EQ(test::readFile(base + ".sqd"), exampleSqd());
  EXPECT_EQ(test::readFile(base + ".sqi"), exampleSqi());

  // Opening the area tries once: the caller decides about retries.
  faults.sleeps = 0;
  std::unique_ptr<MsgArea> again;
  EXPECT_EQ(msgOpenArea(api, base, 0, MessageAreaType::Squish, again).code(), kMsgInUse);
  EXPECT_FALSE(again);
  EXPECT_EQ(faults.sleeps, 0);

  holder->unlockRange(0, 1);
  // The same area works again once the lock is gone, without being reopened.
  EXPECT_EQ(writeExample(area.get()), kMsgOk);
}

TEST_F(SquishBase, BrokenBasesAreNeverRecreated) {
  dir.write("only-sqd.sqd", exampleSqd());
  dir.write("only-sqi.sqi", exampleSqi());
  test::makeDirectories(dir.file("dir-in-the-way.sqd"));
  struct Case {
    const char* base;
    MsgError expected;
  } cases[] = {{"only-sqd", kMsgBadFile}, {"only-sqi", kMsgBadFile}, {"dir-in-the-way", kMsgNotFound}};
  for (const Case& c : cases) {
    EXPECT_EQ(open(dir.file(c.base)), c.expected) << c.base;
    EXPECT_FALSE(area) << c.base;
  }
  // The list holds files only, so the directory is absent; no missing half was made up.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"only-sqd.sqd", "only-sqi.sqi"}));
  EXPECT_EQ(dir.read("only-sqd.sqd"), exampleSqd());
}

TEST_F(SquishBase, UpperCaseFilesOfAnotherProgramAreUsed) {
  dir.write("REPORT.SQD", exampleSqd());
  dir.write("REPORT.SQI", exampleSqi());
  ASSERT_EQ(open(dir.file("report")), kMsgOk);
  ASSERT_EQ(writeExample(area.get()), kMsgOk);
  // Still two files: no lower-case pair was made beside them.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"REPORT.SQD", "REPORT.SQI"}));
  EXPECT_EQ(test::readSquishFiles(dir.file("REPORT.SQD"), dir.file("REPORT.SQI")).messages.size(), 2u);
}

TEST_F(SquishBase, MisuseOfHandlesGivesTheKitsCodes) {
  ASSERT_EQ(open(existingExample()), kMsgOk);
  std::unique_ptr<MsgArea> other;
  auto openOther = [&](MsgApi& through, int mode, MessageAreaType type) {
    return msgOpenArea(through, dir.file("x"), mode, type, other).code();
  };
  // Mode 1 and type 3 are refused as arguments, an interface that was never opened as a handle.
  EXPECT_EQ(openOther(api, 1, MessageAreaType::Squish), kMsgBadArgument);
  EXPECT_EQ(openOther(api, 0, static_cast<MessageAreaType>(3)), kMsgBadArgument);
  MsgApi closed;
  EXPECT_EQ(openOther(closed, 0, MessageAreaType::Squish), kMsgBadHandle);
  EXPECT_EQ(msgCloseApi(closed).code(), kMsgBadHandle);
  EXPECT_FALSE(other);
  std::unique_ptr<MsgMessage> message;
  EXPECT_EQ(msgCreateMessage(nullptr, message).code(), kMsgBadHandle);

  ASSERT_EQ(msgCreateMessage(area.get(), message).code(), kMsgOk);
  MsgHeader h = exampleHeader();
  const uint8_t text[] = {'x', 0};
  auto write = [&](MsgWrite how, uint32_t totalLength) {
    return msgWriteMessage(message.get(), how, &h, text, 2, totalLength, nullptr, 0).code();
  };
  // Neither refusal uses the message up: the whole write further down succeeds, and the one after
  // it is refused because the message has been written.
  EXPECT_EQ(write(MsgWrite::Appended, 2), kMsgBadArgument);
  EXPECT_EQ(write(MsgWrite::Whole, 10), kMsgBadArgument);
  // An open message holds both its area and the interface; a refused close leaves the area in
  // place.
  EXPECT_EQ(msgCloseArea(area).code(), kMsgMessagesOpen);
  EXPECT_TRUE(area);
  EXPECT_EQ(msgCloseApi(api).code(), kMsgMessagesOpen);
  EXPECT_EQ(write(MsgWrite::Whole, 2), kMsgOk);
  EXPECT_EQ(write(MsgWrite::Whole, 2), kMsgBadArgument);
  EXPECT_EQ(msgCloseMessage(message).code(), kMsgOk);
  EXPECT_EQ(msgCloseMessage(message).code(), kMsgBadHandle);
  EXPECT_EQ(msgCloseArea(area).code(), kMsgOk);
  EXPECT_FALSE(area);
}

}  // namespace
}  // namespace korvane
