// The compilation report (split into parts) and the nodelist comments
// written into bases that already hold the messages of an earlier run, once
// per open, write, close, rename, erase and sync the message-base layer
// performs, that one operation failing. After each run: a lost part is
// reported once with the kit's error text, stops its area and gives
// errorlevel 251, the earlier messages are byte for byte as they were,
// every message in the base is whole and one of those a clean run writes,
// and the next run writes all of its messages into the same base. Then a
// base held by another program and a base damaged by one, in the middle of
// a run.
#include <gtest/gtest.h>

#include <iostream>

#include "hardening/hardening_support.h"
#include "report/message_base_reader.h"

namespace korvane::test {
namespace {

const char* const kKitErrors[] = {
    "MSGAPI Error: Invalid handle !\n",       "MSGAPI Error: Corrupted file !\n",
    "MSGAPI Error: Not enough memory !\n",    "MSGAPI Error: Disk Full !\n",
    "MSGAPI Error: File/Message not found !\n", "MSGAPI Error: Bad argument !\n",
    "MSGAPI Error: Open messages: cannot close Area !\n",
    "MSGAPI Error: Base needs to be locked !\n",
    "MSGAPI Error: Resource in use by other process !\n", "MSGAPI Error: Access denied !\n",
    "MSGAPI Error: Bad Message Frame !\n",    "MSGAPI Error: Too much text/ctrlinfo !\n",
    "MSGAPI Error: Unknown !\n"};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::size_t kitErrors(const std::string& console) {
  std::size_t n = 0;
  for (const char* e : kKitErrors) n += occurrences(console, e);
  return n;
}

bool showsKitError(const std::string& console) { return kitErrors(console) > 0; }

// The MSGID serial of a message (8 hex digits), or "".
std::string msgidSerial(const ReadMessage& m) {
  for (const std::string& kludge : m.kludges) {
    if (kludge.rfind("MSGID: ", 0) == 0 && kludge.size() > 8) return kludge.substr(kludge.size() - 8);
  }
  return "";
}

// What identifies a message: everything the writer puts into it, apart
// from the free memory the closing line reports and the MSGID serial,
// which only has to be unique (checked apart).
std::string identity(const ReadMessage& m) {
  std::string k;
  for (std::string kludge : m.kludges) {
    if (kludge.rfind("MSGID: ", 0) == 0) kludge.replace(kludge.size() - 8, 8, "serial..");
    k += kludge + "|";
  }
  std::string text = m.text;
  std::size_t free = text.find("MemFree: ");
  if (free != std::string::npos) {
    std::size_t end = text.find(" Bytes", free);
    text.replace(free, end - free, "MemFree: N");
  }
  return m.from + "|" + m.to + "|" + m.subject + "|" + m.ftsDate + "|" + std::to_string(m.attr) +
         "|" + std::to_string(m.written) + "|" + k + text;
}

// One area as the test reads it back: its messages and its problems.
struct AreaContents {
  std::vector<std::string> messages;  // identities, in base order
  std::vector<std::string> serials;   // MSGID serials, in base order
  std::vector<ReadMessage> read;
  std::vector<std::string> problems;
};

// The bodies of messages without their tear lines, joined.
std::string joined(const std::vector<ReadMessage>& messages) {
  std::string text;
  for (const ReadMessage& m : messages) text += m.text.substr(0, m.text.rfind("\r\r--- "));
  return text;
}

// The text that messages carry for the run, whatever failed in it: without
// the lines telling of a lost part and without the closing lines, which
// name the errorlevel.
std::string carriedText(const std::vector<ReadMessage>& messages) {
  std::string text = joined(messages);
  for (const char* note : {"Cannot write to message area \"", "MSGAPI Error: "}) {
    for (std::size_t at; (at = text.find(note)) != std::string::npos;) {
      text.erase(at, text.find('\r', at) + 1 - at);
    }
  }
  return text.substr(0, std::min(text.find("MemFree: "), text.find("\rTerminating with Errorlevel ")));
}

// No MSGID serial of either area occurs twice.
::testing::AssertionResult serialsUnique(const std::vector<AreaContents>& areas) {
  std::map<std::string, int> seen;
  for (const AreaContents& a : areas) {
    for (const std::string& s : a.serials) {
      if (s.empty() || ++seen[s] > 1) return ::testing::AssertionFailure() << "MSGID serial \"" << s << "\" twice";
    }
  }
  return ::testing::AssertionSuccess();
}

class ReportScenario {
 public:
  // squishReport: the report goes to a Squish base and the comments to a
  // *.MSG directory, or the other way round.
  explicit ReportScenario(bool squishReport) : squishReport_(squishReport) {
    root_ = dir_.path();
    std::string squish = root_ + "/msg/squish/AREA";
    std::string stored = root_ + "/msg/stored";
    std::string c = "statuslog " + root_ + "/korvane.log\n";
    c += "MsgLogArea " + (squishReport ? squish + " -$" : stored) + "\n";
    c += "MsgRemArea " + (squishReport ? stored : squish + " -$") + "\n";
    c += "MsgSize 120\nMsgFromNode 1337:1/100\nMsgToNode 1337:1/0\n";
    c += "dial\n  -  /\nend\n";
    c += "Version7 " + root_ + "/db NODEX\n";
    c += "  MsgRem A\n";
    c += "  NodeList " + root_ + "/nl/tqwnet.???\n";
    dir_.write("KORVANE.CFG", c);
    setMTime(dir_.file("KORVANE.CFG"), noonOfDay(2026, 1));
    dir_.copyFixture("tqwnet/chain-a/tqwnet.002", "nl/tqwnet.002");
    setMTime(dir_.file("nl/tqwnet.002"), noonOfDay(2026, 2));
    FaultPlatform clock = platformAt(noonOfDay(2026, 3));
    InProcessRun first = runInProcess({configArg()}, clock);
    EXPECT_EQ(first.status, 0) << first.console;
    old_ = read();
    for (const AreaContents& a : old_) EXPECT_FALSE(a.messages.empty());
    oldFiles_ = readTree(dir_.file("msg"));
    dir_.copyFixture("tqwnet/chain-a/expected.tqwnet.233", "nl/tqwnet.233");
    setMTime(dir_.file("nl/tqwnet.233"), noonOfDay(2026, 233));
    before_.save(root_);

    FaultPlatform counting = platformAt(noonOfDay(2026, 240));
    cleanLog_.attach(counting);
    InProcessRun clean = runInProcess({configArg()}, counting);
    EXPECT_EQ(clean.status, 0) << clean.console;
    clean_ = read();
    for (int a = 0; a < 2; ++a) {
      EXPECT_TRUE(clean_[a].problems.empty());
      newMessages_[a].assign(clean_[a].messages.begin() + old_[a].messages.size(),
                             clean_[a].messages.end());
      newRead_[a].assign(clean_[a].read.begin() + old_[a].messages.size(), clean_[a].read.end());
    }
    EXPECT_GE(newMessages_[0].size(), 3u) << "the report is not split";
  }

