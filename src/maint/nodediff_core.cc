#include "maint/nodediff_core.h"

#include <cstring>
#include <optional>

#include "common/decimal.h"
#include "common/nodelist_crc.h"

namespace korvane {
namespace {

constexpr std::size_t kMaxLine = 511;  // fgets with a 512-byte buffer
constexpr char kEndOfFile = 0x1A;
// The nodediff reads its numbers as atoi and atol do.
constexpr LeadingSpace kSpace = LeadingSpace::kCLocale;

// A line as a C string: up to its first NUL byte.
std::string_view cString(std::string_view line) { return line.substr(0, line.find('\0')); }

// The first line of a list or nodediff and the numbers around its last
// colon.
struct FirstLine {
  bool read = false;
  bool hasColon = false;
  bool crcHeader = false;  // a ";A " line with a colon
  uint16_t crc = 0;  // the number after the last colon
  int32_t day = 0;   // the number that ends just before it
};

FirstLine readFirstLine(InputStream& in) {
  FirstLine first;
  std::string_view raw = in.nextLine(kMaxLine);
  first.read = !raw.empty();
  std::string_view line = cString(raw);
  std::size_t colon = line.rfind(':');
  if (colon == std::string_view::npos) return first;
  first.hasColon = true;
  first.crcHeader = line.substr(0, 3) == ";A ";
  first.crc = crcNumber(line.substr(colon + 1), kSpace);
  // Back from the colon over blanks and tabs, then over digits.
  std::size_t p = colon;
  while (p > 0 && (line[p - 1] == ' ' || line[p - 1] == '\t')) --p;
  while (p > 0 && line[p - 1] >= '0' && line[p - 1] <= '9') --p;
  first.day = saturatedNumber(line.substr(p, colon - p), kSpace);
  return first;
}

struct DiffInputs {
  InputStream* oldList = nullptr;
  InputStream* diff = nullptr;
};

// Reads the old list's CRC and the nodediff's demands: nothing when the
// two fit, else why not. Leaves both files positioned for the commands
// (the old list at its start, the nodediff after its first line).
std::optional<DiffOutcome> refusal(DiffIo& io, int oldDay, bool datedLikeItsList, DiffInputs& in,
                                   DiffResult& r) {
  in.oldList = io.openOldList();
  if (!in.oldList) return DiffOutcome::kOldListMissing;
  FirstLine old = readFirstLine(*in.oldList);
  if (!old.read || !in.oldList->rewind()) return DiffOutcome::kOldListUnreadable;
  if (!old.hasColon) return DiffOutcome::kOldListWithoutCrc;
  r.oldCrc = old.crc;
  r.oldListHasHeader = old.crcHeader;

  in.diff = io.openDiff();
  if (!in.diff) return DiffOutcome::kDiffMissing;
  FirstLine required = readFirstLine(*in.diff);
  if (!required.read) return DiffOutcome::kDiffUnreadable;
  if (!required.hasColon) return DiffOutcome::kNotANodediff;
  r.requiredCrc = required.crc;
  r.requiredDay = required.day;
  if (required.day != oldDay) return DiffOutcome::kOtherDay;
  if (required.crc != old.crc) return DiffOutcome::kOtherCrc;
  if (datedLikeItsList) return DiffOutcome::kDatedLikeItsList;
  return std::nullopt;
}

// The commands of one nodediff at work.
class Commands {
 public:
  Commands(InputStream& oldList, InputStream& diff, OutputStream& out)
      : oldList_(oldList), diff_(diff), out_(out) {}

  // Runs the commands until the nodediff ends, a read or a write fails, a
  // break is asked for, or the new list's first line has no CRC.
  void run(DiffIo& io) {
    while (!readFailed_ && !writeFailed_) {
      std::string_view raw = diff_.nextLine(kMaxLine);
      if (raw.empty()) break;  // its end, or a read error that finish() sees
      std::string_view line = cString(raw);
      const char command = line.empty() ? '\0' : line[0];
      if (command == kEndOfFile) break;
      if (command == ';') continue;
      if (command == 'A' || command == 'C' || command == 'D') {
        if (!runCommand(command, countNumber(line.substr(1), kSpace))) break;
      } else {
        io.spuriousLine(line);
      }
      if (io.breakRequested()) break;
    }
  }

