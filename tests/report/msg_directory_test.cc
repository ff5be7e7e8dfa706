/*
 * Drives message areas that keep one numbered .msg file per message, from opening the area to the
 * bytes on disk. In the fixture, open() fills the area and write() creates, writes and closes one
 * message in it, so most tests prepare some files, call both and compare the directory afterwards.
 * The table of zone and point lines calls buildStoredMessage directly instead, to vary addresses
 * and default zone. TearDown releases the area before it closes the interface.
 */
#include "report/msg_directory.h"

#include <gtest/gtest.h>


#include "report/message_base_reader.h"
#include "report/msgbase.h"
#include "report/worked_example.h"

namespace korvane {
namespace {

using test::exampleHeader;
using test::kExampleControl;
using test::kExampleText;

// The const char* constructor stops at a NUL, so this one is appended as a string of one
// character.
std::string withNul(const std::string& s) { return s + std::string(1, '\0'); }

std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class StoredArea : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(msgOpenApi(api, 0, 0).ok()); }
  // The area was opened through api, so it goes first. A message left open would show up in the
  // checked close as kMsgMessagesOpen.
  void TearDown() override {
    area.reset();
    EXPECT_EQ(msgCloseApi(api).code(), kMsgOk);
  }
  MsgError open(const std::string& directory) {
    return msgOpenArea(api, directory, 0, MessageAreaType::StoredMessages, area).code();
  }
  // The first failure of creating, writing and closing the message.
  MsgError write(const std::string& text = kExampleText) {
    std::unique_ptr<MsgMessage> message;
    MsgResult result = msgCreateMessage(area.get(), message);
    if (!result.ok()) return result.code();
    MsgHeader h = exampleHeader();
    result = msgWriteMessage(message.get(), MsgWrite::Whole, &h, bytesOf(text).data(),
                             static_cast<uint32_t>(text.size()), static_cast<uint32_t>(text.size()),
                             bytesOf(kExampleControl).data(),
                             static_cast<uint32_t>(kExampleControl.size()));
    // Closing runs even after a failed write, because a message left open would keep the interface
    // from closing; the write's error is kept over the close's.
    result.keepFirst(msgCloseMessage(message));
    return result.code();
  }
  test::ScratchDir dir;
  MsgApi api;
  std::unique_ptr<MsgArea> area;
};

// The worked example, as the first message of a new directory: number 2,
// because tossers keep 1.msg as their high-water mark and never read it.
TEST_F(StoredArea, WorkedExampleByteForByteInANewDirectory) {
  ASSERT_EQ(open(dir.file("mail/netmail") + "/"), kMsgOk);
  ASSERT_EQ(write(), kMsgOk);
  EXPECT_EQ(dir.list("mail/netmail"), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(dir.read("mail/netmail/2.msg"), test::exampleStoredMessage());

  std::vector<std::string> problems;
  auto read = test::readStoredArea(dir.file("mail/netmail"), &problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].number, 2u);
  // The control information given holds MSGID alone. With default zone 0 the zone 2 addresses call
  // for INTL, destination first, and the destination's point 7 for TOPT; the sender's point 0 adds
  // no FMPT.
  EXPECT_EQ(read[0].kludges,
            (std::vector<std::string>{"INTL 2:240/1 2:240/5", "TOPT 7", "MSGID: 2:240/5.0 65E7264E"}));
  EXPECT_EQ(read[0].text, "Hello\r\r--- Writer 1.0 \r");
}

TEST_F(StoredArea, NextNumberFollowsTheHighestInAnyCase) {
  dir.write("area/3.msg", "x");
  dir.write("area/7.MSG", "x");
  dir.write("area/lastread", "x");
  dir.write("area/20.txt", "x");
  dir.write("area/99.msg.bak", "x");
  dir.write("area/abc.msg", "x");
  test::makeDirectories(dir.file("area/9.msg"));  // not a message, but in the way
  ASSERT_EQ(open(dir.file("area/")), kMsgOk);
  // The highest message is 7.MSG, so the first write takes 8. The directory 9.msg does not count
  // as a message, or this would be 10; it only blocks its number, so the second write moves on to
  // 10.
  ASSERT_EQ(write(), kMsgOk);
  ASSERT_EQ(write(), kMsgOk);
  EXPECT_EQ(dir.list("area"), (std::vector<std::string>{"10.msg", "20.txt", "3.msg", "7.MSG", "8.msg",
                                                         "99.msg.bak", "abc.msg", "lastread"}));
  EXPECT_EQ(dir.read("area/3.msg"), "x");
}

TEST_F(StoredArea, AnAreaWithoutMessagesStartsAtTwo) {
  const struct {
    const char* what;
    std::vector<std::string> before;
    const char* next;
  } cases[] = {
      {"empty directory", {}, "2.msg"},
      {"only other files", {"lastread", "0.msg"}, "2.msg"},
      {"the high-water mark alone", {"1.msg"}, "2.msg"},
      {"messages", {"1.msg", "2.msg"}, "3.msg"},
  };
  for (const auto& c : cases) {
    test::ScratchDir fresh;
    test::makeDirectories(fresh.file("area"));
    for (const std::string& name : c.before) fresh.write("area/" + name, "x");
    ASSERT_EQ(open(fresh.file("area/")), kMsgOk) << c.what;
    ASSERT_EQ(write(), kMsgOk) << c.what;
    EXPECT_TRUE(fresh.exists(std::string("area/") + c.next)) << c.what;
    EXPECT_EQ(fresh.list("area").size(), c.before.size() + 1) << c.what;
    area.reset();
  }
}

