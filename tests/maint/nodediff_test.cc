#include "maint/nodediff.h"

#include <unistd.h>

#include "maint/maint_fixtures.h"

namespace korvane::test {
namespace {

// With the header that makeNodelist puts in front, the day-123 list has five lines before its end
// mark. The command counts in the tests below (D5, C3, D9) depend on that number.
const std::vector<std::string> kBody123 = {";S comment of day 123", "Zone,2,Europe,Somewhere,Zc,-Unpublished-,300,CM",
                                           ",1,Node_One,Town,Sysop_One,49-1,9600,CM",
                                           ",2,Node_Two,Town,Sysop_Two,49-2,9600,CM"};
// The comment line still says day 123 on purpose: the nodediff copies it with C2, so it must be
// the same in both bodies.
const std::vector<std::string> kBody130 = {";S comment of day 123", "Zone,2,Europe,Somewhere,Zc,-Unpublished-,300,CM",
                                           ",2,Node_Two,Town,Sysop_Two,49-2,9600,CM",
                                           ",3,Node_Three,Town,Sysop_Three,49-3,9600,CM"};

std::string lines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& l : v) out += l + "\r\n";
  return out;
}

// The nodediff that turns the day-123 list into the day-130 list.
std::string diff123to130(const std::string& oldList, const std::string& newList) {
  // The first line names the list the nodediff applies to. D1 then drops the old header and A1
  // adds the new one, whose CRC the finished list must match.
  return headerOf(oldList) + lines({"D1", "A1"}) + headerOf(newList) +
         lines({"C2", "D1", "C1", "A1", kBody130[3]}) + "\x1A";
}

class Nodediff : public ::testing::Test {
 protected:
  void SetUp() override {
    // Day 140 lies after both generations, so days 123 and 130 belong to the current year.
    fault.pinnedNow = dayOfYearDate(2026, 140);
    list123 = makeNodelist(123, kBody123);
    list130 = makeNodelist(130, kBody130);
    dir.write("NODELIST.123", list123);
    // May 10 is day 130 of 2026, so the time of the nodediff agrees with its number.
    diffTime = localDate(2026, 5, 10, 8, 30);
  }
  void writeDiff(const std::string& text, int day = 130) {
    char name[16];
    std::snprintf(name, sizeof name, "NODEDIFF.%03d", day);
    dir.write(name, text);
    // The time is set after the write, because writing the file would change it again.
    setMTime(dir.file(name), diffTime);
  }
  // Only the patterns and the two day numbers go in. applyNodediff builds the file names from them
  // and stores the name of the new list in the job.
  DiffJob job(int oldDay = 123, int diffDay = 130) {
    DiffJob j;
    j.listPattern = dir.file("NODELIST.???");
    j.diffPattern = dir.file("NODEDIFF.???");
    j.oldDay = oldDay;
    j.diffDay = diffDay;
    return j;
  }
  std::string name(const std::string& n) const { return dir.file(n); }
  // The old generation and the nodediff are there, unchanged; no new list.
  void expectUntouched(const std::string& diffText) {
    EXPECT_EQ(dir.read("NODELIST.123"), list123);
    EXPECT_EQ(dir.read("NODEDIFF.130"), diffText);
    // The exact listing also catches a NODELIST.$$$ left behind by the failed run.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"NODEDIFF.130", "NODELIST.123"}));
  }

  CapturedRun run;
  ScratchDir dir;
  FaultPlatform fault;
  // Must be declared after fault: members are built in this order and destroyed in reverse, so the
  // platform exists for as long as scoped refers to it.
  ScopedPlatform scoped{fault};
  std::string list123, list130;
  uint32_t diffTime = 0;
};

TEST_F(Nodediff, AppliesAndReplacesTheGeneration) {
  writeDiff(diff123to130(list123, list130));
  DiffJob j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffApplied);
  EXPECT_EQ(dir.read("NODELIST.130"), list130);
  EXPECT_EQ(fileTime(name("NODELIST.130")), diffTime);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"NODELIST.130"});
  EXPECT_EQ(run.console(), "Applying \"" + name("NODEDIFF.130") + "\" to \"" +
                               name("NODELIST.123") + "\"\nErasing \"" + name("NODELIST.123") +
                               "\" and \"" + name("NODEDIFF.130") + "\"\n");
  EXPECT_EQ(runState().errorlevel, 0);
  EXPECT_EQ(j.newListName, name("NODELIST.130"));
}

