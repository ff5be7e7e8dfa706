// The nodediff application as a computation: strings in, the new list, the
// result and the spurious lines out; no file, message or errorlevel.
#include "maint/nodediff_core.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/memory_file.h"
#include "maint/maint_fixtures.h"

namespace korvane::test {
namespace {

std::string lines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& l : v) out += l + "\r\n";
  return out;
}

// The three files in memory and the answers of a caller.
class MemoryDiff : public DiffIo {
 public:
  MemoryDiff(std::string oldList, std::string diff, std::size_t buffer = 16384)
      : oldText_(std::move(oldList)), diffText_(std::move(diff)), buffer_(buffer) {}

  bool oldListThere = true;
  bool diffThere = true;
  bool canCreate = true;
  bool failWrites = false;
  int breakAtPoll = 0;  // breakRequested() is true from this poll on (0: never)

  int polls = 0;
  std::vector<std::string> spurious;
  std::vector<std::string> opened;

  InputStream* openOldList() override { return open("old", oldListThere, oldText_, old_); }
  InputStream* openDiff() override { return open("diff", diffThere, diffText_, diff_); }
  OutputStream* createNewList() override {
    opened.push_back("new");
    if (!canCreate) return nullptr;
    HeldFile held;
    held.file->failWrites = failWrites;
    newFile_ = held.file;
    out_ = std::make_unique<OutputStream>(held.release(), 16384, LineEnds::AsWritten);
    return out_.get();
  }
  bool breakRequested() override { return ++polls >= breakAtPoll && breakAtPoll != 0; }
  void spuriousLine(std::string_view line) override { spurious.emplace_back(line); }

  bool created() const { return out_ != nullptr; }
  std::string newList() {
    out_->flush();
    return newFile_->content();
  }

 private:
  InputStream* open(const char* name, bool there, const std::string& text,
                    std::unique_ptr<InputStream>& stream) {
    opened.push_back(name);
    if (!there) return nullptr;
    stream = std::make_unique<InputStream>(std::make_unique<MemoryFile>(text), buffer_);
    return stream.get();
  }

  std::string oldText_, diffText_;
  std::size_t buffer_;
  std::unique_ptr<InputStream> old_, diff_;
  std::unique_ptr<OutputStream> out_;
  MemoryFile* newFile_ = nullptr;
};

const std::vector<std::string> kOld = {";S old comment", ",1,One,Town,Sysop_One,1-1,300,CM",
                                       ",2,Two,Town,Sysop_Two,1-2,300,CM",
                                       ",3,Three,Town,Sysop_Three,1-3,300,CM"};
const std::vector<std::string> kNew = {";S old comment", ",2,Two,Town,Sysop_Two,1-2,300,CM",
                                       ",3,Three,Town,Sysop_Three,1-3,300,CM",
                                       ",4,Four,Town,Sysop_Four,1-4,300,CM"};

struct Fixture {
  std::string oldList = makeNodelist(123, kOld);
  std::string newList = makeNodelist(130, kNew);
  std::string header = headerOf(newList);
  // old: header, comment, 1, 2, 3; new: header, comment, 2, 3, 4
  std::string diff = headerOf(oldList) + lines({"D1", "A1"}) + header +
                     lines({"C1", "D1", "C2", "A1", kNew[3]}) + "\x1A";
};

TEST(NodediffCore, WritesTheNewListAndChecksItsCrc) {
  Fixture f;
  MemoryDiff io(f.oldList, f.diff);
  DiffResult r = applyDiff(io, 123, false);
  EXPECT_EQ(r.outcome, DiffOutcome::kApplied);
  EXPECT_EQ(io.newList(), f.newList);
  EXPECT_EQ(r.declaredCrc, r.actualCrc);
  EXPECT_EQ(r.declaredCrc, updateNodelistCrc(lines(kNew), 0));
  EXPECT_EQ(r.requiredDay, 123);
  EXPECT_EQ(r.oldCrc, r.requiredCrc);
  EXPECT_FALSE(r.writeFailed);
  EXPECT_EQ(io.opened, (std::vector<std::string>{"old", "diff", "new"}));
}

