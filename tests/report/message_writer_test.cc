/*
 * Checks how report text becomes Squish messages by appending through a MessageWriter and then
 * reading the base back from disk. Text collects in the current part, which is written when its
 * size calls for it, when writePart is called or when closeMessageWriter ends the writer. The
 * fixture pins the clock so that dates and serials can be compared exactly, and the same platform
 * object counts writes and can make one fail.
 */
#include "report/message_writer.h"

#include <gtest/gtest.h>

#include "common/build_profile.h"
#include "report/message_base_reader.h"
#include "report/msgbase.h"

namespace korvane {
namespace {

const std::string kSubject = "Nodelist Compilation Report";

class MessageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.pinnedNow = test::kExampleTime;
    ASSERT_TRUE(msgOpenApi(api, 0, 0).ok());
    ASSERT_TRUE(msgOpenArea(api, dir.file("report"), 0, MessageAreaType::Squish, area).ok());
  }
  // The writer goes first because it was given a bare pointer to the area. The interface is closed
  // last, and kMsgOk confirms that no message was left open.
  void TearDown() override {
    writer.reset();
    area.reset();
    EXPECT_EQ(msgCloseApi(api).code(), kMsgOk);
  }
  void create(uint32_t msgSize, const std::string& subject = kSubject, uint32_t attr = 0,
              const std::string& from = "Korvane 1.31 DOS 32", const std::string& to = "SysOp") {
    writer = createMessageWriter(area.get(), serials, from, {2, 240, 5, 0}, to, {2, 240, 1, 7},
                                 subject, attr, std::nullopt, msgSize);
    ASSERT_TRUE(writer);
  }
  // Reads the files on disk even while the writer is still at work, so a test can see which parts
  // have been written so far.
  std::vector<test::ReadMessage> messages() {
    test::SquishRead read = test::readSquishBase(dir.file("report"));
    EXPECT_TRUE(read.problems.empty()) << read.problems.front();
    return read.messages;
  }
  std::string tear() const { return std::string("\r\r--- ") + buildProfile().identity + " \r"; }

  test::CapturedRun run;
  test::UtcPlatform clock;
  // Built from clock, so it must be declared after it: destruction in reverse order then ends the
  // scope while clock still exists.
  test::ScopedPlatform scoped{clock};
  test::ScratchDir dir;
  MsgApi api;
  MessageSerials serials;
  std::unique_ptr<MsgArea> area;
  std::unique_ptr<MessageWriter> writer;
};

TEST_F(MessageWriterTest, HeaderControlLineAndTearLine) {
  create(7168, kSubject, 0x0283, std::string(40, 'F'), std::string(40, 'T'));
  ASSERT_TRUE(appendMessageText(writer.get(), "Compiling to \"%s\"\n\n", "NODEX").ok());
  ASSERT_TRUE(appendMessageText(writer.get(), "%s", std::string(3000, 'x').c_str()).ok());
  ASSERT_TRUE(closeMessageWriter(writer, false).ok());
  EXPECT_FALSE(writer);

  auto read = messages();
  ASSERT_EQ(read.size(), 1u);
  const test::ReadMessage& m = read[0];
  EXPECT_EQ(m.attr, 0x0283u | 0x0100u | 0x00020000u);
  EXPECT_EQ(m.from, std::string(35, 'F'));
  EXPECT_EQ(m.to, std::string(35, 'T'));
  EXPECT_EQ(m.subject, kSubject);
  EXPECT_EQ(std::vector<uint16_t>(m.orig, m.orig + 4), (std::vector<uint16_t>{2, 240, 5, 0}));
  EXPECT_EQ(std::vector<uint16_t>(m.dest, m.dest + 4), (std::vector<uint16_t>{2, 240, 1, 7}));
  // The low half is the date and the high half the time: 0x5865 is 44 years after 1980, month 3,
  // day 5, and 0x70F5 is 14 hours, 7 minutes and 21 two-second steps.
  EXPECT_EQ(m.written, 0x70F55865u);  // 2024-03-05 14:07:42
  EXPECT_EQ(m.arrived, 0x70F55865u);
  EXPECT_EQ(m.ftsDate, "05 Mar 24  14:07:42");
  // Serial: the time in seconds times 16.
  EXPECT_EQ(m.kludges, std::vector<std::string>{"MSGID: 2:240/5.0 5E7272E0"});
  // Line feeds of the format become CRs; a text is cut to 2047 characters.
  EXPECT_EQ(m.text, "Compiling to \"NODEX\"\r\r" + std::string(2047, 'x') + tear());
}

