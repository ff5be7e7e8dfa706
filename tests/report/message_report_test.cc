/*
 * Runs the message report from opening its areas to closing them and checks the resulting files
 * with a separate reader that knows the format only from its description. A test sets the report
 * and comment areas in the configuration, opens them, sends lines through the report and comment
 * messages, closes, and then compares files, console text and errorlevel. The fixture's fault
 * platform supplies the time, the waits, held files and failing writes. A failure while opening
 * ends the run with 251, whereas one while writing lets the run go on and leaves 251 in the run
 * state. Both the report and the comments pass through one RunMessages object, which has to be
 * closed before it opens areas again, even after a failed opening.
 */
#include "report/message_report.h"

#include <gtest/gtest.h>


#include "common/build_profile.h"
#include "report/message_base_reader.h"
#include "report/message_writer.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// The members are public because the fault functions of one test reach clock and dir through a
// MessageReport reference. Protected members would not be accessible that way from the class
// TEST_F derives.
class MessageReport : public ::testing::Test {
 public:
  // The addresses are those of the worked examples, 2:240/5.0 writing to 2:240/1.7, so the INTL,
  // TOPT and MSGID lines expected below follow from them.
  void SetUp() override {
    clock.pinnedNow = test::kExampleTime;
    global.msgFromNode = {2, 240, 5, 0};
    global.msgToNode = {2, 240, 1, 7};
  }
  void squishReport(const std::string& name = "mail/report") {
    global.msgLogArea = {dir.file(name), MessageAreaType::Squish};
  }
  void storedReport(const std::string& name = "mail/netmail/") {
    global.msgLogArea = {dir.file(name), MessageAreaType::StoredMessages};
  }
  // One run: open, report the lines, close (discarding as the run-ending
  // routine does for errorlevel 100). Returns the errorlevel of an end of
  // the run, -1 when the run went on.
  int runOnce(const std::vector<std::string>& lines, bool discard = false) {
    int ended = test::endsRunWith([&] { return messages.openMessageAreas(global); });
    // An opening that ends the run returns here without reporting a line or closing anything. The
    // caller then has to call closeMessageAreas itself before the next run.
    if (ended != -1) return ended;
    for (const std::string& line : lines) sayAndReport(report(), "%s\n", line.c_str());
    return test::endsRunWith([&] { messages.closeMessageAreas(discard); });
  }
  // The two leading CRs come on top of the CR that ends the last report line. "Compiled." is
  // therefore stored as "Compiled.\r\r\r--- " and the identity, which leaves two empty lines above
  // the tear line.
  std::string tear() const { return std::string("\r\r--- ") + buildProfile().identity + " \r"; }
  std::vector<test::ReadMessage> squishMessages(const std::string& name = "mail/report") {
    test::SquishRead read = test::readSquishBase(dir.file(name));
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(read.problems.empty()) << read.problems.front();
    return read.messages;
  }
  std::vector<test::ReadMessage> storedMessages(const std::string& name = "mail/netmail") {
    std::vector<std::string> problems;
    auto read = test::readStoredArea(dir.file(name), &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    return read;
  }

  // The order of these members matters. scoped takes a reference to clock and so must come after
  // it, and messages comes last so that it is destroyed first, while the platform and the
  // directory still exist.
  test::CapturedRun run;
  test::UtcPlatform clock;
  test::ScopedPlatform scoped{clock};
  test::ScratchDir dir;
  GlobalConfig global;
  RunMessages messages;
};

TEST_F(MessageReport, SeveralRunsKeepAllReportsInOrderInBothFormats) {
  for (MessageAreaType type : {MessageAreaType::Squish, MessageAreaType::StoredMessages}) {
    const bool squish = type == MessageAreaType::Squish;
    SCOPED_TRACE(squish ? "Squish" : "*.MSG");
    // A directory for each format keeps the message counts and file numbers below independent of
    // the other pass of the loop.
    test::ScratchDir fresh;
    global.msgLogArea = {fresh.file(squish ? "base/report" : "netmail/"), type};
    global.msgRemArea = {fresh.file(squish ? "base/comments" : "comments/"), type};
    for (int k = 1; k <= 3; ++k) {
      clock.pinnedNow = test::kExampleTime + 3600 * k;
      // The captured console accumulates, so it is emptied for the exact comparison of this run's
      // two opening lines.
      run.clear();
      ASSERT_EQ(test::endsRunWith([&] { return messages.openMessageAreas(global); }), -1);
      EXPECT_EQ(run.console(), "Reporting to \"" + global.msgLogArea.path +
                                   "\"\nSending Nodelist Comments to \"" +
                                   global.msgRemArea.path + "\"\n");
      // The report takes lines ending in LF, which are stored with CR, as the expected text below
      // shows. The comments are handed over with CR already in place.
      sayAndReport(report(), "Run %d\n", k);
      addToMessage(comments(), "Comments of run %d\r", k);
      messages.closeMessageAreas(false);
      EXPECT_EQ(runState().reportMessage, nullptr);
      EXPECT_FALSE(messages.areasOpen());
    }
    std::vector<test::ReadMessage> reports, notes;
    std::vector<std::string> problems;
    if (squish) {
      test::SquishRead r = test::readSquishBase(fresh.file("base/report"));
      test::SquishRead c = test::readSquishBase(fresh.file("base/comments"));
      problems = r.problems;
      problems.insert(problems.end(), c.problems.begin(), c.problems.end());
      reports = r.messages;
      notes = c.messages;
    } else {
      reports = test::readStoredArea(fresh.file("netmail"), &problems);
      notes = test::readStoredArea(fresh.file("comments"), &problems);
      ASSERT_EQ(reports.size(), 3u);
      // In a new directory the numbering starts at 2 and leaves 1.msg unused. Three runs give 2, 3
      // and 4, and the reader sorts by number, so the index in reports is also the order of the
      // runs.
      EXPECT_EQ(reports[0].number, 2u);
      EXPECT_EQ(reports[2].number, 4u);
      // Zone and point of the addresses travel in kludge lines.
      EXPECT_EQ(reports[0].kludges[0], "INTL 2:240/1 2:240/5");
      EXPECT_EQ(reports[0].kludges[1], "TOPT 7");
    }
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(reports.size(), 3u);
    ASSERT_EQ(notes.size(), 3u);
    for (int k = 1; k <= 3; ++k) {
      const test::ReadMessage& m = reports[k - 1];
      EXPECT_EQ(m.text, "Run " + std::to_string(k) + "\r" + tear());
      EXPECT_EQ(m.subject, "Nodelist Compilation Report");
      EXPECT_EQ(m.from, buildProfile().identity);
      EXPECT_EQ(m.to, "SysOp");
      // The mask drops the bit 0x00020000, which the reader requires in a Squish message and which
      // the 16-bit attribute field of a *.MSG file cannot hold. One expectation then fits both
      // formats.
      EXPECT_EQ(m.attr & 0xFFFF, 0x0100u);
      // The 17 characters are "MSGID: " with 7, the address with 9 and one space. The serial
      // behind them differs from run to run and is left out.
      EXPECT_EQ(m.kludges.back().substr(0, 17), "MSGID: 2:240/5.0 ");
      EXPECT_EQ(notes[k - 1].subject, "Nodelist Comments");
      EXPECT_EQ(notes[k - 1].text, "Comments of run " + std::to_string(k) + "\r" + tear());
    }
  }
}

TEST_F(MessageReport, AnExistingBaseOfOtherSoftwareIsAppendedWithoutDamage) {
  squishReport();
  dir.write("mail/report.sqd", test::exampleSqd());
  dir.write("mail/report.sqi", test::exampleSqi());
  storedReport("mail/netmail/");
  dir.write("mail/netmail/1.msg", test::exampleStoredMessage());
  // The comments go into the Squish base.
  global.msgRemArea = {dir.file("mail/report"), MessageAreaType::Squish};

  ASSERT_EQ(test::endsRunWith([&] { return messages.openMessageAreas(global); }), -1);
  sayAndReport(report(), "Compiled.\n");
  addToMessage(comments(), "A comment\r");
  messages.closeMessageAreas(false);

  EXPECT_EQ(dir.read("mail/netmail/1.msg"), test::exampleStoredMessage());
  auto stored = storedMessages();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].number, 2u);
  EXPECT_EQ(stored[1].text, "Compiled.\r" + tear());

  std::string sqd = dir.read("mail/report.sqd");
  std::string before = test::exampleSqd();
  test::put32(before, 0x104, 0x23D);  // the old last frame now links to the new one
  // The 256 bytes of the base header are skipped because its counts and frame offsets change with
  // an append. What is compared is the old frame, 28 bytes of frame header and 289 of message,
  // together 317 or 0x23D - 0x100.
  EXPECT_EQ(sqd.substr(256, before.size() - 256), before.substr(256));
  // One index record has 12 bytes, so this is the whole old index. The new record must come after
  // it.
  EXPECT_EQ(dir.read("mail/report.sqi").substr(0, 12), test::exampleSqi());
  auto squish = squishMessages();
  ASSERT_EQ(squish.size(), 2u);
  EXPECT_EQ(squish[0].from, "Report Writer");
  EXPECT_EQ(squish[0].text, "Hello\r\r--- Writer 1.0 \r");
  // The header of the example base holds 2 as the next umsgid, and the appended message has to
  // take it.
  EXPECT_EQ(squish[1].umsgid, 2u);
  EXPECT_EQ(squish[1].subject, "Nodelist Comments");
  EXPECT_EQ(squish[1].text, "A comment\r" + tear());
}