  // The area as the configuration names it: [0] the report, [1] the comments.
  std::string areaPath(int a) const {
    bool squish = (a == 0) == squishReport_;
    return root_ + (squish ? "/msg/squish/AREA" : "/msg/stored/");
  }

  FaultPlatform platformAt(uint32_t now) const {
    FaultPlatform p;
    p.fakeSync = true;
    p.pinnedNow = now;
    return p;
  }
  std::string configArg() const { return "-c" + dir_.file("KORVANE.CFG"); }

  // [0] the report area, [1] the comments area.
  std::vector<AreaContents> read() const {
    std::vector<AreaContents> out(2);
    for (int a = 0; a < 2; ++a) {
      bool squish = (a == 0) == squishReport_;
      AreaContents& area = out[a];
      if (squish) {
        SquishRead r = readSquishBase(dir_.file("msg/squish/AREA"));
        area.problems = r.problems;
        area.read = r.messages;
      } else {
        area.read = readStoredArea(dir_.file("msg/stored"), &area.problems);
      }
      for (const ReadMessage& m : area.read) {
        area.messages.push_back(identity(m));
        area.serials.push_back(msgidSerial(m));
      }
    }
    return out;
  }

  // The message-base operations of the clean run.
  std::vector<Operation> faultPoints() const {
    std::vector<Operation> points;
    for (const Operation& o : cleanLog_.operations) {
      if (o.path.rfind(dir_.file("msg/"), 0) == 0) points.push_back(o);
    }
    return points;
  }