struct SplitCase {
  const char* what;
  uint32_t msgSize;
  std::size_t pieceLength;  // including its CR when it is a line
  bool line;
  int pieces;
  std::vector<std::size_t> partLengths;  // body text of each message, tear line aside
};

// A part closes in two ways. A line that takes it past msgSize - 80 closes it afterwards: with
// 7168 the mark is 7088, so 71 lines of 100 characters close it at 7100. A text that would take it
// past msgSize closes it beforehand: after 7000 characters another 1000 would give 8000, so the
// part ends at 7000. With msgSize 50 the first rule does not apply, and five lines of 10 fill a
// part exactly.
TEST_F(MessageWriterTest, SplitsIntoPartsAtMsgSize) {
  const SplitCase cases[] = {
      {"a report below MsgSize stays one message", 7168, 100, true, 30, {3000}},
      {"a part closes after the line that passes MsgSize - 80", 7168, 100, true, 200,
       {7100, 7100, 5800}},
      {"a text that would pass MsgSize closes the part before it", 7168, 1000, false, 10,
       {7000, 3000}},
      {"below 80 bytes only overflowing closes a part", 50, 10, true, 12, {50, 50, 20}},
      {"a part closed by the last line leaves an empty last part", 7168, 100, true, 71, {7100, 0}},
  };
  for (const SplitCase& c : cases) {
    test::ScratchDir fresh;
    std::unique_ptr<MsgArea> caseArea;
    ASSERT_TRUE(msgOpenArea(api, fresh.file("report"), 0, MessageAreaType::Squish, caseArea).ok());
    writer = createMessageWriter(caseArea.get(), serials, "K", {}, "SysOp", {}, kSubject, 0,
                                 std::nullopt, c.msgSize);
    std::string all;
    for (int i = 0; i < c.pieces; ++i) {
      // The newline in the format supplies the last character of a line, so the piece is one
      // shorter. Changing letters let the final comparison catch swapped pieces.
      std::string piece(c.pieceLength - (c.line ? 1 : 0), static_cast<char>('a' + i % 26));
      ASSERT_TRUE(appendMessageText(writer.get(), c.line ? "%s\n" : "%s", piece.c_str()).ok());
      all += piece + (c.line ? "\r" : "");
    }
    // Closing writes the current part even when it has no body text, which is why 71 lines give a
    // second message of length 0.
    ASSERT_TRUE(closeMessageWriter(writer, false).ok());
    test::SquishRead read = test::readSquishBase(fresh.file("report"));
    ASSERT_TRUE(read.problems.empty()) << c.what;
    std::vector<std::size_t> lengths;
    std::string joined;
    for (const test::ReadMessage& m : read.messages) {
      ASSERT_GE(m.text.size(), tear().size()) << c.what;
      EXPECT_EQ(m.text.substr(m.text.size() - tear().size()), tear()) << c.what;
      lengths.push_back(m.text.size() - tear().size());
      joined += m.text.substr(0, m.text.size() - tear().size());
    }
    EXPECT_EQ(lengths, c.partLengths) << c.what;
    EXPECT_EQ(joined, all) << c.what;
    EXPECT_EQ(read.messages.size() == 1, read.messages[0].subject == kSubject) << c.what;
    caseArea.reset();
  }
}

TEST_F(MessageWriterTest, PartsCarryNumberedSubjectsStaggeredDatesAndDistinctSerials) {
  create(7168);
  // Each line is 99 digits and a newline, so 142 lines fill two parts of 7100 and the other 58
  // wait in the third.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(appendMessageText(writer.get(), "%099d\n", i).ok());
  // The first two parts are in the base while the run goes on.
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_EQ(writer->partNumber(), 3u);
  ASSERT_TRUE(closeMessageWriter(writer, false).ok());

  auto read = messages();
  ASSERT_EQ(read.size(), 3u);
  // The part number is added to the seconds of the time, 42 + 1 for the first part.
  const char* dates[] = {"05 Mar 24  14:07:43", "05 Mar 24  14:07:44", "05 Mar 24  14:07:45"};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(read[k].subject, kSubject + " (Part #" + std::to_string(k + 1) + ")");
    EXPECT_EQ(read[k].ftsDate, dates[k]);
    EXPECT_EQ(read[k].written, 0x70F55865u);  // the date fields stay at the creation time
  }
  // All within one second of the pinned clock: serials step by one.
  EXPECT_EQ(read[0].kludges[0], "MSGID: 2:240/5.0 5E7272E0");
  EXPECT_EQ(read[1].kludges[0], "MSGID: 2:240/5.0 5E7272E1");
  EXPECT_EQ(read[2].kludges[0], "MSGID: 2:240/5.0 5E7272E2");
}

