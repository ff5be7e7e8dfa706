// Applying one nodediff.
//
// The nodediff's first line is a copy of the first line of the list it
// applies to: "... Day number 123 : 45678" names the day and the CRC of that
// list. Every further line is a command:
//   0x1A     end of the nodediff
//   ;...     comment
//   A n      the next n nodediff lines are added to the new list
//   C n      the next n old-list lines are copied
//   D n      the next n old-list lines are dropped
// The first added line is the new list's first line; the CRC it declares
// covers every later line written, line ends included.
//
// The new list is written under a temporary name beside the old one and
// renamed to its generation name only when it is complete, checked and on
// the disk, so that an interrupted run (power cut, kill) can never leave a
// partial list that would count as the newest generation and cost the
// current one.
//
// Lines are those of fgets with a 512-byte buffer: at most 511 bytes,
// through the line feed, handled as C strings (up to a NUL byte). Copied
// lines that lie next to each other in the read buffer are passed on, and
// added to the CRC, as one piece.
#include "maint/nodediff.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/path.h"
#include "common/platform.h"
#include "common/stream.h"
#include "maint/external_command.h"
#include "maint/generations.h"
#include "maint/nodelist_crc.h"
#include "maint/retention.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

constexpr std::size_t kFileBuffer = 16384;
constexpr std::size_t kLineBuffer = 512;  // a line is at most 511 bytes
constexpr char kEndOfFile = 0x1A;

// The number after the last colon, atoi style; nullopt without a colon.
const char* lastColon(const char* line) { return std::strrchr(line, ':'); }

uint16_t numberAfter(const char* colon) {
  return static_cast<uint16_t>(std::atoi(colon + 1));
}

// The number that ends just before the colon: back over white space, then
// over digits.
int numberBefore(const char* line, const char* colon) {
  const char* p = colon;
  while (p > line && (p[-1] == ' ' || p[-1] == '\t')) --p;
  while (p > line && p[-1] >= '0' && p[-1] <= '9') --p;
  return std::atoi(p);
}

std::string withDay(const std::string& pattern, int day) {
  std::string name = pattern;
  setDayExtension(name, day);
  return name;
}

// The temporary name of a new list being written: the generation name with
// "$$$" as extension, which no generation scan takes for a list or archive.
std::string workName(const std::string& newList) {
  std::string name = newList;
  if (name.size() >= 3) name.replace(name.size() - 3, 3, "$$$");
  return name;
}

// A file read line by line through a 16 KB buffer.
class LineSource {
 public:
  explicit LineSource(std::unique_ptr<File> file) : file_(std::move(file)), buffer_(kFileBuffer) {}

  // Hands the next count lines to emit(data, length), cut at a NUL byte,
  // joining lines that follow each other in the buffer into one call.
  // False when the file ended (or failed) before count lines were read.
  template <typename Emit>
  bool passLines(long count, Emit&& emit) {
    const char* span = nullptr;
    std::size_t spanLength = 0;
    auto flushSpan = [&] {
      if (spanLength > 0) emit(span, spanLength);
      spanLength = 0;
    };
    for (long i = 0; i < count; ++i) {
      if (end_ - start_ < kLineBuffer - 1 && !eof_) {
        flushSpan();  // the refill moves the buffer
        refill();
      }
      if (start_ == end_) {
        flushSpan();
        return false;
      }
      const char* line = buffer_.data() + start_;
      std::size_t avail = std::min(end_ - start_, kLineBuffer - 1);
      const void* lf = std::memchr(line, '\n', avail);
      std::size_t length = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - line) + 1
                              : avail;
      start_ += length;
      if (start_ > firstNul_) {
        if (const void* nul = std::memchr(line, '\0', length)) {
          flushSpan();
          emit(line, static_cast<std::size_t>(static_cast<const char*>(nul) - line));
          findNul();
          continue;
        }
      }
      if (spanLength > 0 && span + spanLength == line) {
        spanLength += length;
      } else {
        flushSpan();
        span = line;
        spanLength = length;
      }
    }
    flushSpan();
    return true;
  }

  // The next line as a C string in line (kLineBuffer bytes); false at the
  // end of the file or on a read error.
  bool readLine(char* line) {
    bool got = false;
    passLines(1, [&](const char* data, std::size_t length) {
      std::memcpy(line, data, length);
      line[length] = '\0';
      got = true;
    });
    return got;
  }

  bool rewind() {
    start_ = end_ = firstNul_ = 0;
    eof_ = failed_ = false;
    return file_->seek(0);
  }
  bool failed() const { return failed_; }
  File& file() { return *file_; }
  bool close() { return file_->close(); }

 private:
  void refill() {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    while (end_ < buffer_.size()) {
      int64_t got = file_->read(buffer_.data() + end_, buffer_.size() - end_);
      if (got <= 0) {
        failed_ = got < 0;
        eof_ = true;
        break;
      }
      end_ += static_cast<std::size_t>(got);
    }
    findNul();
  }

  // Lines wholly before the first NUL byte of the buffer need no search.
  void findNul() {
    const void* nul = std::memchr(buffer_.data() + start_, '\0', end_ - start_);
    firstNul_ = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data())
                    : end_;
  }

  std::unique_ptr<File> file_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t firstNul_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

