// The compilation report and the nodelist comments written by the real
// program into *.MSG and Squish areas, read back with the independent
// message-base reader of the report tests: several runs in order, the
// comments split into parts, no report for a run that compiled nothing,
// and a Squish area held by another program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "e2e/e2e_setup.h"
#include "report/message_base_reader.h"

namespace korvane::test {
namespace {

const std::string kTqwList = "tqwnet/chain-a/tqwnet.002";
const char* const kTearLine32 = "\r\r--- Korvane 1.31 DOS 32 \r";
const char* const kTearLine16 = "\r\r--- Korvane 1.31 DOS 16 \r";

// The comment lines of kind S of the list, as the comments message carries
// them: without their semicolon, each ending in a carriage return. The
// header line is not a comment; a line of a semicolon, S and nothing else
// has no kind letter.
std::string commentsOfKindS(const std::string& listText) {
  std::string out;
  bool header = true;
  std::size_t at = 0;
  while (at < listText.size()) {
    std::size_t end = listText.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string line = listText.substr(at, end - at);
    at = end + 2;
    if (header) {
      header = false;
      continue;
    }
    if (line.size() >= 3 && line[0] == ';' && line[1] == 'S' && line[2] == ' ') {
      out += line.substr(1) + "\r";
    }
  }
  return out;
}

// The messages of an area of either type, in the order they were written.
struct AreaRead {
  std::vector<ReadMessage> messages;
  std::vector<std::string> problems;
};

AreaRead readArea(const std::string& path, bool squish) {
  AreaRead read;
  if (squish) {
    SquishRead base = readSquishBase(path);
    read.messages = base.messages;
    read.problems = base.problems;
  } else if (std::filesystem::is_directory(path)) {
    read.messages = readStoredArea(path, &read.problems);
  }
  return read;
}

// The MSGID serial of a message, or 0.
uint32_t msgidSerial(const ReadMessage& m, const std::string& origin) {
  for (const std::string& k : m.kludges) {
    if (k.rfind("MSGID: " + origin + " ", 0) == 0 && k.size() == 7 + origin.size() + 1 + 8) {
      return static_cast<uint32_t>(std::stoul(k.substr(k.size() - 8), nullptr, 16));
    }
  }
  return 0;
}

struct AreaCase {
  const char* name;
  bool reportSquish;  // the comments go to the other kind of area
  const char* binary;
  const char* identity;
  const char* tearLine;
};

const AreaCase kAreaCases[] = {
    {"report as *.MSG, comments as Squish", false, KORVANE_BINARY, "Korvane 1.31 DOS 32", kTearLine32},
    {"report as Squish, comments as *.MSG", true, KORVANE16_BINARY, "Korvane 1.31 DOS 16", kTearLine16},
};

// A scratch directory with the tqwNet list of day 2 and a configuration
// that reports into the given areas.
struct ReportSetup {
  std::string at(const std::string& rel) const { return dir.file(rel); }

  void configure(const std::string& areas) {
    dir.write("KORVANE.CFG", "statuslog " + at("korvane.log") + "\n" + areas +
                                 "MsgFromNode 1337:1/100\n"
                                 "MsgToNode 1337:1/1\n"
                                 "MsgTo Christian Sacks\n"
                                 "MsgAttr PK\n"
                                 "dial\n  -  /\nend\n"
                                 "Version7 " + at("db") + " TQW\n"
                                 "  NodeList " + at("nl/tqwnet.???") + "\n"
                                 "  MsgRem S\n");
    dir.copyFixture(kTqwList, "nl/tqwnet.002");
    setMTime(at("nl/tqwnet.002"), utc(2026, 1, 2));
  }