TEST_F(MessageWriterTest, LongSubjectIsCutOnlyAsFarAsTheSuffixNeeds) {
  std::string subject;
  for (int i = 0; i < 71; ++i) subject += static_cast<char>('A' + i % 26);
  create(200, subject + "beyond seventy-one");
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(appendMessageText(writer.get(), "%099d\n", i).ok());
  ASSERT_TRUE(closeMessageWriter(writer, false).ok());
  auto read = messages();
  ASSERT_EQ(read.size(), 11u);
  // A subject has room for 71 characters. The suffix takes 10 of them up to part 9, leaving 61,
  // and 11 from part 10, leaving 60.
  EXPECT_EQ(read[0].subject, subject.substr(0, 61) + " (Part #1)");
  EXPECT_EQ(read[8].subject, subject.substr(0, 61) + " (Part #9)");
  EXPECT_EQ(read[9].subject, subject.substr(0, 60) + " (Part #10)");
  EXPECT_EQ(read[10].subject.size(), 71u);
}

TEST_F(MessageWriterTest, DiscardDropsOnlyTheLastPart) {
  create(7168);
  ASSERT_TRUE(appendMessageText(writer.get(), "short\n").ok());
  ASSERT_TRUE(closeMessageWriter(writer, true).ok());
  EXPECT_TRUE(messages().empty());

  create(7168);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(appendMessageText(writer.get(), "%099d\n", i).ok());
  ASSERT_TRUE(closeMessageWriter(writer, true).ok());
  auto read = messages();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].subject, kSubject + " (Part #1)");

  ASSERT_TRUE(appendMessageText(nullptr, "no writer: nothing happens\n").ok());
  ASSERT_TRUE(closeMessageWriter(writer, false).ok());
  EXPECT_EQ(messages().size(), 1u);
}

// The first part that cannot be written stops the writer: it keeps that
// failure, returns it from every later call and writes nothing more.
// Saying so is the caller's.
TEST_F(MessageWriterTest, TheFirstFailureStopsTheWriterAndIsKept) {
  create(200);
  // Creating the base has already written to disk, so the count restarts here to make the next
  // write the failing one.
  clock.writes = 0;
  clock.failWriteAt = 1;
  // 100 characters stay below the mark of 200 - 80 = 120, so this line is just collected; the next
  // one reaches 200 and starts the write that fails.
  EXPECT_EQ(appendMessageText(writer.get(), "%099d\n", 0).code(), kMsgOk);
  EXPECT_EQ(appendMessageText(writer.get(), "%099d\n", 1).code(), kMsgDiskFull);
  clock.failWriteAt = 0;
  EXPECT_EQ(writer->status().code(), kMsgDiskFull);
  // The disk works again and four lines would be enough for two more parts, so the code returned
  // here is the kept failure.
  for (int i = 2; i < 6; ++i) {
    EXPECT_EQ(appendMessageText(writer.get(), "%099d\n", i).code(), kMsgDiskFull);
  }
  EXPECT_EQ(writer->writePart().code(), kMsgDiskFull);
  EXPECT_EQ(writer->partNumber(), 2u);
  EXPECT_EQ(closeMessageWriter(writer, false).code(), kMsgDiskFull);
  EXPECT_EQ(clock.writes, 1);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(run.console(), "");
}

TEST_F(MessageWriterTest, SerialsStayIncreasingWhenTheClockGoesBack) {
  create(7168);
  ASSERT_TRUE(appendMessageText(writer.get(), "one\n").ok());
  ASSERT_TRUE(writer->writePart().ok());
  clock.pinnedNow = test::kExampleTime - 100;
  ASSERT_TRUE(appendMessageText(writer.get(), "two\n").ok());
  ASSERT_TRUE(writer->writePart().ok());
  // With the clock set back, the second serial was the last one plus one. One second past the
  // start, time times 16 is higher than that again and is used directly.
  clock.pinnedNow = test::kExampleTime + 1;
  ASSERT_TRUE(appendMessageText(writer.get(), "three\n").ok());
  ASSERT_TRUE(closeMessageWriter(writer, false).ok());
  auto read = messages();
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].kludges[0], "MSGID: 2:240/5.0 5E7272E0");
  EXPECT_EQ(read[1].kludges[0], "MSGID: 2:240/5.0 5E7272E1");
  EXPECT_EQ(read[2].kludges[0], "MSGID: 2:240/5.0 5E7272F0");
}

}  // namespace
}  // namespace korvane