TEST_F(Nodediff, NodediffThatDoesNotFitChangesNothing) {
  struct Case {
    const char* label;
    std::string oldList;  // empty: the day-123 list
    std::string diff;
    int oldDay;
    std::string message;
  };
  const std::string good = diff123to130(list123, list130);
  std::string wrongCrc = good;
  wrongCrc.replace(wrongCrc.find(" : ") + 3, 5, "00001");
  const Case cases[] = {
      {"older list", "", good, 116, "Error: Diff 130 requires List 123, not existing 116 !\n"},
      {"other crc", "", wrongCrc, 123,
       "Error: Diff 130 requires List 123 with crc 00001, not " +
           headerOf(list123).substr(headerOf(list123).find(" : ") + 3, 5) + " !\n"},
      {"not a nodediff", "", "This is a README, not a nodediff.\r\nA1\r\nx\r\n", 123,
       "Error: Cannot find old day/crc in Diff file !\n"},
      {"list without header", "no colon here\r\n" + lines(kBody123), good, 123,
       "Error: Cannot find old day/crc in Old List file !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    run.clear();
    std::string oldText = c.oldList.empty() ? list123 : c.oldList;
    char oldName[16];
    std::snprintf(oldName, sizeof oldName, "NODELIST.%03d", c.oldDay);
    ScratchDir d;
    d.write(oldName, oldText);
    d.write("NODEDIFF.130", c.diff);
    DiffJob j;
    j.listPattern = d.file("NODELIST.???");
    j.diffPattern = d.file("NODEDIFF.???");
    j.oldDay = c.oldDay;
    j.diffDay = 130;
    EXPECT_EQ(valueOf(applyNodediff(j)), kDiffDoesNotFit);
    EXPECT_EQ(run.console(), "Applying \"" + d.file("NODEDIFF.130") + "\" to \"" +
                                 d.file(oldName) + "\"\n" + c.message);
    EXPECT_EQ(d.read(oldName), oldText);
    EXPECT_EQ(d.read("NODEDIFF.130"), c.diff);
    EXPECT_EQ(d.list().size(), 2u);
    // The list stays behind until one that fits arrives: the exit status says so.
    EXPECT_EQ(runState().errorlevel, kLeftUndone);
    runState().errorlevel = 0;
  }
}

TEST_F(Nodediff, SpuriousLinesAreReportedAndSkipped) {
  std::string diff = diff123to130(list123, list130);
  // The last one, with a carriage return alone and a control character in
  // it, would write a kludge line of its own into the report.
  diff.insert(diff.find("C2"), "x5\r\nc1\r\n" + std::string(300, 'q') +
                                   "\r\ny\r\x01INTL 1:1/1 2:2/2\r\n");
  writeDiff(diff);
  DiffJob j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffApplied);
  EXPECT_EQ(dir.read("NODELIST.130"), list130);
  // At most 200 characters of a spurious line are shown, control
  // characters as "?", each with its own line end.
  EXPECT_NE(run.console().find("Spurious line: x5\r\nSpurious line: c1\r\nSpurious line: " +
                               std::string(200, 'q') + "\r\nSpurious line: y??INTL 1:1/1 2:2/2\r\n"),
            std::string::npos)
      << run.console();
}