TEST_F(MessageReport, NothingCompiledWritesNoReport) {
  squishReport();
  EXPECT_EQ(runOnce({"Nothing new"}, true), -1);
  // squishMessages also reports a .sqd below 256 bytes as a problem. A discarded report must
  // therefore still leave a well-formed base that holds no message.
  EXPECT_TRUE(squishMessages().empty());
}

TEST_F(MessageReport, MsgToAbsentAddressesTheSysOp) {
  storedReport();
  global.msgTo = std::nullopt;
  global.msgAttr = 0x0081;
  ASSERT_EQ(runOnce({"x"}), -1);
  global.msgTo = "Jane Operator";
  ASSERT_EQ(runOnce({"y"}), -1);
  auto read = storedMessages();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].to, "SysOp");
  // The configured 0x0081 is combined with 0x0100, which the writer adds by itself: 0x0081 |
  // 0x0100 = 0x0181.
  EXPECT_EQ(read[0].attr, 0x0181u);
  EXPECT_EQ(read[1].to, "Jane Operator");
}

TEST_F(MessageReport, HeldBaseIsRetriedTenTimesThenErrorlevel251) {
  squishReport();
  dir.write("mail/report.sqd", test::exampleSqd());
  dir.write("mail/report.sqi", test::exampleSqi());
  // The lock is taken through the base platform rather than the pinned clock, so the base is
  // really held by another handle while the code under test tries to open it.
  auto holder = test::basePlatform().open(dir.file("mail/report.sqd"), Access::ReadWrite, Share::DenyNone);
  ASSERT_TRUE(holder && holder->tryLockRange(0, 1, LockKind::Exclusive));

  EXPECT_EQ(runOnce({"x"}), 251);
  EXPECT_EQ(clock.sleeps, 10);
  const std::string path = global.msgLogArea.path;
  EXPECT_EQ(run.console(), "Reporting to \"" + path + "\"\nCannot open message area \"" + path +
                               "\"\nMSGAPI Error: Resource in use by other process !\n");
  EXPECT_EQ(runState().errorlevel, 251);
  // The run-ending routine closes the interface; nothing was written.
  EXPECT_TRUE(messages.areasOpen());
  messages.closeMessageAreas(false);
  EXPECT_FALSE(messages.areasOpen());
  EXPECT_EQ(dir.read("mail/report.sqd"), test::exampleSqd());
  EXPECT_EQ(dir.read("mail/report.sqi"), test::exampleSqi());

  // A holder that lets go within the retries is waited for.
  holder.reset();
  // The counter still holds the ten waits of the first attempt. From here the fault platform plays
  // the holder: three tries find the file locked, which costs three waits, and the next one
  // succeeds.
  clock.sleeps = 0;
  clock.lockedPath = "report.sqd";
  clock.lockedTries = 3;
  EXPECT_EQ(runOnce({"x"}), -1);
  EXPECT_EQ(clock.sleeps, 3);
  // One message is from the example and one from this run, as the attempt that failed added
  // nothing.
  EXPECT_EQ(squishMessages().size(), 2u);
}