  void check(const InProcessRun& run) const {
    EXPECT_TRUE(statusLogIsWhole(dir_.read("korvane.log")));
    std::vector<AreaContents> now = read();
    // An area that cannot be opened at the start ends the run at once; the
    // report of the area opened before it still gets its part.
    const bool areaFailed = contains(run.console, "Cannot open message area \"");
    if (areaFailed) {
      EXPECT_EQ(run.status, 251);
      EXPECT_TRUE(showsKitError(run.console)) << run.console;
    }
    bool lost = false;
    for (int a = 0; a < 2; ++a) {
      SCOPED_TRACE(a == 0 ? "report area" : "comments area");
      EXPECT_TRUE(now[a].problems.empty()) << ::testing::PrintToString(now[a].problems);
      ASSERT_GE(now[a].messages.size(), old_[a].messages.size());
      for (std::size_t i = 0; i < old_[a].messages.size(); ++i) {
        EXPECT_EQ(now[a].messages[i], old_[a].messages[i]) << "earlier message " << i << " changed";
      }
      if (areaFailed) continue;
      // The new messages are whole parts, numbered from 1 without a gap,
      // that carry the text of the clean run: all of it, or after a lost
      // part only what came before it, and the area says so once. The
      // report also tells of the other area, and ends in the errorlevel.
      const std::vector<ReadMessage> added(now[a].read.begin() + old_[a].messages.size(), now[a].read.end());
      const std::vector<ReadMessage>& clean = newRead_[a];
      const std::string stopped = "Cannot write to message area \"" + areaPath(a) + "\", message incomplete !\n";
      const bool areaLost = occurrences(run.console, stopped) > 0;
      EXPECT_LE(occurrences(run.console, stopped), 1u);
      const std::string base = a == 0 ? "Nodelist Compilation Report" : "Nodelist Comments";
      for (std::size_t i = 0; i < added.size(); ++i) {
        bool single = added.size() == 1 && clean.size() == 1 && !areaLost;
        EXPECT_EQ(added[i].subject, single ? base : base + " (Part #" + std::to_string(i + 1) + ")");
        EXPECT_EQ(added[i].from + "|" + added[i].to + "|" + std::to_string(added[i].attr),
                  clean[0].from + "|" + clean[0].to + "|" + std::to_string(clean[0].attr));
      }
      const std::string is = carriedText(added), was = carriedText(clean);
      if (areaLost) {
        EXPECT_TRUE(was.compare(0, is.size(), is) == 0) << "not the beginning of the clean text";
      } else {
        EXPECT_TRUE(is == was) << "a part was lost silently:\n" << run.console;
      }
      lost = lost || areaLost;
      // Comments lost while the report was still open (before the closing
      // lines) are told in the report too.
      if (a == 1 && areaLost && run.console.find(stopped) < run.console.find("Terminating with")) {
        const std::string report = now[0].read.empty() ? std::string() : now[0].read.back().text;
        if (!contains(run.console, "Cannot write to message area \"" + areaPath(0))) {
          EXPECT_TRUE(contains(joined(now[0].read), stopped.substr(0, stopped.size() - 1) + "\r"))
              << "the report does not tell of the lost comments";
          EXPECT_TRUE(contains(report, "\rTerminating with Errorlevel 251.\r")) << report;
        }
      }
    }
    if (areaFailed) return;
    // The closing line comes once, with the value the run ends with, also
    // when the last part of a message is lost after it was written.
    EXPECT_EQ(occurrences(run.console, "\nTerminating with Errorlevel "), 1u) << run.console;
    if (lost) {
      EXPECT_EQ(run.status, 251) << "a lost part did not change the errorlevel:\n" << run.console;
      EXPECT_EQ(kitErrors(run.console), 1u) << run.console;
      std::size_t last = run.console.rfind("Terminating with Errorlevel ");
      EXPECT_EQ(run.console.substr(last, 32), "Terminating with Errorlevel 251.");
    } else {
      EXPECT_EQ(run.status, 0) << run.console;
    }
    // The earlier messages are byte for byte where they were: the *.MSG
    // files, and the frames of the Squish base (apart from the link of its
    // last frame to the first new one).
    Tree files = readTree(dir_.file("msg"));
    for (const auto& [name, content] : oldFiles_) {
      if (name.rfind("stored/", 0) == 0) {
        EXPECT_TRUE(files[name] == content) << name;
      } else if (endsWith(name, ".sqd")) {
        uint32_t lastFrame = le32(content, 108);
        std::string was = content.substr(256), is = files[name].substr(256, content.size() - 256);
        if (lastFrame != 0) {
          was.replace(lastFrame - 256 + 4, 4, 4, '\0');
          is.replace(lastFrame - 256 + 4, 4, 4, '\0');
        }
        EXPECT_TRUE(was == is) << "the earlier frames of " << name << " changed";
      } else if (endsWith(name, ".sqi")) {
        EXPECT_EQ(files[name].substr(0, content.size()), content) << name;
      }
    }
  }