// Faults that must leave the current generation and the nodediff as they were.
TEST_F(Nodediff, ReadErrorsLeaveTheOldGeneration) {
  struct Case {
    const char* label;
    std::string diff;
  };
  const std::string head = headerOf(list123) + lines({"D1", "A1"}) + headerOf(list130);
  const Case cases[] = {
      {"copies past the end of the old list", head + lines({"C2000000000"})},
      {"drops past the end", head + lines({"D9"})},
      {"truncated inside an add", head + lines({"C3", "A5", "only one line"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    run.clear();
    runState().errorlevel = 0;
    writeDiff(c.diff);
    DiffJob j = job();
    EXPECT_EQ(valueOf(applyNodediff(j)), kDiffFailed);
    EXPECT_EQ(runState().errorlevel, kDiffReadError);
    EXPECT_NE(run.console().find("Read Error\nErasing \"" + name("NODELIST.130") + "\"\n"),
              std::string::npos);
    expectUntouched(c.diff);
  }
}

TEST_F(Nodediff, CrcMismatchFailsUnlessContinuing) {
  std::string diff = diff123to130(list123, list130);
  diff.replace(diff.rfind("Node_Three"), 10, "Node_Tree!");
  writeDiff(diff);
  DiffJob j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffFailed);
  EXPECT_EQ(runState().errorlevel, kDiffCrcError);
  EXPECT_NE(run.console().find("\nCRC ERROR: actual/expected CRC: "), std::string::npos);
  expectUntouched(diff);

  run.clear();
  runState().errorlevel = 0;
  runState().options.continueOnCrcError = true;
  j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffApplied);
  EXPECT_EQ(runState().errorlevel, kDiffCrcError);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"NODELIST.130"});
  EXPECT_NE(dir.read("NODELIST.130").find("Node_Tree!"), std::string::npos);
}

TEST_F(Nodediff, CrcMessageShowsBothValues) {
  std::string diff = headerOf(list123) + lines({"D5", "A2", ";A new list : 00042", "line"});
  writeDiff(diff);
  DiffJob j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffFailed);
  char expected[80];
  std::snprintf(expected, sizeof expected, "\nCRC ERROR: actual/expected CRC: %05hu/00042 !\n\n",
                updateNodelistCrc("line\r\n", 0));
  EXPECT_NE(run.console().find(expected), std::string::npos);
}

TEST_F(Nodediff, FirstAddedLineWithoutCrc) {
  std::string diff = headerOf(list123) + lines({"D1", "A1", ";A no crc in this header", "C3"});
  writeDiff(diff);
  DiffJob j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffFailed);
  EXPECT_EQ(runState().errorlevel, kDiffCrcError);
  EXPECT_NE(run.console().find("Error: Cannot find new CRC !\nErasing \"" +
                               name("NODELIST.130") + "\"\n"),
            std::string::npos);
  expectUntouched(diff);
}

