#include "run/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <regex>

#include "common/build_profile.h"
#include "common/platform.h"
#include "run/errorlevels.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace korvane {
namespace {

using test::CapturedRun;
using test::ScratchDir;

// Stands in for a message and keeps the formatted text, so a test can compare what was sent to it.
class RecordingSink : public MessageSink {
 public:
  void appendText(const char* format, va_list args) override {
    // A single call keeps at most 511 characters; vsnprintf cuts the rest.
    char buffer[512];
    vsnprintf(buffer, sizeof buffer, format, args);
    text += buffer;
  }
  std::string text;
};

TEST(OutputChannels, EachChannelReachesItsDestinations) {
  CapturedRun run;
  ScratchDir dir;
  ASSERT_TRUE(openStatusLog(dir.file("korvane.log")).ok());
  RecordingSink message;
  logOnly("only %s\n", "log");
  say("\nNothing new to compile.\n");
  sayAndReport(&message, "Processing \"%s\"\n", "NODELIST.122");
  addToMessage(&message, "%d:%d/%d.%d Null Phone\r", 2, 2, 1, 0);
  sayAndReport(nullptr, "absent message %d\n", 1);
  consolePrint("%15s\n", "");
  closeStatusLog();

  EXPECT_EQ(run.console(),
            "\nNothing new to compile.\nProcessing \"NODELIST.122\"\nabsent message 1\n"
            "               \n");
  EXPECT_EQ(message.text, "Processing \"NODELIST.122\"\n2:2/1.0 Null Phone\r");
  std::string log = dir.read("korvane.log");
  std::regex expected(
      "\r\n"
      "  \\d\\d [A-Z][a-z]{2} \\d\\d:\\d\\d:\\d\\d KRVN Begin, Korvane 1.31 DOS 32\r\n"
      "  .{15} KRVN only log\r\n"
      "  .{15} KRVN Nothing new to compile.\r\n"
      "  .{15} KRVN Processing \"NODELIST.122\"\r\n"
      "  .{15} KRVN absent message 1\r\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST(OutputChannels, LogGetsTheFirstLineOfAFormatOnly) {
  CapturedRun run;
  ScratchDir dir;
  test::FaultPlatform clock;
  clock.pinnedNow = 1734748510;  // local time decides the stamp
  test::ScopedPlatform scoped(clock);
  ASSERT_TRUE(openStatusLog(dir.file("log")).ok());
  say("\nCRC ERROR: actual/expected CRC: %05hu/%05hu !\n\n", static_cast<unsigned short>(7),
      static_cast<unsigned short>(22374));
  say("\nUnknown or out of sequence cfg line %d:\n", 12);
  say("first line\nsecond %d\n", 5);
  closeStatusLog();
  std::tm t = platform().localTime(clock.pinnedNow);
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%02d %s %02d:%02d:%02d", t.tm_mday, months[t.tm_mon], t.tm_hour,
           t.tm_min, t.tm_sec);
  std::string prefix = std::string("  ") + stamp + " KRVN ";
  EXPECT_EQ(dir.read("log"), "\r\n" + prefix + "Begin, Korvane 1.31 DOS 32\r\n" + prefix +
                                 "CRC ERROR: actual/expected CRC: 00007/22374 !\r\n" + prefix +
                                 "Unknown or out of sequence cfg line 12:\r\n" + prefix +
                                 "first line\r\n");
}

TEST(OutputChannels, StatusLogThatCannotBeOpenedEndsTheRun) {
  CapturedRun run;
  ScratchDir dir;
  EXPECT_EQ(test::endsRunWith([&] { return openStatusLog(dir.file("no/such/dir/log")); }), 2);
  EXPECT_EQ(run.console(), "\nError opening \"" + dir.file("no/such/dir/log") + "\" ! (No such file or directory)\n\n");
}

// Both openers of the run's text files say why a file could not be had.
TEST(FailureReasons, FollowTheMessageAboutTheFile) {
  struct Opener {
    const char* name;
    std::function<Result(const std::string&)> open;
    std::string before, after;  // the message around the name and reason
  };
  const Opener openers[] = {
      {"status log", [](const std::string& p) { return openStatusLog(p); }, "\nError opening \"", "\" ! (%)\n\n"},
      {"output file",
       [](const std::string& p) {
         std::unique_ptr<OutputStream> stream;
         return openRunOutputFile(p, nullptr, NewFile::kUnseparated, stream);
       },
       "Cannot open \"",
       "\" (%)\n"},
  };
  enum Condition { kMissingDirectory, kPermissionDenied, kHeldByAnother };
  const std::pair<Condition, const char*> conditions[] = {
      {kMissingDirectory, "No such file or directory"},
      {kPermissionDenied, "Permission denied"},
      {kHeldByAnother, "locked by another program"},
  };
  for (const Opener& opener : openers) {
    for (const auto& [condition, reason] : conditions) {
      CapturedRun run;
      ScratchDir dir;
      std::string path = dir.file("korvane.log");
      test::FaultPlatform faults;
      std::unique_ptr<File> holder;
      if (condition == kMissingDirectory) path = dir.file("no/such/korvane.log");
      // Tests may run as root, whom no mode keeps out: the refusal is the platform's.
      if (condition == kPermissionDenied) {
        faults.failOpenAt = 1;
        faults.failErrno = EACCES;
      }
      // Another open file description holds the lock, as another run would.
      if (condition == kHeldByAnother) holder = platform().open(path, Access::Append, Share::DenyWrite);
      test::ScopedPlatform scoped(faults);
      EXPECT_EQ(test::endsRunWith([&] { return opener.open(path); }), 2)
          << opener.name << ", " << reason;
      std::string expected = opener.before + path + opener.after;
      expected.replace(expected.find('%'), 1, reason);
      EXPECT_EQ(run.console(), expected) << opener.name;
      closeStatusLog();
    }
  }
}

TEST(RunOutputFile, EmptiesLeftoversAndSeparatesWithinTheRun) {
  CapturedRun run;
  ScratchDir dir;
  runState().startTime = platform().now();
  // A file left from an earlier run is emptied and gets no separator, one
  // this run wrote gets it; one that does not exist yet begins with it as
  // the caller says (an export does, a listing does not).
  for (NewFile made : {NewFile::kSeparated, NewFile::kUnseparated}) {
    dir.write("left.txt", "old run\r\n");
    test::setMTime(dir.file("left.txt"), 1000000000);
    test::removeEntry(dir.file("new.txt"));
    for (const char* name : {"left.txt", "new.txt"}) {
      for (const char* list : {"one", "two"}) {
        std::unique_ptr<OutputStream> file;
        ASSERT_TRUE(openRunOutputFile(dir.file(name), "SEP", made, file).ok());
        file->printf("%s\n", list);
        file->close();
      }
    }
    EXPECT_EQ(dir.read("left.txt"), "one\r\nSEPtwo\r\n");
    EXPECT_EQ(dir.read("new.txt"),
              made == NewFile::kSeparated ? "SEPone\r\nSEPtwo\r\n" : "one\r\nSEPtwo\r\n");
  }
  EXPECT_EQ(test::endsRunWith([&] {
              std::unique_ptr<OutputStream> file;
              return openRunOutputFile(dir.file("no/dir/x"), nullptr, NewFile::kSeparated, file);
            }),
            2);
  EXPECT_NE(run.console().find("Cannot open \"" + dir.file("no/dir/x") + "\" (No such file or directory)\n"),
            std::string::npos);
}

// A line that tells of a problem goes where say and sayAndReport send
// theirs; a failure records its errorlevel with it, a warning none, and
// either makes a quiet run show its output.
TEST(ProblemChannels, ReachTheirDestinationsAndMarkTheRun) {
  CapturedRun run;
  ScratchDir dir;
  ASSERT_TRUE(openStatusLog(dir.file("korvane.log")).ok());
  RecordingSink message;
  say("Processing\n");
  EXPECT_FALSE(runState().problemTold);
  sayWarning("Removed leftover \"%s\"\n", "x");
  EXPECT_TRUE(runState().problemTold);
  EXPECT_EQ(runState().errorlevel, 0);
  sayWarningAndReport(&message, "Spurious line: %s%s", "x5", "\r\n");
  runState().errorlevel = kNothingCompiled;
  sayFailure(Failure::kNotErased, "a", "Permission denied");
  EXPECT_EQ(runState().errorlevel, kLeftUndone);
  // A failure told in the report goes to the run's report message.
  runState().reportMessage = &message;
  sayFailure(Failure::kExportTimeNotSet, "b");
  runState().reportMessage = nullptr;
  closeStatusLog();
  EXPECT_EQ(run.console(),
            "Processing\nRemoved leftover \"x\"\nSpurious line: x5\r\n"
            "Cannot erase \"a\" (Permission denied)\nCannot set datime of \"b\"\n");
  // The line end a line of another system brings along ends its log line.
  EXPECT_EQ(message.text, "Spurious line: x5\r\nCannot set datime of \"b\"\n");
  std::regex expected(
      "\r\n"
      "  .{15} KRVN Begin, Korvane 1.31 DOS 32\r\n"
      "  .{15} KRVN Processing\r\n"
      "  .{15} KRVN Removed leftover \"x\"\r\n"
      "  .{15} KRVN Spurious line: x5\r\n"
      "  .{15} KRVN Cannot erase \"a\" \\(Permission denied\\)\r\n"
      "  .{15} KRVN Cannot set datime of \"b\"\r\n");
  std::string log = dir.read("korvane.log");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

// A failure that a step gives back is told from its row: its message with
// what the result names, on the row's channel, then the result's detail
// line; one after which the run goes on is recorded by its rule, one that
// ends the run is left to the driver.
TEST(FailureTable, ResultsAreToldInTheWordsOfTheirRow) {
  struct Case {
    const char* name;
    Result result;
    const char* console;
    const char* log;     // the lines of the status log, without their prefix
    const char* report;  // what the report message gets
    int errorlevel;      // recorded over 0
  };
  Result rename = Result::failed(Failure::kSortCannotRename, "a.$$$", EACCES);
  rename.target = "a.$$1";
  Result line = Result::failed(Failure::kConfigLineError, "NodeList");
  line.number = 12;
  Result area = Result::failed(Failure::kMessageAreaCannotOpen, "mail/");
  area.detail = "MSGAPI Error: Disk Full !\n";
  const Case cases[] = {
      {"console only", Result::failed(Failure::kStatusLogCannotOpen, "x.log", ENOENT),
       "\nError opening \"x.log\" ! (No such file or directory)\n\n", "", "", 0},
      {"path, target and reason", rename,
       "Cannot rename \"a.$$$\" to \"a.$$1\" (Permission denied)\n",
       "Cannot rename \"a.$$$\" to \"a.$$1\" (Permission denied)\n", "", 0},
      {"line number and line", line, "Error in line 12: \"NodeList\"\n",
       "Error in line 12: \"NodeList\"\n", "", 0},
      {"a detail line of its own", area, "Cannot open message area \"mail/\"\nMSGAPI Error: Disk Full !\n",
       "Cannot open message area \"mail/\"\nMSGAPI Error: Disk Full !\n", "", 0},
      {"into the report", Result::failed(Failure::kExportNotWritten, "E.TXT"),
       "Error writing to \"E.TXT\"\n", "Error writing to \"E.TXT\"\n", "Error writing to \"E.TXT\"\n", 0},
      {"the run goes on", Result::failed(Failure::kIndexCannotRead, "N.NDX"),
       "Cannot read \"N.NDX\"\n", "Cannot read \"N.NDX\"\n", "", kCannotOpen},
      {"no message of its own", Result::failed(Failure::kUserBreak), "", "", "", 0},
  };
  for (const Case& c : cases) {
    CapturedRun run;
    ScratchDir dir;
    ASSERT_TRUE(openStatusLog(dir.file("korvane.log")).ok());
    RecordingSink message;
    runState().reportMessage = &message;
    tellFailure(c.result);
    runState().reportMessage = nullptr;
    closeStatusLog();
    EXPECT_EQ(run.console(), c.console) << c.name;
    std::string log;
    const std::string written = dir.read("korvane.log");
    for (std::size_t at = written.find(" KRVN "); at != std::string::npos;
         at = written.find(" KRVN ", at + 1)) {
      const std::size_t end = written.find("\r\n", at);
      log += written.substr(at + 6, end - at - 6) + "\n";
    }
    EXPECT_EQ(log, std::string("Begin, ") + buildProfile().identity + "\n" + c.log) << c.name;
    EXPECT_EQ(message.text, c.report) << c.name;
    EXPECT_EQ(runState().errorlevel, c.errorlevel) << c.name;
    EXPECT_EQ(failureText(c.result).empty(), failureRow(c.result.failure).format == nullptr)
        << c.name;
  }
  // One of the errorlevels this program added does not hide one of old.
  CapturedRun run;
  runState().errorlevel = kListCrcError;
  tellFailure(Result::failed(Failure::kIndexCannotOpen, "N.NDX", ENOENT));
  EXPECT_EQ(runState().errorlevel, kListCrcError);
}

// The errorlevels of old follow their rule, the value at the end wins, and
// a later one of them replaces one this program added; one this program
// added replaces only 0 or 100.
TEST(ProblemChannels, FailuresRecordTheirErrorlevelsByTheirRule) {
  struct Case {
    const char* name;
    int before;
    Failure failure;
    int after;
  };
  const Case cases[] = {
      {"list CRC after nodediff CRC", kDiffCrcError, Failure::kListCrcError, kListCrcError},
      {"nodediff CRC after list CRC", kListCrcError, Failure::kDiffCrcError, kDiffCrcError},
      {"rename after a kept database", kListMissing, Failure::kDatabaseNotPlaced, kCannotRename},
      {"read error after something undone", kLeftUndone, Failure::kDiffReadError, kDiffReadError},
      {"undone over success", kOk, Failure::kNotErased, kLeftUndone},
      {"undone over nothing compiled", kNothingCompiled, Failure::kStateNotSaved, kLeftUndone},
      {"undone after a CRC error", kListCrcError, Failure::kNotErased, kListCrcError},
      {"kept database after undone", kLeftUndone, Failure::kDatabaseKept, kLeftUndone},
      {"refused list over success", kOk, Failure::kListCrcRefused, kListCrcError},
      {"refused list after nodediff CRC", kDiffCrcError, Failure::kListCrcRefused, kDiffCrcError},
      {"lost report part over success", kOk, Failure::kReportPartLost, kMsgAreaOpen},
      {"lost report part after a rename", kCannotRename, Failure::kReportPartLost, kCannotRename},
  };
  for (const Case& c : cases) {
    resetRunState();
    runState().errorlevel = c.before;
    recordFailure(c.failure);
    EXPECT_EQ(runState().errorlevel, c.after) << c.name;
  }
  resetRunState();
}
}  // namespace
}  // namespace korvane
