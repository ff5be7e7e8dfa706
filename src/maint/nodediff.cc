// Applying one nodediff: the driver around the computation of
// nodediff_core.h. It names and opens the files, runs BeforeEdit and
// AfterEdit, shows and reports the messages, records the errorlevels and
// commits the new list.
//
// The new list is written under a temporary name beside the old one and
// renamed to its generation name only when it is complete, checked and on
// the disk, so that an interrupted run (power cut, kill) can never leave a
// partial list that would count as the newest generation and cost the
// current one.
#include "maint/nodediff.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "common/path.h"
#include "common/platform.h"
#include "common/stream.h"
#include "maint/external_command.h"
#include "maint/generations.h"
#include "maint/list_proof.h"
#include "maint/nodediff_core.h"
#include "maint/retention.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

constexpr std::size_t kFileBuffer = 16384;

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

// The new list under its work name until it is renamed into place: unless
// it is told that the list took its name, it erases the work file when it
// goes, also when the application stops on the way.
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
// dropped, and no control character that could start a line of its own
// there.
std::string shownLine(std::string_view line) {
  std::string text(line.substr(0, 200));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return shownText(text);
}

// A spurious line is reported with its own line end, the CR LF of a
// nodediff line, which ends the reported line; a line without one (ended
// by a line feed alone, or the first part of a longer line) is ended as
// every message ends its lines.
void reportSpuriousLine(std::string_view line) {
  const std::string shown = shownLine(line);
  const bool crLf = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n";
  if (crLf) {
    sayWarningAndReport(report(), "Spurious line: %s%s", shown.c_str(), "\r\n");
  } else {
    sayWarningAndReport(report(), "Spurious line: %s\n", shown.c_str());
  }
}

// What a new list that cannot be made, or cannot take its name, records:
// the disk is full, or something else stands in the way (a directory
// under its name, a directory the run may not write).
FailureFor<const char*, const char*> newListFailure(int error) {
  if (error == ENOSPC || error == EDQUOT) return Failure::kNewListDiskFull;
  return Failure::kNewListNotMade;
}

// A file that cannot be opened leaves the system's reason in `error`.
std::unique_ptr<InputStream> openForReading(const std::string& name, int& error) {
  auto file = platform().open(name, Access::Read, Share::DenyWrite);
  if (!file) {
    error = platform().lastError();
    return nullptr;
  }
  return std::make_unique<InputStream>(std::move(file), kFileBuffer);
}

// The three files of one application: opened when the computation asks
// for them, closed, committed or discarded by the driver.
class DiffFiles : public DiffIo {
 public:
  explicit DiffFiles(const DiffJob& job) : job_(job), work_(workName(job.newListName)) {}

  InputStream* openOldList() override {
    oldList_ = openForReading(job_.oldListName, openError_);
    return oldList_.get();
  }
  InputStream* openDiff() override {
    diff_ = openForReading(job_.diffName, openError_);
    return diff_.get();
  }
  OutputStream* createNewList() override;
  bool breakRequested() override { return userBreakPending(); }
  void spuriousLine(std::string_view line) override { reportSpuriousLine(line); }

  bool newListCreated() const { return newList_ != nullptr; }
  // Why the last file that could not be opened or created could not.
  int openError() const { return openError_; }
  uint32_t closeInputs();
  int commit(uint32_t diffTime, bool& closeFailed);
  void discard();

 private:
  const DiffJob& job_;
  const std::string work_;
  std::unique_ptr<InputStream> oldList_;
  std::unique_ptr<InputStream> diff_;
  std::unique_ptr<OutputStream> newList_;
  std::optional<WorkFile> workFile_;
  int openError_ = 0;
};

OutputStream* DiffFiles::createNewList() {
  // Whatever stands under the work name (a leftover, or a link that an
  // archive planted there) is cleared, never written through.
  OpenOptions fresh;
  fresh.fresh = true;
  auto file = platform().open(work_, Access::Write, Share::DenyAll, fresh);
  if (!file) {
    openError_ = platform().lastError();
    return nullptr;
  }
  newList_ = std::make_unique<OutputStream>(std::move(file), kFileBuffer, LineEnds::AsWritten);
  workFile_.emplace(work_);
  return newList_.get();
}

// Closes the old list and the nodediff; returns the nodediff's time.
uint32_t DiffFiles::closeInputs() {
  oldList_->close();
  uint32_t time = diff_->file().modificationTime();
  diff_->close();
  return time;
}

// The new list is on the disk before it gets its name, and the name
// before the old list is erased: a power cut leaves a whole generation.
int DiffFiles::commit(uint32_t diffTime, bool& closeFailed) {
  if (!newList_->flush() || !newList_->file().sync() || !newList_->close()) {
    closeFailed = true;
    recordFailure(Failure::kDiffWriteError);
    return kDiffFailed;
  }
  if (!platform().rename(work_, job_.newListName)) {
    const int error = platform().lastError();
    sayFailure(newListFailure(error), job_.newListName.c_str(), failureReason(error).c_str());
    return kDiffFailed;
  }
  workFile_->renamed();
  platform().syncDirectory(directoryPart(job_.newListName));
  if (!setFileTime(job_.newListName, diffTime)) {
    sayFailure(Failure::kNewListTimeNotSet, job_.newListName.c_str());
  }
  return kDiffApplied;
}

void DiffFiles::discard() {
  say("Erasing \"%s\"\n", job_.newListName.c_str());
  newList_->file().truncate(0);
  newList_->close();
  workFile_->erase();
}