// The new list a nodediff makes proves itself as a newer list arriving on
// its own would: a nodediff that fits the current list's day and CRC and
// whose new list matches its own CRC is refused like one whose CRC fails
// when that list has no system, no ";A " header, or a header whose CRC
// (after its first colon, as the reader takes it) fails. -r takes a CRC or
// header failure, never a list without a system.
TEST_F(Nodediff, TheNewListProvesItselfAsANewerListWould) {
  const std::string dropAll = lines({"D" + std::to_string(kBody123.size() + 1)});
  // The commands that make a new list of the header and the lines given.
  auto making = [&](const std::string& header, const std::vector<std::string>& body) {
    std::string diff = headerOf(list123) + dropAll + "A" + std::to_string(body.size() + 1) + "\r\n" +
                       header;
    return diff + lines(body) + "\x1A";
  };
  auto headerFor = [](const std::string& title, const std::vector<std::string>& body) {
    char header[160];
    std::snprintf(header, sizeof header, "%s : %05u\r\n", title.c_str(),
                  updateNodelistCrc(lines(body), 0));
    return std::string(header);
  };
  const std::vector<std::string> noSystem = {";S nothing but comments", "Down,5,D,T,S,1,300,"};
  const std::string crcHeader = ";A Testnet Nodelist for Day number 130";
  const std::string noSystemMessage = "No system in Nodelist File \"NEW\"\n";
  const std::string refused = "New list \"NEW\" refused, \"OLD\" stays in use\n";
  struct Case {
    const char* label;
    std::string diff;
    bool continueOnCrcError;
    bool applied;
    std::string said;  // after "Applying ...", before "Erasing ..."
  };
  const Case cases[] = {
      {"no line at all", making(";A Testnet Day number 130 : 00000\r\n", {}), false, false,
       noSystemMessage + refused},
      {"no line at all under -r", making(";A Testnet Day number 130 : 00000\r\n", {}), true,
       false, noSystemMessage + refused},
      {"comments and Down lines", making(headerFor(crcHeader, noSystem), noSystem), false, false,
       noSystemMessage + refused},
      {"no ;A header", making(headerFor("Private list", kBody130), kBody130), false, false,
       "Error: no CRC header line in \"NEW\" !\n" + refused},
      {"no ;A header under -r", making(headerFor("Private list", kBody130), kBody130), true, true,
       "Error: no CRC header line in \"NEW\" !\nNew list \"NEW\" taken despite the error (-r)\n"},
      // The nodediff checks the number after the last colon, the reader the
      // one after the first.
      {"two CRCs in the header", making(headerFor(crcHeader + " : 00001", kBody130), kBody130),
       false, false, "\nCRC ERROR: actual/expected CRC: "},
      {"sound", making(headerFor(crcHeader, kBody130), kBody130), false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    run.clear();
    runState().errorlevel = 0;
    runState().options.continueOnCrcError = c.continueOnCrcError;
    dir.write("NODELIST.123", list123);
    writeDiff(c.diff);
    DiffJob j = job();
    const std::string applying = "Applying \"" + name("NODEDIFF.130") + "\" to \"" + name("NODELIST.123") + "\"\n";
    std::string said = applying + c.said;
    for (auto [from, to] : {std::pair<std::string, std::string>{"NEW", name("NODELIST.130")},
                            std::pair<std::string, std::string>{"OLD", name("NODELIST.123")}}) {
      for (std::size_t at = said.find(from); at != std::string::npos; at = said.find(from, at + to.size())) {
        said.replace(at, from.size(), to);
      }
    }
    if (c.applied) {
      EXPECT_EQ(valueOf(applyNodediff(j)), kDiffApplied);
      EXPECT_EQ(dir.list(), std::vector<std::string>{"NODELIST.130"});
      EXPECT_EQ(runState().errorlevel, c.said.empty() ? 0 : kDiffCrcError);
      EXPECT_EQ(run.console().rfind(said, 0), 0u) << run.console();
    } else {
      EXPECT_EQ(valueOf(applyNodediff(j)), kDiffFailed);
      EXPECT_EQ(runState().errorlevel, kDiffCrcError);
      EXPECT_EQ(run.console().rfind(said, 0), 0u) << run.console();
      const std::string erasing = "Erasing \"" + name("NODELIST.130") + "\"\n";
      EXPECT_EQ(run.console().substr(run.console().size() - std::min(run.console().size(), erasing.size())), erasing)
          << run.console();
      expectUntouched(c.diff);
    }
    for (const std::string& n : dir.list()) std::remove(dir.file(n).c_str());
  }
  runState().options.continueOnCrcError = false;
}

// The proof asks for the ";A " header only while the list the nodediff
// applies to carries one: from a list without it, the nodediff's own CRC
// is the proof of header and CRC, and the new list need only hold a system.
TEST_F(Nodediff, FromAListWithoutHeaderTheNewListNeedsOnlyASystem) {
  const std::string oldList = "Private list of day 123 : " + std::to_string(updateNodelistCrc(lines(kBody123), 0)) +
                              "\r\n" + lines(kBody123);
  auto diffTo = [&](const std::vector<std::string>& body) {
    const std::string header = "Private list of day 130 : " + std::to_string(updateNodelistCrc(lines(body), 0)) + "\r\n";
    return headerOf(oldList) + lines({"D" + std::to_string(kBody123.size() + 1),
                                      "A" + std::to_string(body.size() + 1)}) +
           header + lines(body);
  };
  dir.write("NODELIST.123", oldList);
  writeDiff(diffTo({";S a comment"}));
  DiffJob j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffFailed);
  EXPECT_EQ(runState().errorlevel, kDiffCrcError);
  EXPECT_NE(run.console().find("No system in Nodelist File \"" + name("NODELIST.130") + "\"\n"),
            std::string::npos)
      << run.console();
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"NODEDIFF.130", "NODELIST.123"}));

  run.clear();
  runState().errorlevel = 0;
  writeDiff(diffTo(kBody130));
  j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffApplied);
  EXPECT_EQ(runState().errorlevel, 0) << run.console();
  EXPECT_EQ(dir.list(), std::vector<std::string>{"NODELIST.130"});
}