  // The next run (forced, so that it reports again) adds all its messages,
  // in the same second as the faulted run, with MSGIDs no earlier run gave.
  void checkRecovery() const {
    std::vector<AreaContents> before = read();
    FaultPlatform clean = platformAt(noonOfDay(2026, 240));
    InProcessRun next = runInProcess({configArg(), "-f"}, clean);
    EXPECT_EQ(next.status, 0) << next.console;
    EXPECT_FALSE(showsKitError(next.console)) << next.console;
    std::vector<AreaContents> after = read();
    for (int a = 0; a < 2; ++a) {
      EXPECT_TRUE(after[a].problems.empty()) << ::testing::PrintToString(after[a].problems);
      EXPECT_EQ(after[a].messages.size(), before[a].messages.size() + newMessages_[a].size());
    }
    EXPECT_TRUE(serialsUnique(after));
  }

  int runAllFaults(const std::vector<int>& errnos) {
    int covered = 0;
    for (const Operation& op : faultPoints()) {
      for (int err : errnos) {
        SCOPED_TRACE(op.kind + " " + std::to_string(op.number) + " of " + op.path + ", errno " +
                     std::to_string(err));
        before_.restore();
        FaultPlatform faults = platformAt(noonOfDay(2026, 240));
        faults.failErrno = err;
        failAt(faults, op.kind, op.number);
        InProcessRun run = runInProcess({configArg()}, faults);
        check(run);
        checkRecovery();
        ++covered;
        if (::testing::Test::HasFailure()) return covered;
      }
    }
    return covered;
  }

 private:
  bool squishReport_;
  ScratchDir dir_;
  std::string root_;
  SavedTree before_;
  OperationLog cleanLog_;
  std::vector<AreaContents> old_, clean_;
  std::vector<std::string> newMessages_[2];
  std::vector<ReadMessage> newRead_[2];
  Tree oldFiles_;
};

TEST(ReportFaults, EveryMessageBaseOperationFailsOnce) {
  NEEDS_REAL_FIXTURES();
  for (bool squishReport : {true, false}) {
    ReportScenario s(squishReport);
    int covered = s.runAllFaults({ENOSPC, EIO, EACCES});
    std::cout << "report " << (squishReport ? "in Squish, comments in *.MSG" : "in *.MSG, comments in Squish")
              << ": " << covered << " fault points (" << covered / 3
              << " operations x ENOSPC, EIO, EACCES)\n";
  }
}

// A platform that, from the third open of the report's .sqd on (the base
// was opened at the start and took the first part), lets another program
// hold the base or damage it, and lets go of a held base after a number of
// the program's one-second waits.
class MidRunPlatform : public FaultPlatform {
 public:
  enum class Trouble { Hold, Damage };
  MidRunPlatform(std::string sqd, Trouble trouble, int releaseAfter)
      : sqd_(std::move(sqd)), trouble_(trouble), releaseAfter_(releaseAfter) {
    fakeSync = true;
    pinnedNow = noonOfDay(2026, 5);
    onOperation = [this](const char* kind, int, const std::string& path) {
      if (std::string(kind) != "open" || path != sqd_ || ++sqdOpens_ != 3) return;
      if (trouble_ == Trouble::Hold) {
        holder_ = posixPlatform().open(sqd_, Access::ReadWrite, Share::DenyNone);
        EXPECT_TRUE(holder_ && holder_->tryLockRange(0, 1, LockKind::Exclusive));
      } else {
        std::string bytes = readFile(sqd_);
        put32(bytes, 8, le32(bytes, 4) + 5);  // high_msg no longer num_msg
        writeFile(sqd_, bytes);
        damaged = bytes;
      }
    };
  }
  void sleepSeconds(unsigned s) override {
    FaultPlatform::sleepSeconds(s);
    if (sleeps == releaseAfter_) holder_.reset();
  }
  std::string damaged;