TEST_F(MessageReport, AreasThatCannotBeOpenedEndTheRunWith251) {
  // A case prepares an empty directory, then names the area path within it and the error line
  // expected on the console. All cases must leave the files as prepared, without adding or
  // repairing any.
  struct Case {
    const char* what;
    std::function<void(test::ScratchDir&)> prepare;
    const char* path;
    MessageAreaType type;
    const char* error;
  } cases[] = {
      {"truncated .sqd", [](test::ScratchDir& d) {
         // The cut at 0x200 keeps the header and the frame's start, but the header still gives
         // 0x23D as the end of the last frame.
         d.write("r.sqd", test::exampleSqd().substr(0, 0x200));
         d.write("r.sqi", test::exampleSqi());
       }, "r", MessageAreaType::Squish, "MSGAPI Error: Corrupted file !\n"},
      {"garbage header", [](test::ScratchDir& d) {
         // With 600 bytes the file is longer than the intact example of 0x23D, or 573, bytes. It
         // has to be rejected for its contents, not for being too short to hold a header.
         d.write("r.sqd", std::string(600, '\xEE'));
         d.write("r.sqi", test::exampleSqi());
       }, "r", MessageAreaType::Squish, "MSGAPI Error: Corrupted file !\n"},
      {"truncated .sqi", [](test::ScratchDir& d) {
         d.write("r.sqd", test::exampleSqd());
         // Six bytes are half of one index record, while the .sqd counts one message.
         d.write("r.sqi", test::exampleSqi().substr(0, 6));
       }, "r", MessageAreaType::Squish, "MSGAPI Error: Corrupted file !\n"},
      {".sqi missing", [](test::ScratchDir& d) { d.write("r.sqd", test::exampleSqd()); }, "r",
       MessageAreaType::Squish, "MSGAPI Error: Corrupted file !\n"},
      {"Squish base below a file", [](test::ScratchDir& d) { d.write("r", "plain"); }, "r/base",
       MessageAreaType::Squish, "MSGAPI Error: File/Message not found !\n"},
      {"*.MSG area path is a file", [](test::ScratchDir& d) { d.write("r", "plain"); }, "r/",
       MessageAreaType::StoredMessages, "MSGAPI Error: File/Message not found !\n"},
  };
  for (const Case& c : cases) {
    test::ScratchDir fresh;
    c.prepare(fresh);
    std::map<std::string, std::string> before;
    for (const std::string& name : fresh.list()) before[name] = fresh.read(name);
    global.msgLogArea = {fresh.file(c.path), c.type};
    run.clear();
    EXPECT_EQ(runOnce({"x"}), 251) << c.what;
    EXPECT_EQ(run.console(), "Reporting to \"" + fresh.file(c.path) +
                                 "\"\nCannot open message area \"" + fresh.file(c.path) + "\"\n" +
                                 c.error)
        << c.what;
    // A failed opening leaves the interface open, so it is closed here before the same object is
    // used for the next case. The files are listed again only afterwards, which covers changes
    // made by closing too.
    messages.closeMessageAreas(false);
    std::map<std::string, std::string> after;
    for (const std::string& name : fresh.list()) after[name] = fresh.read(name);
    EXPECT_EQ(after, before) << c.what;
  }
}