// A list or nodediff that cannot be read is a failure the exit status
// tells (the read error), not a nodediff that does not fit.
TEST_F(Nodediff, MissingOrEmptyFiles) {
  auto refused = [&](int oldDay, const std::string& message) {
    run.clear();
    runState().errorlevel = 0;
    DiffJob j = job(oldDay);
    EXPECT_EQ(valueOf(applyNodediff(j)), kDiffFailed) << message;
    EXPECT_NE(run.console().find(message), std::string::npos) << run.console();
    EXPECT_EQ(runState().errorlevel, kDiffReadError) << message;
  };
  refused(123, "Error opening \"" + name("NODEDIFF.130") + "\" ! (No such file or directory)\n");
  writeDiff("");
  refused(123, "Read Error on Diff file !\n");
  refused(122, "Error opening \"" + name("NODELIST.122") + "\" ! (No such file or directory)\n");
  dir.write("NODELIST.121", "");
  refused(121, "Read Error on Old List file !\n");
  EXPECT_EQ(dir.read("NODELIST.123"), list123);
}

TEST_F(Nodediff, DiskFullWhileWriting) {
  std::string diff = diff123to130(list123, list130);
  writeDiff(diff);
  fault.writeFilter = "NODELIST";
  fault.failWriteAt = 1;
  DiffJob j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffFailed);
  EXPECT_EQ(runState().errorlevel, kDiskFull);
  EXPECT_NE(run.console().find("Disk Full\nErasing \"" + name("NODELIST.130") + "\"\n"),
            std::string::npos);
  expectUntouched(diff);
}

// A new list that cannot be made is a write error only when the disk is
// full; otherwise the nodediff is left undone, and the run does not end
// with "Disk Full".
TEST_F(Nodediff, NewListCannotBeCreated) {
  std::string diff = diff123to130(list123, list130);
  writeDiff(diff);
  fault.lockedPath = "NODELIST.$$$";
  DiffJob j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffFailed);
  EXPECT_NE(run.console().find("Can't open \"" + name("NODELIST.130") +
                                "\" ! (locked by another program)\n"),
            std::string::npos);
  EXPECT_EQ(runState().errorlevel, kLeftUndone);
  expectUntouched(diff);

  resetRunState();
  fault.lockedPath.clear();
  fault.opens = 0;
  fault.failOpenAt = 3;  // the old list, the nodediff, then the new list
  fault.failErrno = ENOSPC;
  j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffFailed);
  EXPECT_NE(run.console().find("(No space left on device)\n"), std::string::npos) << run.console();
  EXPECT_EQ(runState().errorlevel, kDiskFull);
  expectUntouched(diff);
}

TEST_F(Nodediff, UserBreakEndsTheRunAndKeepsTheOldList) {
  // A list larger than the write buffer, so that the new list is being
  // written while the commands run.
  std::vector<std::string> body;
  for (int i = 1; i <= 2000; ++i) body.push_back("," + std::to_string(i) + ",Node,Town,Sysop,-Unpublished-,300,CM");
  std::string oldList = makeNodelist(123, body);
  std::string newList = makeNodelist(130, body);
  dir.write("NODELIST.123", oldList);
  std::string diff = headerOf(oldList) + lines({"D1", "A1"}) + headerOf(newList) +
                     lines({"C1000", "C1000"}) + "\x1A";
  writeDiff(diff);
  fault.writeFilter = "NODELIST";
  fault.onWrite = [](int) { runState().userBreak = true; };
  DiffJob j = job();
  EXPECT_EQ(endsRunWith([&] { return applyNodediff(j); }), kUserBreak);
  EXPECT_EQ(runState().errorlevel, kUserBreak);
  EXPECT_EQ(dir.read("NODELIST.123"), oldList);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"NODEDIFF.130", "NODELIST.123"}));
}