 private:
  std::string sqd_;
  Trouble trouble_;
  int releaseAfter_;
  int sqdOpens_ = 0;
  std::unique_ptr<File> holder_;
};

// In the middle of a run the report's Squish base is held by another
// program past the retries, held and let go within them, or damaged.
// Held past them or damaged: the part is lost, one line says so, the base
// takes nothing more and the run, which goes on and compiles, ends with
// 251. Let go within them: every part is there and the run ends 0.
TEST(ReportFaults, TheReportBaseHeldOrDamagedInTheMiddleOfARun) {
  NEEDS_REAL_FIXTURES();
  ScratchDir dir;
  const std::string root = dir.path();
  dir.write("KORVANE.CFG", "statuslog " + root + "/korvane.log\n"
                           "MsgLogArea " + root + "/msg/report -$\n"
                           "MsgRemArea " + root + "/msg/comments\n"
                           "MsgSize 120\nMsgFromNode 1337:1/100\nMsgToNode 1337:1/0\n"
                           "dial\n  -  /\nend\n"
                           "Version7 " + root + "/db NODEX\n"
                           "  MsgRem A\n"
                           "  NodeList " + root + "/nl/tqwnet.???\n");
  dir.copyFixture("tqwnet/chain-a/tqwnet.002", "nl/tqwnet.002");
  const std::string sqd = dir.file("msg/report.sqd");
  const std::string area = root + "/msg/report";
  auto reportParts = [&] { return readSquishBase(area).messages.size(); };
  auto commentParts = [&] { return readStoredArea(dir.file("msg/comments")).size(); };

  InProcessRun clean = runInProcess({"-c" + dir.file("KORVANE.CFG")});
  ASSERT_EQ(clean.status, 0) << clean.console;
  const std::size_t perRunReport = reportParts(), perRunComments = commentParts();
  ASSERT_GE(perRunReport, 3u);

  const struct {
    const char* what;
    MidRunPlatform::Trouble trouble;
    int releaseAfter;  // -1: never
    const char* error;  // nullptr: nothing lost
    int sleeps;
  } cases[] = {
      {"held past the retries", MidRunPlatform::Trouble::Hold, -1,
       "MSGAPI Error: Resource in use by other process !\n", 10},
      {"held and let go within the retries", MidRunPlatform::Trouble::Hold, 3, nullptr, 3},
      {"damaged", MidRunPlatform::Trouble::Damage, -1, "MSGAPI Error: Corrupted file !\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t reportBefore = reportParts(), commentsBefore = commentParts();
    const std::size_t logBefore = dir.read("korvane.log").size();
    MidRunPlatform platform(sqd, c.trouble, c.releaseAfter);
    InProcessRun run = runInProcess({"-c" + dir.file("KORVANE.CFG"), "-f"}, platform);
    EXPECT_EQ(platform.sleeps, c.sleeps);
    EXPECT_EQ(commentParts(), commentsBefore + perRunComments) << "the other area stopped too";
    EXPECT_TRUE(contains(run.console, "Compilation of \"" + root + "/db/NODEX\" Completed."));
    const std::string stopped = "Cannot write to message area \"" + area + "\", message incomplete !\n";
    if (!c.error) {
      EXPECT_EQ(run.status, 0) << run.console;
      EXPECT_FALSE(contains(run.console, stopped));
      EXPECT_EQ(reportParts(), reportBefore + perRunReport);
      continue;
    }
    EXPECT_EQ(run.status, 251) << run.console;
    EXPECT_EQ(occurrences(run.console, stopped), 1u) << run.console;
    EXPECT_EQ(kitErrors(run.console), 1u) << run.console;
    EXPECT_EQ(occurrences(run.console, c.error), 1u);
    EXPECT_EQ(occurrences(dir.read("korvane.log").substr(logBefore), stopped.substr(0, stopped.size() - 1) + "\r\n"),
              1u);
    EXPECT_TRUE(contains(run.console, "\nTerminating with Errorlevel 251.\n"));
    if (c.trouble == MidRunPlatform::Trouble::Damage) {
      EXPECT_EQ(readFile(sqd), platform.damaged) << "the damaged base was written to";
      // Put right for the next case, as a repair tool would.
      std::string bytes = readFile(sqd);
      put32(bytes, 8, le32(bytes, 4));
      writeFile(sqd, bytes);
    }
    EXPECT_EQ(reportParts(), reportBefore + 1) << "only the part before the trouble";
    EXPECT_TRUE(readSquishBase(area).problems.empty());
  }
}

}  // namespace
}  // namespace korvane::test