  ScratchDir dir;
};

// Three runs into the same areas: the first and third compile and each add
// one report and the comments in parts; the second finds nothing new and
// adds nothing.
TEST(Reports, ReportsAndCommentsOfSeveralRunsInOrder) {
  NEEDS_REAL_FIXTURES();
  for (const AreaCase& c : kAreaCases) {
    SCOPED_TRACE(c.name);
    ReportSetup setup;
    const ScratchDir& dir = setup.dir;
    auto at = [&](const std::string& rel) { return setup.at(rel); };
    // Area paths with a blank, given in quotes.
    const std::string reportPath = at(c.reportSquish ? "mail box/report" : "mail box/report/");
    const std::string commentsPath = at(c.reportSquish ? "mail box/comments/" : "mail box/comments");
    setup.configure("MsgLogArea \"" + at("mail box/report") + "\"" + (c.reportSquish ? " -$" : "") +
                    "\nMsgRemArea \"" + at("mail box/comments") + "\"" + (c.reportSquish ? "" : " -$") +
                    "\n");
    BinaryOptions options = pinnedAt("2026-01-05 10:00:00");
    options.binary = c.binary;
    BinaryRun first = runKorvaneBinary(dir.path(), {}, options);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_TRUE(inOrder(first.out, {"Reporting to \"" + reportPath + "\"\n",
                                    "Sending Nodelist Comments to \"" + commentsPath + "\"\n"}));
    options.fakeTime = "2026-01-06 10:00:00";
    BinaryRun idle = runKorvaneBinary(dir.path(), {}, options);
    ASSERT_EQ(idle.status, 100) << idle.out;
    options.fakeTime = "2026-01-12 10:00:00";
    BinaryRun forced = runKorvaneBinary(dir.path(), {"-f"}, options);
    ASSERT_EQ(forced.status, 0) << forced.out;

    const std::string list = at("nl/tqwnet.002");
    AreaRead report = readArea(at("mail box/report"), c.reportSquish);
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
    ASSERT_EQ(report.messages.size(), 2u);  // none for the run that compiled nothing
    const char* const days[] = {"05 Jan 26  10:00:0", "12 Jan 26  10:00:0"};
    const uint16_t dosDates[] = {(46 << 9) | (1 << 5) | 5, (46 << 9) | (1 << 5) | 12};
    uint32_t lastSerial = 0;
    for (std::size_t i = 0; i < 2; ++i) {
      const ReadMessage& m = report.messages[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(m.from, c.identity);
      EXPECT_EQ(m.to, "Christian Sacks");
      EXPECT_EQ(m.subject, "Nodelist Compilation Report");
      EXPECT_EQ(m.attr & 0xFFFFu, 0x0181u);  // private, kill/sent, local
      EXPECT_EQ(m.orig[1], 1);
      EXPECT_EQ(m.orig[2], 100);
      EXPECT_EQ(m.dest[1], 1);
      EXPECT_EQ(m.dest[2], 1);
      if (c.reportSquish) {
        EXPECT_EQ(m.orig[0], 1337);
        EXPECT_EQ(m.dest[0], 1337);
      } else {
        EXPECT_NE(std::find(m.kludges.begin(), m.kludges.end(), "INTL 1337:1/1 1337:1/100"),
                  m.kludges.end());
      }
      EXPECT_EQ(m.ftsDate.rfind(days[i], 0), 0u) << m.ftsDate;
      EXPECT_EQ(m.written & 0xFFFFu, dosDates[i]);
      EXPECT_EQ(m.arrived, m.written);
      uint32_t serial = msgidSerial(m, "1337:1/100.0");
      EXPECT_GT(serial, lastSerial);
      lastSerial = serial;
      EXPECT_TRUE(inOrder(m.text, {"\rCompiling to \"" + at("db/TQW") + "\"\r\r",
                                   "Processing \"" + list + "\"\r",
                                   "\"" + list + "\" processed.\r\r",
                                   "\rCompilation of \"" + at("db/TQW") + "\" Completed.\r\r",
                                   "MemFree: ", "\rTerminating with Errorlevel 0.\r"}));
      EXPECT_EQ(m.text.size() - m.text.rfind(c.tearLine), std::string(c.tearLine).size())
          << "the tear line ends the message";
      EXPECT_EQ(m.text.find("Nothing new"), std::string::npos);
    }

    // The comments of each compiling run, in parts of at most MsgSize bytes.
    const std::string expected = "\r\rComments in \"" + list + "\"\r\r" +
                                 commentsOfKindS(readFile(fixturePath(kTqwList)));
    ASSERT_GT(expected.size(), 2u * 7168u);
    AreaRead comments = readArea(at("mail box/comments"), !c.reportSquish);
    EXPECT_TRUE(comments.problems.empty()) << ::testing::PrintToString(comments.problems);
    ASSERT_EQ(comments.messages.size() % 2, 0u);
    const std::size_t perRun = comments.messages.size() / 2;
    EXPECT_EQ(perRun, 3u);
    for (std::size_t runIndex = 0; runIndex < 2; ++runIndex) {
      std::string joined;
      for (std::size_t p = 0; p < perRun; ++p) {
        const ReadMessage& m = comments.messages[runIndex * perRun + p];
        SCOPED_TRACE(p);
        EXPECT_EQ(m.subject, "Nodelist Comments (Part #" + std::to_string(p + 1) + ")");
        EXPECT_EQ(m.from, c.identity);
        EXPECT_EQ(m.ftsDate.rfind(days[runIndex], 0), 0u) << m.ftsDate;
        // Part k is dated k seconds after the creation of the message.
        if (p > 0) {
          const ReadMessage& previous = comments.messages[runIndex * perRun + p - 1];
          EXPECT_EQ(m.ftsDate.back(), previous.ftsDate.back() + 1);
        }
        std::size_t tear = m.text.rfind(c.tearLine);
        ASSERT_NE(tear, std::string::npos);
        EXPECT_EQ(tear + std::string(c.tearLine).size(), m.text.size());
        std::string body = m.text.substr(0, tear);
        EXPECT_LE(body.size(), 7168u);
        if (p + 1 < perRun) {
          EXPECT_GT(body.size(), 7168u - 80u - 200u);
        }
        joined += body;
      }
      EXPECT_TRUE(joined == expected) << "the comments of run " << runIndex << " differ";
    }
  }
}

// Report and comments configured into the same area, as when both go to
// the netmail area: every part and the report land there, in the order
// they were written.
TEST(Reports, ReportAndCommentsInOneArea) {
  NEEDS_REAL_FIXTURES();
  for (bool squish : {true, false}) {
    SCOPED_TRACE(squish ? "Squish" : "*.MSG");
    ReportSetup setup;
    const std::string area = setup.at("mail/net") + (squish ? " -$" : "");
    setup.configure("MsgLogArea " + area + "\nMsgRemArea " + area + "\n");
    BinaryRun run = runKorvaneBinary(setup.dir.path(), {}, utcClock());
    ASSERT_EQ(run.status, 0) << run.out;
    AreaRead read = readArea(setup.at("mail/net"), squish);
    EXPECT_TRUE(read.problems.empty()) << ::testing::PrintToString(read.problems);
    std::vector<std::string> subjects;
    for (const ReadMessage& m : read.messages) subjects.push_back(m.subject);
    // The last part of each message is written when the run ends, the
    // report first.
    EXPECT_EQ(subjects, (std::vector<std::string>{
                            "Nodelist Comments (Part #1)", "Nodelist Comments (Part #2)",
                            "Nodelist Compilation Report", "Nodelist Comments (Part #3)"}));
  }
}

// A run that ends with an error still posts its report, ending in the
// errorlevel, so the operator learns of it.
TEST(Reports, ARunEndingWithAnErrorStillReports) {
  NEEDS_REAL_FIXTURES();
  ReportSetup setup;
  setup.configure("MsgLogArea " + setup.at("mail/report") + " -$\n");
  std::filesystem::remove(setup.at("nl/tqwnet.002"));
  BinaryRun run = runKorvaneBinary(setup.dir.path(), {}, utcClock());
  EXPECT_EQ(run.status, 13) << run.out;
  SquishRead base = readSquishBase(setup.at("mail/report"));
  EXPECT_TRUE(base.problems.empty()) << ::testing::PrintToString(base.problems);
  ASSERT_EQ(base.messages.size(), 1u);
  EXPECT_EQ(base.messages[0].text,
            std::string("\rTerminating with Errorlevel 13.\r") + kTearLine32);
}

// Takes an open-file-description write lock on byte 0 of a Squish base, as
// the tossers and editors of a mail system do while they update it. The
// descriptor is not inherited by the program under test, so closing it
// here lets go of the lock.
class SquishLock {
 public:
  explicit SquishLock(const std::string& sqd) : fd_(::open(sqd.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  ~SquishLock() { release(); }
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_;
  bool held_ = false;
};

// A report area that another program holds: the run retries the area ten
// times a second apart, then ends with 251 before anything is compiled and
// leaves the base as it was. When the holder lets go during the retries,
// the run goes on and the report goes in.
TEST(Reports, AHeldSquishAreaIsRetriedThenEndsWith251) {
  NEEDS_REAL_FIXTURES();
  ReportSetup setup;
  const ScratchDir& dir = setup.dir;
  auto at = [&](const std::string& rel) { return setup.at(rel); };
  setup.configure("MsgLogArea " + at("mail/report") + " -$\n");
  ASSERT_EQ(runKorvaneBinary(dir.path(), {}, utcClock()).status, 0);
  const std::string sqd = at("mail/report.sqd");
  const std::string baseBefore = readFile(sqd) + readFile(at("mail/report.sqi"));
  const std::string stateBefore = dir.read("KORVANE.Dat");
  auto database = snapshot(at("db"));

  {
    SquishLock lock(sqd);
    ASSERT_TRUE(lock.held());
    auto started = std::chrono::steady_clock::now();
    BinaryRun held = runKorvaneBinary(dir.path(), {"-f"}, utcClock());
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(held.status, 251) << held.out;
    EXPECT_TRUE(inOrder(held.out, {"Reporting to \"" + at("mail/report") + "\"\n",
                                   "Cannot open message area \"" + at("mail/report") + "\"\n",
                                   "MSGAPI Error: Resource in use by other process !\n",
                                   "\nTerminating with Errorlevel 251.\n"}));
    EXPECT_EQ(held.out.find("Compiling"), std::string::npos);
    EXPECT_GE(waited, std::chrono::seconds(9)) << "the area was not retried";
    EXPECT_EQ(readFile(sqd) + readFile(at("mail/report.sqi")), baseBefore);
    EXPECT_EQ(dir.read("KORVANE.Dat"), stateBefore);
    EXPECT_EQ(snapshot(at("db")), database);
    EXPECT_NE(dir.read("korvane.log").find("KRVN Cannot open message area \"" + at("mail/report") + "\"\r\n"),
              std::string::npos);
  }

  SquishLock lock(sqd);
  ASSERT_TRUE(lock.held());
  std::thread holder([&lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    lock.release();
  });
  BinaryRun released = runKorvaneBinary(dir.path(), {"-f"}, utcClock());
  holder.join();
  EXPECT_EQ(released.status, 0) << released.out;
  SquishRead base = readSquishBase(at("mail/report"));
  EXPECT_TRUE(base.problems.empty()) << ::testing::PrintToString(base.problems);
  ASSERT_EQ(base.messages.size(), 2u);
  EXPECT_NE(base.messages[1].text.find("Terminating with Errorlevel 0."), std::string::npos);
}

// Runs in one second, and two runs at once, each posting a report and the
// comments in many parts (a small MsgSize) into a Squish base and a *.MSG
// area: every MSGID in both areas is different, also for a run with -i.
// (Tossers and dupe checkers drop a message whose MSGID they have seen.)
TEST(Reports, RunsInOneSecondAndRunsAtOnceNeverRepeatAMsgid) {
  NEEDS_REAL_FIXTURES();
  ScratchDir dir;
  auto at = [&](const std::string& rel) { return dir.file(rel); };
  // No status log: two runs at once cannot share it.
  dir.write("KORVANE.CFG", "MsgLogArea " + at("mail/report") + " -$\n"
                           "MsgRemArea " + at("mail/comments") + "\n"
                           "MsgSize 300\nMsgFromNode 1337:1/100\nMsgToNode 1337:1/1\n"
                           "dial\n  -  /\nend\n"
                           "Version7 " + at("db") + " TQW\n"
                           "  NodeList " + at("nl/tqwnet.???") + "\n"
                           "  MsgRem S\n");
  dir.copyFixture(kTqwList, "nl/tqwnet.002");
  const BinaryOptions sameSecond = pinnedAt("2026-01-05 10:00:00");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-f"}, {"-f", "-i"}, {"-f"}}) {
    BinaryRun run = runKorvaneBinary(dir.path(), args, sameSecond);
    ASSERT_EQ(run.status, 0) << run.out;
  }
  std::vector<BinaryRun> together(2);
  {
    std::thread other([&] { together[1] = runKorvaneBinary(dir.path(), {"-f"}, sameSecond); });
    together[0] = runKorvaneBinary(dir.path(), {"-f"}, sameSecond);
    other.join();
  }
  for (const BinaryRun& run : together) EXPECT_EQ(run.status, 0) << run.out;

  std::map<uint32_t, int> seen;
  std::size_t messages = 0;
  for (bool squish : {true, false}) {
    AreaRead area = readArea(at(squish ? "mail/report" : "mail/comments"), squish);
    EXPECT_TRUE(area.problems.empty()) << ::testing::PrintToString(area.problems);
    for (const ReadMessage& m : area.messages) {
      ++seen[msgidSerial(m, "1337:1/100.0")];
      ++messages;
    }
  }
  EXPECT_GT(messages, 5u * 50u) << "the runs did not write many parts";
  EXPECT_EQ(seen.size(), messages) << "MSGIDs repeated";
  EXPECT_EQ(seen.count(0), 0u) << "a message without MSGID";
}

// Debian's crashmail, a real tosser, exports the report of a new *.MSG
// area: the first message there is 2.msg, because crashmail keeps 1.msg
// as its high-water mark and never exports it.
TEST(Reports, CrashmailExportsTheFirstReportOfANewArea) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("crashmail")) GTEST_SKIP() << "crashmail is not installed";
  ReportSetup setup;
  auto at = [&](const std::string& rel) { return setup.at(rel); };
  setup.configure("MsgLogArea " + at("netmail") + "\n");
  BinaryRun run = runKorvaneBinary(setup.dir.path(), {}, pinnedAt("2026-01-05 10:00:00"));
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(setup.dir.list("netmail"), std::vector<std::string>{"2.msg"});

  for (const char* d : {"in", "out", "tmp", "pkt"}) std::filesystem::create_directories(at(d));
  setup.dir.write("crashmail.prefs",
                  "SYSOP \"Christian Sacks\"\n"
                  "LOGFILE \"" + at("crashmail.log") + "\"\nLOGLEVEL 6\n"
                  "DEFAULTZONE 1337\n"
                  "INBOUND \"" + at("in") + "\"\nOUTBOUND \"" + at("out") + "\"\n"
                  "TEMPDIR \"" + at("tmp") + "\"\nCREATEPKTDIR \"" + at("tmp") + "\"\n"
                  "PACKETDIR \"" + at("pkt") + "\"\nSTATSFILE \"" + at("crashmail.stats") + "\"\n"
                  "AKA 1337:1/100\n"
                  "NODE 1337:1/1 \"\" \"\"\n"
                  "ROUTE \"*:*/*.*\" \"1337:1/1\" 1337:1/100\n"
                  "NETMAIL \"NETMAIL\" 1337:1/100 MSG \"" + at("netmail") + "\"\n");
  std::string scan = commandOutput("crashmail SETTINGS " + shellWord(at("crashmail.prefs")) + " SCAN 2>&1");
  EXPECT_NE(scan.find("1 message exported"), std::string::npos) << scan;

  // The packet for 1337:1/1 carries the report with its MSGID.
  std::vector<ReadMessage> stored = readStoredArea(at("netmail"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].attr & 0x0008u, 0x0008u) << "not marked sent";
  std::string packets;
  for (const auto& e : std::filesystem::recursive_directory_iterator(at("out"))) {
    if (e.is_regular_file()) packets += readFile(e.path().string());
  }
  const std::string msgid = "MSGID: 1337:1/100.0 ";
  EXPECT_NE(packets.find(msgid), std::string::npos);
  EXPECT_NE(packets.find("Terminating with Errorlevel 0."), std::string::npos);
  EXPECT_NE(std::find(stored[0].kludges.begin(), stored[0].kludges.end(),
                      packets.substr(packets.find(msgid), msgid.size() + 8)),
            stored[0].kludges.end());
}

}  // namespace
}  // namespace korvane::test