// The message of a nodediff that does not fit the list; false for any
// other refusal. The list then stays as it is until a list or a nodediff
// that fits arrives: a failure the exit status tells.
bool reportMisfit(const DiffJob& job, const DiffResult& r) {
  switch (r.outcome) {
    case DiffOutcome::kOldListWithoutCrc:
      sayFailure(Failure::kOldListWithoutCrc);
      return true;
    case DiffOutcome::kNotANodediff:
      sayFailure(Failure::kNotANodediff);
      return true;
    case DiffOutcome::kOtherDay:
      sayFailure(Failure::kDiffForOtherDay, job.diffDay, r.requiredDay, job.oldDay);
      return true;
    case DiffOutcome::kOtherCrc:
      sayFailure(Failure::kDiffForOtherCrc, job.diffDay, r.requiredDay, r.requiredCrc, r.oldCrc);
      return true;
    case DiffOutcome::kDatedLikeItsList:
      sayFailure(Failure::kDiffDatedLikeItsList, job.diffDay);
      return true;
    default:
      return false;
  }
}

// The message of a nodediff refused before its new list was written: one
// that does not fit, or a file that cannot be had. A list or nodediff that
// cannot be read records the read error, a new list that cannot be made
// the write error when the disk is full; the run goes on with the list it
// has.
int reportRefusal(const DiffJob& job, const DiffResult& r, int openError) {
  if (reportMisfit(job, r)) return kDiffDoesNotFit;
  const std::string reason = failureReason(openError);
  switch (r.outcome) {
    case DiffOutcome::kOldListMissing:
      sayFailure(Failure::kDiffInputCannotOpen, job.oldListName.c_str(), reason.c_str());
      break;
    case DiffOutcome::kOldListUnreadable:
      sayFailure(Failure::kOldListUnreadable);
      break;
    case DiffOutcome::kDiffMissing:
      sayFailure(Failure::kDiffInputCannotOpen, job.diffName.c_str(), reason.c_str());
      break;
    case DiffOutcome::kDiffUnreadable:
      sayFailure(Failure::kDiffUnreadable);
      break;
    default:  // the new list cannot be created
      sayFailure(newListFailure(openError), job.newListName.c_str(), reason.c_str());
      break;
  }
  return kDiffFailed;
}

// The message and errorlevel of the commands' outcome; kDiffApplied (also
// after a CRC mismatch under -r) or kDiffFailed.
int reportOutcome(const DiffResult& r) {
  switch (r.outcome) {
    case DiffOutcome::kNoNewCrc:
      // The new list cannot prove itself: refused as one whose CRC fails,
      // and not even -r takes it.
      sayFailure(Failure::kDiffNewCrcMissing);
      return kDiffFailed;
    case DiffOutcome::kReadError:
      sayFailure(Failure::kDiffReadError);
      return kDiffFailed;
    case DiffOutcome::kWriteError:  // "Disk Full" follows
      recordFailure(Failure::kDiffWriteError);
      return kDiffFailed;
    case DiffOutcome::kUserBreak:  // the run ends once the files are closed
      return kDiffFailed;
    case DiffOutcome::kCrcMismatch:
      sayFailure(Failure::kDiffCrcError, r.actualCrc, r.declaredCrc);
      return runState().options.continueOnCrcError ? kDiffApplied : kDiffFailed;
    default:
      return kDiffApplied;
  }
}

// A new list whose CRC matches the nodediff's header still has to prove
// itself as a newer list arriving on its own would (list_proof.h) before it
// takes the old one's place: a nodediff that fits the current list can be
// made by anyone who has that list.
bool provesItself(const DiffJob& job, const DiffResult& r) {
  const bool crcTold = r.outcome == DiffOutcome::kCrcMismatch;  // and -r took the list
  return mayTakeDiffResult(r.proof, "\"" + job.newListName + "\"", job.oldListName,
                           r.oldListHasHeader, crcTold);
}

}  // namespace

ResultWith<int> applyNodediff(DiffJob& job) {
  job.oldListName = withDay(job.listPattern, job.oldDay);
  job.diffName = withDay(job.diffPattern, job.diffDay);
  job.newListName = withDay(job.listPattern, job.diffDay);
  if (!job.beforeCommand.empty()) {
    const Result before = runHook(job.beforeCommand, platform().nameOnDisk(job.oldListName),
                                  platform().nameOnDisk(job.diffName));
    if (!before.ok()) return {kDiffFailed, before};
  }
  sayAndReport(report(), "Applying \"%s\" to \"%s\"\n", job.diffName.c_str(),
               job.oldListName.c_str());

  DiffFiles files(job);
  const DiffResult r =
      applyDiff(files, job.oldDay, equalsIgnoreCase(job.newListName, job.oldListName));
  if (!files.newListCreated()) return {reportRefusal(job, r, files.openError()), {}};
  int result = reportOutcome(r);
  if (result == kDiffApplied && !provesItself(job, r)) result = kDiffFailed;
  const uint32_t diffTime = files.closeInputs();
  bool closeFailed = false;
  if (result == kDiffApplied) result = files.commit(diffTime, closeFailed);
  if (r.writeFailed || closeFailed) sayAndReport(report(), "Disk Full\n");
  if (result != kDiffApplied) {
    files.discard();
    if (userBreakPending()) return {kDiffFailed, Result::failed(Failure::kUserBreak)};
    return {kDiffFailed, {}};
  }

  say("Erasing \"%s\" and \"%s\"\n", job.oldListName.c_str(), job.diffName.c_str());
  Result erased = eraseWithRetries(job.oldListName, 0);
  if (erased.ok()) erased = eraseWithRetries(job.diffName, 0);
  if (!erased.ok()) return {kDiffApplied, erased};
  return {kDiffApplied, runHook(job.afterCommand, job.newListName, "")};
}

}  // namespace korvane