// Lines handed out together are written and counted as one piece; a small
// read buffer cuts the runs elsewhere but must give the same list.
TEST(NodediffCore, TheReadBufferDoesNotChangeTheResult) {
  std::vector<std::string> body;
  for (int i = 0; i < 400; ++i) body.push_back("," + std::to_string(i) + ",Node,Town,Sysop," + std::string(i % 90, 'p'));
  body.push_back(std::string(1500, 'L'));  // three pieces of at most 511 bytes
  std::vector<std::string> changed = body;
  changed.erase(changed.begin() + 10, changed.begin() + 20);
  changed.insert(changed.begin() + 200, ",9999,Added,Town,Sysop,-Unpublished-");
  std::string oldList = makeNodelist(5, body);
  std::string newList = makeNodelist(12, changed);
  std::string diff = headerOf(oldList) + lines({"D1", "A1"}) + headerOf(newList) +
                     lines({"C10", "D10", "C190", "A1", changed[200], "C193"}) + "\x1A";
  for (std::size_t buffer : {511, 512, 700, 1500, 16384}) {
    SCOPED_TRACE(buffer);
    MemoryDiff io(oldList, diff, buffer);
    DiffResult r = applyDiff(io, 5, false);
    EXPECT_EQ(r.outcome, DiffOutcome::kApplied);
    EXPECT_EQ(io.newList(), newList);
  }
}

// A NUL byte ends its own line only: the lines around it in the same run
// are copied whole.
TEST(NodediffCore, ANulByteCutsOnlyItsLine) {
  std::vector<std::string> body;
  for (int i = 0; i < 50; ++i) body.push_back("," + std::to_string(i) + ",Node");
  body[25] = std::string(",25,No\0de", 9);
  std::string oldList = makeNodelist(5, body);
  std::string expectedBody;
  for (int i = 0; i < 50; ++i) expectedBody += i == 25 ? ",25,No" : body[i] + "\r\n";
  char header[80];
  std::snprintf(header, sizeof header, ";A Day number 12 : %05u\r\n",
                updateNodelistCrc(expectedBody, 0));
  MemoryDiff io(oldList, headerOf(oldList) + lines({"D1", "A1", header}) + "C50\r\n");
  DiffResult r = applyDiff(io, 5, false);
  EXPECT_EQ(r.outcome, DiffOutcome::kApplied);
  EXPECT_EQ(io.newList(), std::string(header) + expectedBody + "\x1A");
}