  DiffResult finish(DiffIo& io, DiffResult r) {
    const bool userBreak = io.breakRequested();
    // A nodediff that ends before it adds the new list's first line (one
    // cut short on its way here) has no CRC to check the new list against;
    // it would make an empty list of the current one. One that a break
    // stopped before that line is no such nodediff.
    if (!haveHeader_ && !readFailed_ && !writeFailed_ && !userBreak) noNewCrc_ = true;
    r.declaredCrc = declaredCrc_;
    r.actualCrc = crc_;
    if (noNewCrc_) {
      r.outcome = DiffOutcome::kNoNewCrc;
      return r;
    }
    write(std::string_view(&kEndOfFile, 1), Crc::Outside);
    r.writeFailed = writeFailed_;
    r.proof = proof_.finish();
    if (readFailed_ || diff_.failed() || oldList_.failed()) {
      r.outcome = DiffOutcome::kReadError;
    } else if (writeFailed_) {
      r.outcome = DiffOutcome::kWriteError;
    } else if (userBreak) {
      r.outcome = DiffOutcome::kUserBreak;
    } else {
      r.outcome = crc_ == declaredCrc_ ? DiffOutcome::kApplied : DiffOutcome::kCrcMismatch;
    }
    return r;
  }

 private:
  // One A, C or D command; false when the new list's first line has no CRC.
  bool runCommand(char command, int64_t count) {
    InputStream& source = command == 'A' ? diff_ : oldList_;
    if (command == 'A' && !haveHeader_ && count > 0) {
      haveHeader_ = true;
      --count;
      if (!takeHeader()) return false;
    }
    // After a failed read every later read fails too, so the repetition
    // can stop there with the same outcome.
    if (!readFailed_ && count > 0) readFailed_ = !passLines(source, count, command != 'D');
    return true;
  }

  // The first added line: the new list's first line, which declares the
  // CRC and is not part of it. False when it has no colon.
  bool takeHeader() {
    std::string_view raw = diff_.nextLine(kMaxLine);
    if (raw.empty()) {
      readFailed_ = true;
      return true;
    }
    std::string_view line = cString(raw);
    std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) {
      noNewCrc_ = true;
      return false;
    }
    declaredCrc_ = crcNumber(line.substr(colon + 1), kSpace);
    write(line, Crc::Outside);
    return true;
  }

  // Passes the next count lines of source to the new list (keep) or drops
  // them; false when the file ended (or failed) before count lines.
  bool passLines(InputStream& source, int64_t count, bool keep) {
    auto left = static_cast<uint64_t>(count);
    while (left > 0) {
      std::size_t lines = 0;
      std::string_view run = source.nextLines(kMaxLine, static_cast<std::size_t>(left), lines);
      if (lines == 0) return false;
      left -= lines;
      if (keep) writeLines(run);
    }
    return true;
  }

  // A run of whole lines; each line ends at a NUL byte of its own.
  void writeLines(std::string_view run) {
    if (!std::memchr(run.data(), '\0', run.size())) return write(run, Crc::Counted);
    while (!run.empty()) {
      std::size_t length = InputStream::lineLength(run, kMaxLine);
      write(cString(run.substr(0, length)), Crc::Counted);
      run.remove_prefix(length);
    }
  }

  // Whether bytes written count toward the new list's CRC: the first line,
  // which declares it, and the end-of-file mark do not.
  enum class Crc { Counted, Outside };

  // Every byte written goes through the proof as well, which reads them
  // as the nodelist reader will.
  void write(std::string_view bytes, Crc crc) {
    if (crc == Crc::Counted) crc_ = updateNodelistCrc(bytes, crc_);
    proof_.add(bytes);
    if (!out_.write(bytes)) writeFailed_ = true;
  }

  InputStream& oldList_;
  InputStream& diff_;
  OutputStream& out_;
  ListProver proof_;
  uint16_t crc_ = 0;
  uint16_t declaredCrc_ = 0;
  bool haveHeader_ = false;
  bool readFailed_ = false;
  bool writeFailed_ = false;
  bool noNewCrc_ = false;
};

}  // namespace

DiffResult applyDiff(DiffIo& io, int oldDay, bool datedLikeItsList) {
  DiffResult r;
  DiffInputs in;
  std::optional<DiffOutcome> refused = refusal(io, oldDay, datedLikeItsList, in, r);
  OutputStream* out = refused ? nullptr : io.createNewList();
  if (!out) {
    r.outcome = refused.value_or(DiffOutcome::kCannotCreate);
    return r;
  }
  Commands commands(*in.oldList, *in.diff, *out);
  commands.run(io);
  return commands.finish(io, r);
}

}  // namespace korvane