std::unique_ptr<LineSource> openForReading(const std::string& name) {
  auto file = platform().open(name, Access::Read, Share::DenyWrite);
  if (!file) return nullptr;
  return std::make_unique<LineSource>(std::move(file));
}

bool readLine(LineSource& in, char* line) { return in.readLine(line); }

// The new list under its work name until it is renamed into place; a run
// that ends on the way (an end of the run thrown from below) leaves no
// work file behind.
class WorkFile {
 public:
  explicit WorkFile(std::string name) : name_(std::move(name)) {}
  ~WorkFile() {
    if (!name_.empty()) platform().erase(name_);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  void renamed() { name_.clear(); }
  void erase() {
    if (!name_.empty()) platform().erase(name_);
    name_.clear();
  }

 private:
  std::string name_;
};

// The line as shown in a message: at most 200 characters, its line end
// dropped (the message supplies its own), and no control character that
// could start a line of its own there.
std::string shownLine(const char* line) {
  std::string text(line, strnlen(line, 200));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return shownText(text);
}

}  // namespace

int applyNodediff(DiffJob& job) {
  job.oldListName = withDay(job.listPattern, job.oldDay);
  job.diffName = withDay(job.diffPattern, job.diffDay);
  job.newListName = withDay(job.listPattern, job.diffDay);
  MessageSink* message = report();

  if (!job.beforeCommand.empty()) {
    runExternalCommand(job.beforeCommand, platform().nameOnDisk(job.oldListName),
                       platform().nameOnDisk(job.diffName));
  }
  sayAndReport(message, "Applying \"%s\" to \"%s\"\n", job.diffName.c_str(),
               job.oldListName.c_str());

  char line[kLineBuffer];
  auto oldList = openForReading(job.oldListName);
  if (!oldList) {
    sayAndReport(message, "Error opening \"%s\" !\n", job.oldListName.c_str());
    return kDiffFailed;
  }
  if (!readLine(*oldList, line)) {
    sayAndReport(message, "Read Error on Old List file !\n");
    return kDiffFailed;
  }
  if (!oldList->rewind()) {
    sayAndReport(message, "Read Error on Old List file !\n");
    return kDiffFailed;
  }
  const char* colon = lastColon(line);
  if (!colon) {
    sayAndReport(message, "Error: Cannot find old day/crc in Old List file !\n");
    return kDiffDoesNotFit;
  }
  uint16_t oldCrc = numberAfter(colon);

  auto diff = openForReading(job.diffName);
  if (!diff) {
    sayAndReport(message, "Error opening \"%s\" !\n", job.diffName.c_str());
    return kDiffFailed;
  }
  if (!readLine(*diff, line)) {
    sayAndReport(message, "Read Error on Diff file !\n");
    return kDiffFailed;
  }
  colon = lastColon(line);
  if (!colon) {
    sayAndReport(message, "Error: Cannot find old day/crc in Diff file !\n");
    return kDiffDoesNotFit;
  }
  uint16_t requiredCrc = numberAfter(colon);
  int requiredDay = numberBefore(line, colon);
  if (requiredDay != job.oldDay) {
    sayAndReport(message, "Error: Diff %03d requires List %03d, not existing %03d !\n",
                 job.diffDay, requiredDay, job.oldDay);
    return kDiffDoesNotFit;
  }
  if (requiredCrc != oldCrc) {
    sayAndReport(message, "Error: Diff %03d requires List %03d with crc %05hu, not %05hu !\n",
                 job.diffDay, requiredDay, requiredCrc, oldCrc);
    return kDiffDoesNotFit;
  }
  // A nodediff dated like the list it applies to would write over it.
  if (equalsIgnoreCase(job.newListName, job.oldListName)) {
    sayAndReport(message, "Error: Diff %03d is dated like the list it applies to !\n",
                 job.diffDay);
    return kDiffDoesNotFit;
  }

  // Whatever stands under the work name (a leftover, or a link that an
  // archive planted there) is cleared, never written through.
  const std::string work = workName(job.newListName);
  OpenOptions fresh;
  fresh.fresh = true;
  auto newFile = platform().open(work, Access::Write, Share::DenyAll, fresh);
  if (!newFile) {
    sayAndReport(message, "Can't open \"%s\" !\n", job.newListName.c_str());
    return kDiffFailed;
  }
  auto newList = std::make_unique<OutputStream>(std::move(newFile), kFileBuffer, false);
  WorkFile workFile(work);

  uint16_t crc = 0;
  uint16_t declaredCrc = 0;
  bool haveHeader = false;
  bool readFailed = false;
  bool writeFailed = false;
  bool noNewCrc = false;

  while (!readFailed && !writeFailed && readLine(*diff, line)) {
    char command = line[0];
    if (command == kEndOfFile) break;
    if (command == ';') continue;
    if (command == 'A' || command == 'C' || command == 'D') {
      long count = std::atol(line + 1);
      LineSource& source = command == 'A' ? *diff : *oldList;
      if (command == 'A' && !haveHeader && count > 0) {
        // The first added line is the new list's first line: it declares
        // the CRC and is not part of it.
        haveHeader = true;
        --count;
        if (!readLine(source, line)) {
          readFailed = true;
        } else if (const char* crcColon = lastColon(line)) {
          declaredCrc = numberAfter(crcColon);
          if (!newList->write(line, std::strlen(line))) writeFailed = true;
        } else {
          noNewCrc = true;
          break;
        }
      }
      if (!readFailed && count > 0) {
        // After a failed read every later read fails too, so the
        // repetition can stop there with the same outcome.
        bool keep = command != 'D';
        readFailed = !source.passLines(count, [&](const char* data, std::size_t length) {
          if (!keep) return;
          crc = updateNodelistCrc(std::string_view(data, length), crc);
          if (!newList->write(data, length)) writeFailed = true;
        });
      }
    } else {
      sayAndReport(message, "Spurious line: %s\n", shownLine(line).c_str());
    }
    if (userBreakPending()) break;
  }

  // A nodediff that ends before it adds the new list's first line (one cut
  // short on its way here) has no CRC to check the new list against; it
  // would make an empty list of the current one. One that a break stopped
  // before that line is no such nodediff.
  bool userBreak = userBreakPending();
  if (!haveHeader && !readFailed && !writeFailed && !userBreak) noNewCrc = true;

  int result = kDiffApplied;
  if (noNewCrc) {
    sayAndReport(message, "Error: Cannot find new CRC !\n");
    result = kDiffFailed;
  } else {
    if (!newList->write(&kEndOfFile, 1)) writeFailed = true;
    if (readFailed || diff->failed() || oldList->failed()) {
      sayAndReport(message, "Read Error\n");
      recordFailure(kDiffReadError);
      result = kDiffFailed;
    } else if (writeFailed) {
      recordFailure(kDiskFull);
      result = kDiffFailed;
    } else if (userBreak) {
      recordFailure(kUserBreak);
      result = kDiffFailed;
    } else if (crc != declaredCrc) {
      sayAndReport(message, "\nCRC ERROR: actual/expected CRC: %05hu/%05hu !\n\n", crc,
                   declaredCrc);
      recordFailure(kDiffCrcError);
      result = runState().options.continueOnCrcError ? kDiffApplied : kDiffFailed;
    }
  }

  oldList->close();
  uint32_t diffTime = diff->file().modificationTime();
  diff->close();

  bool closeFailed = false;
  if (result == kDiffApplied) {
    // The new list is on the disk before it gets its name, and the name
    // before the old list is erased: a power cut leaves a whole generation.
    if (!newList->flush() || !newList->file().sync() || !newList->close()) {
      closeFailed = true;
      recordFailure(kDiskFull);
      result = kDiffFailed;
    } else if (!platform().rename(work, job.newListName)) {
      sayAndReport(message, "Can't open \"%s\" !\n", job.newListName.c_str());
      result = kDiffFailed;
    } else {
      workFile.renamed();
      platform().syncDirectory(directoryPart(job.newListName));
      if (!setFileTime(job.newListName, diffTime)) {
        sayAndReport(message, "Error setting date and time of \"%s\"\n",
                     job.newListName.c_str());
      }
    }
  }
  if (writeFailed || closeFailed) sayAndReport(message, "Disk Full\n");

  if (result != kDiffApplied) {
    say("Erasing \"%s\"\n", job.newListName.c_str());
    newList->file().truncate(0);
    newList->close();
    workFile.erase();
    if (userBreakPending()) endRun(kUserBreak);
    return kDiffFailed;
  }

  say("Erasing \"%s\" and \"%s\"\n", job.oldListName.c_str(), job.diffName.c_str());
  eraseWithRetries(job.oldListName, 0);
  eraseWithRetries(job.diffName, 0);
  if (!job.afterCommand.empty()) runExternalCommand(job.afterCommand, job.newListName, "");
  return kDiffApplied;
}

}  // namespace korvane