// Refused before anything is written: the result names what the message
// needs, and the later files are not even asked for.
TEST(NodediffCore, RefusalsStopBeforeTheNewList) {
  Fixture f;
  std::string otherCrc = f.diff;
  otherCrc.replace(otherCrc.find(" : ") + 3, 5, "00001");
  struct Case {
    const char* label;
    std::string oldList, diff;
    int oldDay;
    DiffOutcome outcome;
    std::vector<std::string> opened;
  } cases[] = {
      {"old list without colon", "no header\r\n" + lines(kOld), f.diff, 123,
       DiffOutcome::kOldListWithoutCrc, {"old"}},
      {"empty old list", "", f.diff, 123, DiffOutcome::kOldListUnreadable, {"old"}},
      {"empty nodediff", f.oldList, "", 123, DiffOutcome::kDiffUnreadable, {"old", "diff"}},
      {"no nodediff", f.oldList, "README\r\nA1\r\n", 123, DiffOutcome::kNotANodediff, {"old", "diff"}},
      {"other day", f.oldList, f.diff, 116, DiffOutcome::kOtherDay, {"old", "diff"}},
      {"other crc", f.oldList, otherCrc, 123, DiffOutcome::kOtherCrc, {"old", "diff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryDiff io(c.oldList, c.diff);
    DiffResult r = applyDiff(io, c.oldDay, false);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(io.opened, c.opened);
    EXPECT_FALSE(io.created());
  }
  MemoryDiff io(f.oldList, otherCrc);
  DiffResult r = applyDiff(io, 123, false);
  EXPECT_EQ(r.requiredDay, 123);
  EXPECT_EQ(r.requiredCrc, 1);
  EXPECT_EQ(r.oldCrc, updateNodelistCrc(lines(kOld), 0));

  MemoryDiff dated(f.oldList, f.diff);
  EXPECT_EQ(applyDiff(dated, 123, true).outcome, DiffOutcome::kDatedLikeItsList);
  MemoryDiff missing(f.oldList, f.diff);
  missing.diffThere = false;
  EXPECT_EQ(applyDiff(missing, 123, false).outcome, DiffOutcome::kDiffMissing);
  MemoryDiff locked(f.oldList, f.diff);
  locked.canCreate = false;
  EXPECT_EQ(applyDiff(locked, 123, false).outcome, DiffOutcome::kCannotCreate);
}

// The day before the colon saturates: a day too large to fit is no day,
// however its low bits read.
TEST(NodediffCore, ADayTooLargeIsNoDay) {
  Fixture f;
  std::string diff = f.diff;
  diff.replace(diff.find("Day number 123"), 14, "Day number 4294967419");
  MemoryDiff io(f.oldList, diff);
  DiffResult r = applyDiff(io, 123, false);
  EXPECT_EQ(r.outcome, DiffOutcome::kOtherDay);
  EXPECT_EQ(r.requiredDay, INT32_MAX);
}

TEST(NodediffCore, CommandOutcomes) {
  Fixture f;
  const std::string head = headerOf(f.oldList) + lines({"D1", "A1"}) + f.header;
  struct Case {
    const char* label;
    std::string diff;
    DiffOutcome outcome;
  } cases[] = {
      {"copies past the end", head + lines({"C99999999999999999999999"}), DiffOutcome::kReadError},
      {"truncated add", head + lines({"C3", "A2", "one"}), DiffOutcome::kReadError},
      {"ends before the new header", headerOf(f.oldList) + lines({"D1", "C1"}), DiffOutcome::kNoNewCrc},
      {"header without crc", headerOf(f.oldList) + lines({"D1", "A1", ";A none", "C3"}),
       DiffOutcome::kNoNewCrc},
      {"wrong crc", head + lines({"C1"}), DiffOutcome::kCrcMismatch},
      // Counts as atol reads them: C-locale white space, digits up to the rest.
      {"counts read like atol", head + lines({"C\v1", "D+1", "C2junk", "A1", kNew[3]}),
       DiffOutcome::kApplied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryDiff io(f.oldList, c.diff);
    EXPECT_EQ(applyDiff(io, 123, false).outcome, c.outcome);
  }
  MemoryDiff io(f.oldList, head + lines({"C1"}));
  DiffResult r = applyDiff(io, 123, false);
  EXPECT_EQ(r.actualCrc, updateNodelistCrc(kOld[0] + "\r\n", 0));
  EXPECT_EQ(r.declaredCrc, updateNodelistCrc(lines(kNew), 0));
  EXPECT_EQ(io.newList(), f.header + kOld[0] + "\r\n\x1A");
}

TEST(NodediffCore, SpuriousLinesAndBreaks) {
  Fixture f;
  std::string diff = f.diff;
  diff.insert(diff.find("C1"), "x5\r\nc1\r\n" + std::string(600, 'q') + "\r\n");
  MemoryDiff io(f.oldList, diff);
  EXPECT_EQ(applyDiff(io, 123, false).outcome, DiffOutcome::kApplied);
  // As read: the line end kept, a long line in its pieces of 511 bytes.
  EXPECT_EQ(io.spurious, (std::vector<std::string>{"x5\r\n", "c1\r\n", std::string(511, 'q'),
                                                   std::string(89, 'q') + "\r\n"}));
  EXPECT_EQ(io.newList(), f.newList);

  // Asked after every command but a comment, and at the end; a break
  // stops the commands where it is seen.
  std::string commented = f.diff;
  commented.insert(commented.size() - 1, ";a comment\r\n");
  MemoryDiff counted(f.oldList, commented);
  applyDiff(counted, 123, false);
  EXPECT_EQ(counted.polls, 7);
  MemoryDiff broken(f.oldList, f.diff);
  broken.breakAtPoll = 3;  // after D1, A1 and C1
  DiffResult r = applyDiff(broken, 123, false);
  EXPECT_EQ(r.outcome, DiffOutcome::kUserBreak);
  EXPECT_EQ(broken.newList(), f.header + kNew[0] + "\r\n\x1A");
  // A break before the new list's first line is a break, not a missing CRC.
  MemoryDiff early(f.oldList, f.diff);
  early.breakAtPoll = 1;
  EXPECT_EQ(applyDiff(early, 123, false).outcome, DiffOutcome::kUserBreak);
}

TEST(NodediffCore, WriteFailures) {
  // Larger than the write buffer, so that writes reach the file.
  std::vector<std::string> body(2000, ",1,Node,Town,Sysop,-Unpublished-,300,CM");
  std::string oldList = makeNodelist(5, body);
  std::string big = headerOf(oldList) + lines({"D1", "A1"}) + headerOf(oldList);
  for (std::string tail : {"C2000\r\n", "C3000\r\n"}) {
    SCOPED_TRACE(tail);
    MemoryDiff io(oldList, big + tail);
    io.failWrites = true;
    DiffResult r = applyDiff(io, 5, false);
    // A read error comes first, a write failure is still told.
    EXPECT_EQ(r.outcome, tail == "C2000\r\n" ? DiffOutcome::kWriteError : DiffOutcome::kReadError);
    EXPECT_TRUE(r.writeFailed);
  }
}

}  // namespace
}  // namespace korvane::test