TEST_F(StoredArea, ZoneAndPointLinesAndControlLines) {
  // In the strings below \x01 stands apart from FMPT and AREA because a hex escape takes in the
  // hex digits after it: \x01F would be the single character 0x1F.
  struct Case {
    const char* what;
    FidoAddress orig, dest;
    int defaultZone;
    std::string control;
    std::string lines;  // text before the body
  } cases[] = {
      {"zone 0 everywhere", {0, 240, 5, 0}, {0, 240, 1, 0}, 0, withNul(""), ""},
      {"default zone of both", {2, 240, 5, 0}, {2, 240, 1, 0}, 2, std::string(), ""},
      {"other zone", {2, 240, 5, 0}, {1, 100, 1, 0}, 2, std::string(), "\x01INTL 1:100/1 2:240/5\r"},
      {"both points", {2, 240, 5, 3}, {2, 240, 1, 7}, 2, std::string(), "\x01" "FMPT 3\r\x01TOPT 7\r"},
      {"kludges given are kept, not doubled",
       {2, 240, 5, 3}, {1, 100, 1, 0}, 0,
       withNul("\x01INTL 1:100/1 2:240/5\x01" "FMPT 3\x01MSGID: 2:240/5.3 1"),
       "\x01INTL 1:100/1 2:240/5\r\x01" "FMPT 3\r\x01MSGID: 2:240/5.3 1\r"},
      {"AREA line becomes plain", {0, 1, 1, 0}, {0, 1, 2, 0}, 0,
       withNul("\x01" "AREA:REPORTS\x01PID: x"), "AREA:REPORTS\r\x01PID: x\r"},
  };
  for (const Case& c : cases) {
    MsgHeader h = exampleHeader();
    h.orig = c.orig;
    h.dest = c.dest;
    // The temporary strings last until the end of this statement, and the returned vector owns its
    // bytes. The explicit length 6 keeps the NUL that ends the body.
    std::vector<uint8_t> bytes =
        buildStoredMessage(h, bytesOf(std::string("Body\r\0", 6)), bytesOf(c.control), c.defaultZone);
    // The fixed header takes the first 190 bytes; the control lines and the body follow.
    std::string text(bytes.begin() + 190, bytes.end());
    EXPECT_EQ(text, c.lines + std::string("Body\r\0", 6)) << c.what;
  }
}

// Stored messages take the default zone from the interface their area was
// opened through: with zone 2 the addresses of the example need no INTL.
TEST_F(StoredArea, TheInterfaceGivesTheDefaultZone) {
  ASSERT_TRUE(msgCloseApi(api).ok());
  ASSERT_TRUE(msgOpenApi(api, 0, 2).ok());
  ASSERT_EQ(open(dir.file("area/")), kMsgOk);
  ASSERT_EQ(write(), kMsgOk);
  auto read = test::readStoredArea(dir.file("area"));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].kludges, (std::vector<std::string>{"TOPT 7", "MSGID: 2:240/5.0 65E7264E"}));
}

TEST_F(StoredArea, FullDiskLeavesNoMessageAndOthersIntact) {
  test::FaultPlatform faults;
  test::ScopedPlatform scoped(faults);
  dir.write("area/4.msg", test::exampleStoredMessage());
  ASSERT_EQ(open(dir.file("area/")), kMsgOk);
  // Armed after the open, so the failing write belongs to the message, which would have been
  // 5.msg.
  faults.failWriteAt = 1;
  EXPECT_EQ(write(), kMsgDiskFull);
  EXPECT_EQ(dir.list("area"), std::vector<std::string>{"4.msg"});
  EXPECT_EQ(dir.read("area/4.msg"), test::exampleStoredMessage());
  // A number taken but never written leaves nothing either.
  std::unique_ptr<MsgMessage> unused;
  ASSERT_EQ(msgCreateMessage(area.get(), unused).code(), kMsgOk);
  // Creating already puts the file in the directory, which holds its number; closing without a
  // write has to take it away again.
  EXPECT_EQ(dir.list("area").size(), 2u);
  EXPECT_EQ(msgCloseMessage(unused).code(), kMsgOk);
  EXPECT_EQ(dir.list("area"), std::vector<std::string>{"4.msg"});
}

TEST_F(StoredArea, AreaThatCannotBeADirectory) {
  dir.write("plain-file", "x");
  EXPECT_EQ(open(dir.file("plain-file/")), kMsgNotFound);
  EXPECT_EQ(open(dir.file("plain-file/below/")), kMsgNotFound);
  EXPECT_FALSE(area);
  EXPECT_EQ(dir.read("plain-file"), "x");
}

TEST_F(StoredArea, NoNumberLeftAbove65535) {
  dir.write("area/65535.msg", "x");
  ASSERT_EQ(open(dir.file("area/")), kMsgOk);
  // The next number would be 65536. The free numbers from 2 to 65534 are not searched, and the
  // refusal is reported as a full disk.
  EXPECT_EQ(write(), kMsgDiskFull);
  EXPECT_EQ(dir.list("area"), std::vector<std::string>{"65535.msg"});
}

}  // namespace
}  // namespace korvane