TEST_F(MessageReport, APartThatCannotBeWrittenStopsItsAreaWith251) {
  struct Case {
    const char* what;
    MessageAreaType type;
    // The cases that fail write number 1 set the counter back to 0 first. The fault then falls on
    // the first write after the opening, whatever the opening wrote itself.
    std::function<void(MessageReport&)> fault;  // after the area was opened
    const char* error;
  } cases[] = {
      {"disk full writing the frame", MessageAreaType::Squish,
       [](MessageReport& t) { t.clock.writes = 0; t.clock.failWriteAt = 1; },
       "MSGAPI Error: Disk Full !\n"},
      {"disk full writing the header", MessageAreaType::Squish,
       [](MessageReport& t) {
         // The base header is the write at the start of the .sqd.
         t.clock.onWriteAt = [&t](int number, const std::string& path, int64_t at, std::size_t) {
           // The number of the header write is not known beforehand, so the hook picks it up when
           // a write at offset 0 of the .sqd comes along. If that were the third write,
           // failWriteAt would become 3. The test for 0 keeps the first match from being replaced
           // by a later one.
           if (at == 0 && path.ends_with(".sqd") && t.clock.failWriteAt == 0) t.clock.failWriteAt = number;
         };
       },
       "MSGAPI Error: Disk Full !\n"},
      {".sqd truncated by someone else", MessageAreaType::Squish,
       [](MessageReport& t) { test::resizeFile(t.dir.file("mail/report.sqd"), 0x150); },
       "MSGAPI Error: Corrupted file !\n"},
      {".sqi cut short by someone else", MessageAreaType::Squish,
       [](MessageReport& t) { test::resizeFile(t.dir.file("mail/report.sqi"), 4); },
       "MSGAPI Error: Corrupted file !\n"},
      {"header damaged by someone else", MessageAreaType::Squish,
       [](MessageReport& t) {
         std::string b = t.dir.read("mail/report.sqd");
         // Offset 8 holds high_msg, which must equal num_msg at offset 4. Here it becomes 7
         // against 1.
         test::put32(b, 8, 7);
         t.dir.write("mail/report.sqd", b);
       },
       "MSGAPI Error: Corrupted file !\n"},
      {"base held while writing", MessageAreaType::Squish,
       [](MessageReport& t) { t.clock.lockedPath = "report.sqd"; },
       "MSGAPI Error: Resource in use by other process !\n"},
      {"disk full writing a stored message", MessageAreaType::StoredMessages,
       [](MessageReport& t) { t.clock.writes = 0; t.clock.failWriteAt = 1; },
       "MSGAPI Error: Disk Full !\n"},
      {"directory replaced by a file", MessageAreaType::StoredMessages,
       [](MessageReport& t) {
         test::removeDirectoryTree(t.dir.file("mail/netmail"));
         t.dir.write("mail/netmail", "plain");
       },
       "MSGAPI Error: File/Message not found !\n"},
  };
  for (const Case& c : cases) {
    dir.write("mail/report.sqd", test::exampleSqd());
    dir.write("mail/report.sqi", test::exampleSqi());
    dir.write("mail/netmail/1.msg", test::exampleStoredMessage());
    if (c.type == MessageAreaType::Squish) squishReport();
    else storedReport();
    // The case before leaves 251 behind. Without this reset the check of the errorlevel below
    // would pass even if nothing had been set.
    runState().errorlevel = 0;
    ASSERT_EQ(test::endsRunWith([&] { return messages.openMessageAreas(global); }), -1) << c.what;
    c.fault(*this);
    // The snapshot is taken after the fault, so damage done by the fault itself belongs to the
    // expected state. Only changes made by the writer show up as a difference.
    std::map<std::string, std::string> before;
    for (const char* sub : {"mail", "mail/netmail"}) {
      // In the last case mail/netmail has become a plain file and cannot be listed.
      if (!test::basePlatform().isDirectory(dir.file(sub))) continue;
      for (const std::string& name : dir.list(sub)) before[name] = dir.read(std::string(sub) + "/" + name);
    }
    run.clear();
    sayAndReport(report(), "Compiled.\n");
    // Unlike a failed opening, a lost part does not end the run. The close returns normally and
    // the 251 is found only in the run state.
    EXPECT_EQ(test::endsRunWith([&] { messages.closeMessageAreas(false); }), -1) << c.what;
    EXPECT_EQ(runState().errorlevel, 251) << c.what;
    EXPECT_EQ(run.console(), "Compiled.\nCannot write to message area \"" + global.msgLogArea.path +
                                 "\", message incomplete !\n" + c.error)
        << c.what;
    std::map<std::string, std::string> after;
    for (const char* sub : {"mail", "mail/netmail"}) {
      if (!test::basePlatform().isDirectory(dir.file(sub))) continue;
      for (const std::string& name : dir.list(sub)) after[name] = dir.read(std::string(sub) + "/" + name);
    }
    EXPECT_EQ(after, before) << c.what;
    clock.failWriteAt = 0;
    clock.onWriteAt = nullptr;
    clock.lockedPath.clear();
    test::removeDirectoryTree(dir.file("mail"));
  }
  // The counter is not reset between the cases, so ten is the sum over all of them. The disk and
  // corruption errors are thus reported without a wait.
  EXPECT_EQ(clock.sleeps, 10);  // the held base was retried while writing
}