// A break seen before the nodediff added the new list's first line is a
// break, not a nodediff without a CRC.
TEST_F(Nodediff, UserBreakBeforeTheNewHeaderIsReportedAsABreakAlone) {
  writeDiff(diff123to130(list123, list130));
  fault.onOperation = [](const char* kind, int, const std::string& path) {
    if (std::string(kind) == "open" && path.find("NODELIST.$$$") != std::string::npos) {
      runState().userBreak = true;
    }
  };
  DiffJob j = job();
  EXPECT_EQ(endsRunWith([&] { return applyNodediff(j); }), kUserBreak);
  EXPECT_EQ(run.console().find("Cannot find new CRC"), std::string::npos) << run.console();
  EXPECT_NE(run.console().find("Erasing \"" + name("NODELIST.130") + "\"\n"), std::string::npos);
  expectUntouched(diff123to130(list123, list130));
}

// Whatever stands under the work name (a link an archive once planted, a
// leftover of a killed run) is replaced, never written through.
TEST_F(Nodediff, TheWorkFileNeverFollowsALink) {
  ScratchDir outside;
  outside.write("target", "precious");
  ASSERT_EQ(::symlink(outside.file("target").c_str(), name("NODELIST.$$$").c_str()), 0);
  writeDiff(diff123to130(list123, list130));
  DiffJob j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffApplied);
  EXPECT_EQ(dir.read("NODELIST.130"), list130);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"NODELIST.130"});
  EXPECT_EQ(outside.read("target"), "precious");
}

TEST_F(Nodediff, EditCommandsGetTheirNames) {
  std::string log = dir.file("edit.log");
  ScratchDir tools;
  std::string before = writeArgsRecorder(tools, "before", log);
  std::string after = writeArgsRecorder(tools, "after", log);
  writeDiff(diff123to130(list123, list130));
  DiffJob j = job();
  j.beforeCommand = before + " %a %f";
  j.afterCommand = after + " %l %d";
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffApplied);
  EXPECT_EQ(readFile(log), "[" + name("NODELIST.123") + "]\n[" + name("NODEDIFF.130") +
                               "]\n---\n[" + name("NODELIST.130") + "]\n[]\n---\n");
}

// A physical line longer than 511 bytes is handled as several lines, both
// when it is copied and for the CRC.
TEST_F(Nodediff, LongLinesAreCopiedInPieces) {
  std::vector<std::string> body = {std::string(1200, 'L'), ",1,Short"};
  std::string oldList = makeNodelist(123, body);
  std::string newList = makeNodelist(130, {",1,Short", std::string(1200, 'L')});
  dir.write("NODELIST.123", oldList);
  // The long line is three pieces: 511 + 511 + 180 bytes (with CR LF).
  std::string diff = headerOf(oldList) + lines({"D1", "A2"}) + headerOf(newList) + ",1,Short\r\n" +
                     lines({"C3", "D1"}) + "\x1A";
  writeDiff(diff);
  DiffJob j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffApplied);
  EXPECT_EQ(dir.read("NODELIST.130"), newList);
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// Lines are C strings: a NUL byte ends what is copied of its line.
TEST_F(Nodediff, LineWithANulByteIsCopiedUpToIt) {
  std::string oldList = makeNodelist(123, {std::string(",1,A\0junk", 9), ",2,B"});
  std::string newText = ",1,A,2,B\r\n";
  char header[96];
  std::snprintf(header, sizeof header, ";A Testnet Day number 130 : %05u\r\n",
                updateNodelistCrc(newText, 0));
  dir.write("NODELIST.123", oldList);
  writeDiff(headerOf(oldList) + lines({"D1", "A1"}) + header + lines({"C2"}));
  DiffJob j = job();
  EXPECT_EQ(valueOf(applyNodediff(j)), kDiffApplied);
  EXPECT_EQ(dir.read("NODELIST.130"), header + newText + "\x1A");
}

}  // namespace
}  // namespace korvane::test