// Once a part is lost, nothing more goes into that area, also not from the
// other message when both share the area, and it is said once. The other
// area goes on. The errorlevel of the lost report replaces no errorlevel
// of another failure, but the 100 of a run that compiled nothing.
TEST_F(MessageReport, AfterALostPartTheAreaTakesNoMoreAndSaysSoOnce) {
  const struct {
    int before, after;
  } levels[] = {{0, 251}, {100, 251}, {12, 12}, {4, 4}};
  for (const auto& level : levels) {
    test::ScratchDir fresh;
    global.msgLogArea = {fresh.file("base/net"), MessageAreaType::Squish};
    global.msgRemArea = global.msgLogArea;
    // A line below is 99 digits and a line end, 100 bytes. Five of them make 500 bytes, which at a
    // limit of 200 need three parts. That is the count expected of the undisturbed area at the
    // end.
    global.msgSize = 200;
    ASSERT_EQ(test::endsRunWith([&] { return messages.openMessageAreas(global); }), -1);
    // A second writer into another area is not stopped.
    test::ScratchDir other;
    MsgApi otherApi;
    ASSERT_TRUE(msgOpenApi(otherApi, 0, 0).ok());
    std::unique_ptr<MsgArea> otherArea;
    ASSERT_TRUE(
        msgOpenArea(otherApi, other.file("other"), 0, MessageAreaType::Squish, otherArea).ok());
    MessageSerials otherSerials;
    auto otherWriter = createMessageWriter(otherArea.get(), otherSerials, "K", {}, "SysOp", {},
                                           "Other", 0, std::nullopt, 200);
    // The level is set after the opening, so it stands for a failure that happened earlier in the
    // run than the lost part.
    runState().errorlevel = level.before;
    run.clear();
    clock.writes = 0;
    // The filter restricts counting and failing to writes below this path. The other area's writes
    // neither use up the fault nor disturb the count of 1 checked below.
    clock.writeFilter = "base/net";
    clock.failWriteAt = 1;
    for (int i = 0; i < 5; ++i) {
      sayAndReport(report(), "%099d\n", i);
      addToMessage(comments(), "%099d\r", i);
      EXPECT_TRUE(appendMessageText(otherWriter.get(), "%099d\n", i).ok());
    }
    // The writer works on the plain pointer it got from otherArea, so it is closed before the area
    // is.
    EXPECT_TRUE(closeMessageWriter(otherWriter, false).ok());
    EXPECT_EQ(msgCloseArea(otherArea).code(), kMsgOk);
    messages.closeMessageAreas(false);
    clock.writeFilter.clear();
    clock.failWriteAt = 0;
    // The one write counted is the one that failed. Neither later lines, nor the comments sharing
    // the area, nor the close may try another.
    EXPECT_EQ(clock.writes, 1) << "the stopped area was written again";
    EXPECT_EQ(runState().errorlevel, level.after) << level.before;
    // Apart from the report lines themselves, the console has the two lines once.
    std::string said;
    for (std::size_t at = 0, end; at < run.console().size(); at = end + 1) {
      end = run.console().find('\n', at);
      std::string line = run.console().substr(at, end - at + 1);
      // Report lines consist of digits and LF only and are dropped here. The comment lines end in
      // CR, which is not in the set, so they would show up in said if they were echoed to the
      // console.
      if (line.find_first_not_of("0123456789\n") != std::string::npos) said += line;
    }
    EXPECT_EQ(said, "Cannot write to message area \"" + global.msgLogArea.path +
                        "\", message incomplete !\nMSGAPI Error: Disk Full !\n");
    EXPECT_TRUE(test::readSquishBase(fresh.file("base/net")).messages.empty());
    EXPECT_EQ(test::readSquishBase(other.file("other")).messages.size(), 3u);
  }
}

}  // namespace
}  // namespace korvane
