// Compiles one Version7 definition: opens the data file and the entry
// collection (an EntryStore in memory mode, the temporary entry files in
// file mode), runs the nodelist reader over every list, builds the address
// index, the sysop index and the user list, moves a database built under
// temporary names into place and prints the statistics.
#include "index/compile_driver.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/build_profile.h"
#include "common/path.h"
#include "common/platform.h"
#include "common/stream.h"
#include "compile/binkd_nodes.h"
#include "compile/compile_context.h"
#include "compile/override_tables.h"
#include "index/dtp_output.h"
#include "index/entry_collection.h"
#include "index/index_files.h"
#include "index/list_compile.h"
#include "index/sysop_index.h"
#include "index/v7_index.h"
#include "index/work_directory.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {

namespace {

// An old file that goes is retried like a database a reader holds. False
// when it stays, with the platform's error; a user break stops the
// retries.
ResultWith<bool> eraseRetried(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    if (!platform().exists(path) || platform().erase(path)) return {true, {}};
    if (attempt == kDatabaseRetries) return {false, {}};
    if (!pauseBeforeRetry()) return {false, Result::failed(Failure::kUserBreak)};
  }
}

// Before the data file in place changes, the old indexes go, the address
// index first, each gone from the disk before the next step: a stop at any
// moment after that leaves a database without an index, which readers
// refuse, never an old index over new data. An index that cannot go ends
// the run (Failure::kIndexNotErased) while the old database is still whole.
Result eraseIndexes(const std::vector<std::string>& indexes) {
  for (const std::string& index : indexes) {
    const ResultWith<bool> erased = eraseRetried(index);
    if (!erased.ok()) return erased.result;
    if (!erased.value) return Result::failed(Failure::kIndexNotErased, index, platform().lastError());
    platform().syncDirectory(directoryPart(index));
  }
  return {};
}

// The old indexes of a database written in place. They go just before the
// first write or cut reaches one of its files (the data file, the DTP):
// until then the old database is whole, and a compilation that yields no
// system, or one aborted before anything reached a file, leaves the old
// indexes as they were. When one of them stays, the files refuse that
// write and every later one, and this keeps why (refusal()): the failure
// that ends the run, whatever the refused write then makes its writer
// report.
class OldIndexes {
 public:
  explicit OldIndexes(std::vector<std::string> names) : names_(std::move(names)) {}

  // True once the old indexes are gone, which the first change asks for.
  bool gone() {
    if (gone_ || asked_) return gone_;
    asked_ = true;
    refusal_ = eraseIndexes(names_);
    gone_ = refusal_.ok();
    return gone_;
  }
  // Why an old index stays (ok while none did).
  const Result& refusal() const { return refusal_; }

 private:
  const std::vector<std::string> names_;
  bool gone_ = false, asked_ = false;
  Result refusal_;
};

// A file of the database in place (the data file, the DTP), which changes
// only once the old indexes are gone.
class DatabaseFileInPlace : public File {
 public:
  DatabaseFileInPlace(std::unique_ptr<File> file, OldIndexes& indexes)
      : file_(std::move(file)), indexes_(indexes) {}

  // The file is to be erased, or to stay as it was: what is still buffered
  // for it is not written, and the old indexes stay if nothing has reached
  // a file.
  void abandon() { abandoned_ = true; }

  int64_t read(void* buffer, std::size_t n) override { return file_->read(buffer, n); }
  bool write(const void* data, std::size_t n) override {
    return abandoned_ || (indexes_.gone() && file_->write(data, n));
  }
  bool seek(int64_t offset) override { return file_->seek(offset); }
  bool seekFromEnd(int64_t offset) override { return file_->seekFromEnd(offset); }
  int64_t position() override { return file_->position(); }
  int64_t size() override { return file_->size(); }
  bool truncate(int64_t length) override {
    return abandoned_ || (indexes_.gone() && file_->truncate(length));
  }
  bool sync() override { return abandoned_ || file_->sync(); }
  bool close() override { return file_->close(); }
  uint32_t modificationTime() override { return file_->modificationTime(); }
  bool tryLockRange(int64_t offset, int64_t length, LockKind kind) override {
    return file_->tryLockRange(offset, length, kind);
  }
  void unlockRange(int64_t offset, int64_t length) override { file_->unlockRange(offset, length); }
  int error() const override { return file_->error(); }
  const std::string& path() const override { return file_->path(); }

 private:
  std::unique_ptr<File> file_;
  OldIndexes& indexes_;
  bool abandoned_ = false;
};

// The data file in place: the old one written over, or a new one made when
// there is none under its name. A link planted under the name is not
// written through: it gives way to a new data file.
std::unique_ptr<File> openInPlace(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool absent = false;
    std::unique_ptr<File> file = openOldInPlace(path, &absent);
    if (file || !absent) return file;
    if (platform().lastError() == ELOOP) return platform().open(path, Access::Write, Share::DenyAll);
    OpenOptions create;
    create.exclusiveCreate = true;
    file = platform().open(path, Access::Write, Share::DenyAll, create);
    if (file || platform().lastError() != EEXIST) return file;
  }
  return nullptr;
}

struct DataFile {
  std::unique_ptr<OutputStream> stream;
  int64_t oldLength = 0;  // in place: the length of the file being replaced
  DatabaseFileInPlace* inPlace = nullptr;  // in place: owned by the stream
};

// True while another run holds the data file in place: the run that has
// just moved its new data file there keeps it until its indexes have
// followed it.
bool heldByAnotherRun(const std::string& placed) {
  auto file = platform().open(placed, Access::Read, Share::DenyWrite);
  if (file) {
    file->close();
    return false;
  }
  return platform().lastError() == kSharingViolation;
}

// Under temporary names the data file is made afresh: a leftover of a
// stopped run, or a link planted under its name, is removed, never written
// through. A leftover that another run holds is a sharing violation, and
// waited for like a database a reader holds; so is a data file in place
// that another run has moved there and still holds, or this run's new
// files would take the names of that run's indexes before they are moved.
// In place, `indexes` are the old indexes that go before the data file
// changes. Failure::kErrorOpening when it cannot be had. The DTP is opened
// the same way.
ResultWith<DataFile> openDataFile(const std::string& path, DatabaseNames names,
                                  const std::string& placed, OldIndexes& indexes) {
  std::unique_ptr<File> file;
  DatabaseFileInPlace* inPlace = nullptr;
  bool held = false;  // the new file is made, but another run holds the placed one
  for (int attempt = 0;; ++attempt) {
    if (names == DatabaseNames::Temporary) {
      OpenOptions options;
      options.fresh = true;
      if (!file) file = platform().open(path, Access::Write, Share::DenyAll, options);
      held = file && heldByAnotherRun(placed);
      if (file && !held) break;
    } else {
      file = openInPlace(path);
      if (file) {
        auto wrapped = std::make_unique<DatabaseFileInPlace>(std::move(file), indexes);
        inPlace = wrapped.get();
        file = std::move(wrapped);
        break;
      }
    }
    if (attempt == kDatabaseRetries) break;
    if (!pauseBeforeRetry()) return {DataFile{}, Result::failed(Failure::kUserBreak)};
  }
  int error = platform().lastError();
  if (held) {
    file->close();
    file.reset();
    platform().erase(path);
    error = kSharingViolation;
  }
  ResultWith<DataFile> opened;
  if (!file) {
    opened.result = Result::failed(Failure::kErrorOpening, path, error);
    return opened;
  }
  DataFile& data = opened.value;
  if (names == DatabaseNames::InPlace) data.oldLength = std::max<int64_t>(file->size(), 0);
  data.inPlace = inPlace;
  data.stream = std::make_unique<OutputStream>(std::move(file), buildProfile().streamBuffer,
                                               LineEnds::AsWritten);
  return opened;
}

// The directory for file mode's temporary files: the run's work directory
// under tmpPath. When it cannot be made, the failure names the first file
// that would have gone there.
ResultWith<std::string> workDirectoryUnder(WorkDirectory& work, const std::string& tmpPath) {
  ResultWith<std::string> directory{work.under(tmpPath), {}};
  if (!directory.value.empty()) return directory;
  const int error = platform().lastError();
  const std::string first = tempFile(tmpPath, kAddressEntryFile);
  directory.result = error == ENOSPC ? Result::failed(Failure::kWorkDirectoryDiskFull, first, error)
                                     : Result::failed(Failure::kErrorOpening, first, error);
  return directory;
}

// Empties a data file in place that is already closed.
void cutToZero(const std::string& path) {
  if (auto file = platform().open(path, Access::Write, Share::DenyAll)) file->close();
}

// Why a write to the data file (or the DTP) failed: the old index that
// stayed when it refused the write (in place), or else the failure given.
Result dataFileFailure(const OldIndexes& indexes, Result otherwise) {
  if (!indexes.refusal().ok()) return indexes.refusal();
  return otherwise;
}

// Under killafter the data file stays open, with other access denied,
// until the new database is in its place or removed: a second run that
// compiles the same definition waits for it instead of rewriting the file
// this run is about to move.
Result flushDataFile(OutputStream& data) {
  if (data.flush()) return {};
  data.file().truncate(0);
  return Result::failed(Failure::kDataFileDiskFull);
}

// In place the file is cut to what this compilation wrote. An old index
// that stays (the refusal of `indexes`) leaves the file as it is, the old
// database whole.
Result closeDataFile(OutputStream& data, const std::string& path, DatabaseFileInPlace* inPlace,
                     const OldIndexes& indexes) {
  bool ok = data.flush();
  if (ok && inPlace) ok = data.file().truncate(static_cast<int64_t>(data.written()));
  if (!ok && inPlace && !indexes.refusal().ok()) return indexes.refusal();
  if (!ok) data.file().truncate(0);
  if (!data.close()) ok = false;
  if (ok) return {};
  // A data file under its temporary name goes at the end of the run.
  if (inPlace) cutToZero(path);
  return Result::failed(Failure::kDataFileDiskFull);
}

// The length of a file, 0 when it is missing or cannot be read.
int64_t lengthOf(const std::string& path) {
  auto file = platform().open(path, Access::Read, Share::DenyNone);
  if (!file) return 0;
  int64_t length = file->size();
  file->close();
  return std::max<int64_t>(length, 0);
}

// A file that is to replace an old one must be on the disk first; a flush
// that fails means its contents may never get there. The system's error
// of a failure is left in `error`.
bool reachesDisk(const std::string& path, int& error) {
  auto file = platform().open(path, Access::Read, Share::DenyNone);
  if (!file) {
    error = platform().lastError();
    return false;
  }
  bool synced = file->sync();
  if (!synced) error = file->error();
  if (!file->close()) {
    if (synced) error = file->error();
    return false;
  }
  return synced;
}

void cannotRename(const std::string& from, const std::string& to, int error) {
  sayFailure(Failure::kDatabaseNotPlaced, from.c_str(), to.c_str(), failureReason(error).c_str());
}

// One rename, over the old file where it is still there; the directory
// entry is flushed after it.
bool moveIntoPlace(const std::string& from, const std::string& to) {
  bool waitable = platform().exists(from);
  for (int attempt = 0;; ++attempt) {
    if (platform().rename(from, to)) {
      platform().syncDirectory(directoryPart(to));
      return true;
    }
    if (!waitable || attempt == kDatabaseRetries) break;
    platform().sleepSeconds(1);
  }
  cannotRename(from, to, platform().lastError());
  return false;
}

struct Move {
  std::string from, to;
};

// The old file goes before the new one may take its name; a file that
// cannot be erased keeps the new one from moving.
ResultWith<bool> eraseOld(const Move& move) {
  ResultWith<bool> erased = eraseRetried(move.to);
  if (erased.value || !erased.ok()) return erased;
  const int error = platform().lastError();
  say("Cannot erase \"%s\" (%s)\n", move.to.c_str(), failureReason(error).c_str());
  cannotRename(move.from, move.to, error);
  return erased;
}

// A reader opens an index and the data file one after the other, in
// either order. One that takes up to 100 ms between the two opens still
// gets files of one generation, or finds one missing, when the
// replacement waits this long after the old indexes went and again after
// the new data file took its name (half as long again, for a reader whose
// own wait runs over).
constexpr unsigned kReaderWaitMilliseconds = 150;

// A reader that looks up a system goes through the address index to the
// data file, and through the sysop index to the data file too; a Version 7+
// reader goes on from the data record to the DTP, by the offset the record
// holds. Whatever moment a stop of this run falls on, the files in place
// are the old database whole, the new one whole, or a database without an
// address index, which readers refuse to open; never an index over the
// data file of another generation, nor a data file whose links lead into
// the DTP of another:
//   1. every new file reaches the disk;
//   2. the old address index goes, then the old sysop index;
//   3. a wait: a reader that opened an old index before it went has
//      opened the old data file by now;
//   4. the data file takes its name;
//   5. a wait: a reader that opened the old data file has looked for an
//      index by now, and found none, and has opened the old DTP if it
//      went on to it;
//   6. the DTP takes its name. A reader gets to it from a data record:
//      one that meets the old DTP with the new data file has come without
//      an index, which it refuses, and one that meets the new DTP with the
//      old data file opened that more than a wait ago. A DTP that cannot
//      take its name keeps the indexes from following, as a data file
//      that cannot does;
//   7. the sysop index and the user list take their names;
//   8. the address index takes its name last.
// Each step is on the disk (its directory synced) before the next. There
// is nothing to wait for where there was no old file. The state file is
// written only after this, so a run stopped on the way leaves the lists
// new for the next run, which compiles again. Gives true when the new
// database is in place; a user break while an old index is waited for
// stops it.
ResultWith<bool> replaceDatabase(const CompileDef& def) {
  constexpr DatabaseNames kTemporary = DatabaseNames::Temporary;
  constexpr DatabaseNames kInPlace = DatabaseNames::InPlace;
  const Move data = {dataFileName(def.databasePath, kTemporary),
                     dataFileName(def.databasePath, kInPlace)};
  const Move address = {indexFileName(def.databasePath, kTemporary),
                        indexFileName(def.databasePath, kInPlace)};
  std::optional<Move> sysops, users, dtp;
  if (def.v7Plus) {
    dtp = Move{dtpFileName(def.databasePath, kTemporary), dtpFileName(def.databasePath, kInPlace)};
  }
  if (!def.sysopIndexPath.empty()) {
    sysops = Move{indexFileName(def.sysopIndexPath, kTemporary),
                  indexFileName(def.sysopIndexPath, kInPlace)};
  }
  // No user list is written when there is no sysop to list (memory mode);
  // the old one then stays.
  const std::string newUsers = userListFileName(def.userListPath, kTemporary);
  if (!def.userListPath.empty() && platform().exists(newUsers)) {
    users = Move{newUsers, def.userListPath};
  }

  std::vector<const Move*> moves = {&data, &address};
  if (dtp) moves.push_back(&*dtp);
  if (sysops) moves.push_back(&*sysops);
  if (users) moves.push_back(&*users);
  for (const Move* move : moves) {
    int error = 0;
    if (!reachesDisk(move->from, error)) {
      cannotRename(move->from, move->to, error);
      return {false, {}};
    }
  }

  std::vector<const Move*> indexes = {&address};
  if (sysops) indexes.push_back(&*sysops);
  bool oldIndexes = false;
  for (const Move* index : indexes) {
    oldIndexes = platform().exists(index->to) || oldIndexes;
    ResultWith<bool> erased = eraseOld(*index);
    if (!erased.value) return erased;
    platform().syncDirectory(directoryPart(index->to));
  }
  if (oldIndexes) platform().sleepMilliseconds(kReaderWaitMilliseconds);
  const bool oldData = platform().exists(data.to);
  if (!moveIntoPlace(data.from, data.to)) return {false, {}};
  if (oldData) platform().sleepMilliseconds(kReaderWaitMilliseconds);
  if (dtp && !moveIntoPlace(dtp->from, dtp->to)) return {false, {}};
  bool placed = true;
  if (sysops && !moveIntoPlace(sysops->from, sysops->to)) placed = false;
  if (users && !moveIntoPlace(users->from, users->to)) placed = false;
  if (!moveIntoPlace(address.from, address.to)) placed = false;
  return {placed, {}};
}

// The lists count as never maintained, so the next run compiles the
// definition again although nothing of it is new then: a compilation that
// was refused or did not reach its place never records its lists as done.
void compileAgain(CompileRun& run) {
  for (ListRun& list : run.lists) list.state.listTime = 0;
}

// The index files this compilation writes, under the names they are
// written as.
std::vector<std::string> indexFilesOf(const CompileDef& def, DatabaseNames names) {
  std::vector<std::string> files = {indexFileName(def.databasePath, names)};
  if (!def.sysopIndexPath.empty()) files.push_back(indexFileName(def.sysopIndexPath, names));
  return files;
}

void printStatistics(const CompileContext& c, const GlobalConfig& global) {
  using ul = unsigned long;
  consolePrint("\n");
  say("┌───────────────────────────────────┐\n");
  say("│Total Systems              = %6lu│\n", ul(c.nodes) + c.points + c.down + c.unknown);
  say("├───────────────────────────────────┤\n");
  say("│Zone Coordinators          = %6lu│\n", ul(c.zoneCoordinators));
  say("│Regional Coordinators      = %6lu│\n", ul(c.regionalCoordinators));
  say("│Network Coordinators       = %6lu│\n", ul(c.networkCoordinators));
  say("│Hub Coordinators           = %6lu│\n", ul(c.hubCoordinators));
  say("├───────────────────────────────────┤\n");
  say("│Total Nodes                = %6lu│\n", ul(c.nodes));
  say("│Total Points               = %6lu│\n", ul(c.points));
  say("│Total Down Systems         = %6lu│\n", ul(c.down));
  if (c.unknown != 0) say("│Total Unknown Systems      = %6lu│\n", ul(c.unknown));
  say("╞═══════════════════════════════════╡\n");
  if (c.excluded != 0) say("│Excluded Systems           = %6lu│\n", ul(c.excluded));
  say("│Total Compiled Systems     = %6lu│\n", ul(c.nodes) + c.points - c.excluded);
  say("├───────────────────────────────────┤\n");
  if (!global.noRedir) say("│ReDirected Systems         = %6lu│\n", ul(c.redirected));
  say("│Null Phone Systems         = %6lu│\n", ul(c.nullPhone));
  say("├───────────────────────────────────┤\n");
  say("│Address Index Entries      = %6lu│\n", ul(c.addressIndexEntries));
  if (c.sysopIndexEntries != 0) say("│SysOp   Index Entries      = %6lu│\n", ul(c.sysopIndexEntries));
  say("└───────────────────────────────────┘\n");
}

// A sort or an index step: a failure that leaves an index incomplete is
// told and recorded here, and the compilation goes on (false); one that
// ends the run is given back.
ResultWith<bool> checkIndexStep(Result status) {
  if (status.ok()) return {true, {}};
  if (status.endsTheRun()) return {false, std::move(status)};
  // The compilation goes on, but the run's exit state tells the batch file.
  tellFailure(status);
  return {false, {}};
}

// The files of this compilation that are not yet the database: the data
// file (and, once the index step starts under temporary names, the indexes
// and the user list beside it). The compilation tells it what becomes of
// them: keep() when they are the database (in place, or under their
// temporary names after a failed move), discard() when nothing of them is:
// then they go when it returns, while the data file, which keeps other runs
// of the same definition waiting, is still held, and the data file is
// closed after them. Told neither, the run ends on the way: they are left
// to the run-ending routine, which removes them once the run's last
// messages are out.
class NewFiles {
 public:
  explicit NewFiles(CompileRun& run) : run_(run) {}
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;
  ~NewFiles() {
    if (fate_ != Fate::kDiscarded) return;
    for (const std::string& name : names_) {
      if (platform().exists(name)) platform().erase(name);
    }
    release();
  }

  void add(const std::string& name) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
  }
  // The files are the database now; a second run may have the data file.
  void keep() {
    fate_ = Fate::kKept;
    release();
  }
  void discard() { fate_ = Fate::kDiscarded; }

  std::unique_ptr<OutputStream> data;

 private:
  enum class Fate { kLeftToTheRunEnd, kKept, kDiscarded };

  void release() {
    data.reset();
    run_.temporaryDatabase = false;
  }

  CompileRun& run_;
  std::vector<std::string> names_;
  Fate fate_ = Fate::kLeftToTheRunEnd;
};

// One compilation: open, collect, index, commit. Each step gives back the
// failure that ends the run; the compile driver tells it and ends the run.
class Compilation {
 public:
  Compilation(const Configuration& config, const CompileDef& def, CompileRun& run,
              WorkDirectory& work, const SortSettings& sort)
      : config_(config), def_(def), run_(run), work_(work), sort_(sort), global_(config.global),
        memoryMode_(config.global.memoryMode && !buildProfile().smallMemory),
        killAfter_(config.global.killAfter), names_(databaseNamesOf(config.global)),
        withSysops_(!def.sysopIndexPath.empty() || !def.userListPath.empty()),
        base_(def.databasePath), dataPath_(dataFileName(base_, names_)),
        dtpPath_(dtpFileName(base_, names_)),
        oldIndexes_(indexFilesOf(def, DatabaseNames::InPlace)), files_(run) {}

  Result run() {
    if (Result opened = open(); !opened.ok()) return opened;
    const ResultWith<bool> collected = collect();
    if (!collected.ok()) return collected.result;
    if (!collected.value) {
      files_.discard();
      return {};
    }
    const ResultWith<bool> complete = index();
    if (!complete.ok()) return complete.result;
    if (!complete.value && killAfter_) {
      // The previous database stays as it was; the incomplete new one goes.
      abandon();
      compileAgain(run_);
      files_.discard();
      return {};
    }
    return commit(complete.value);
  }

  bool exportNeeded() const { return exportNeeded_; }

 private:
  // The data file, the entry collection, and the first message.
  Result open() {
    tables_ = buildOverrideTables(def_.overrides);
    context_.compileTables = tables_.get();
    // Before any file of the database: a failure here leaves the database
    // as it was, also in place.
    if (Result opened = openBinkdNodes(); !opened.ok()) return opened;
    ResultWith<DataFile> opened = openDataFile(
        dataPath_, names_, dataFileName(base_, DatabaseNames::InPlace), oldIndexes_);
    if (!opened.ok()) return opened.result;
    files_.data = std::move(opened.value.stream);
    oldLength_ = opened.value.oldLength;
    inPlace_ = opened.value.inPlace;
    run_.temporaryDatabase = killAfter_;
    if (killAfter_) files_.add(dataPath_);
    context_.dataFile = files_.data.get();
    if (Result made = makeEntries(); !made.ok()) return made;
    entries_->connect(context_);
    if (Result opened = openDtp(); !opened.ok()) return opened;
    sayAndReport(report(), "\nCompiling to \"%s\"\n\n", base_.c_str());
    return {};
  }

  // V7Plus: the DTP beside the data file, made and replaced as the data
  // file is; file mode's chain records go to the work directory.
  Result openDtp() {
    if (!def_.v7Plus) return {};
    ResultWith<DataFile> opened =
        openDataFile(dtpPath_, names_, dtpFileName(base_, DatabaseNames::InPlace), oldIndexes_);
    if (!opened.ok()) return opened.result;
    dtpFile_ = std::move(opened.value);
    if (killAfter_) files_.add(dtpPath_);
    dtp_ = std::make_unique<DtpOutput>(*dtpFile_.stream,
                                       memoryMode_ ? "" : workDirectory_ + kDtpChainFile);
    if (Result started = dtp_->start(); !started.ok()) return started;
    context_.lines = dtp_.get();
    return {};
  }

  // BinkdNodes: the node lines go to a temporary file beside FILE while the
  // lists are read.
  Result openBinkdNodes() {
    if (def_.binkdNodesPath.empty()) return {};
    binkd_ = std::make_unique<BinkdNodesWriter>(def_.binkdNodesPath, def_.binkdDomain);
    const BinkdNodesStatus opened = binkd_->open();
    if (!opened.ok()) return Result::failed(Failure::kCannotOpen, opened.path, opened.systemError);
    context_.binkdNodes = binkd_.get();
    return {};
  }

  // The only place where memory mode and file mode part.
  Result makeEntries() {
    if (memoryMode_) {
      entries_ = makeMemoryEntries();
      return {};
    }
    // File mode's temporary files go to the run's own directory.
    const ResultWith<std::string> directory = workDirectoryUnder(work_, global_.tmpPath);
    if (!directory.ok()) return directory.result;
    workDirectory_ = directory.value;
    Result status;
    entries_ = makeFileEntries(directory.value, withSysops_, sort_, status);
    return status;
  }

  // Runs the reader over every list and closes the data file (under
  // killafter it stays held, flushed). False when the compilation ends
  // here, without indexes.
  ResultWith<bool> collect() {
    const ResultWith<bool> read = readLists();
    if (!read.ok()) return {false, dataFileFailure(oldIndexes_, read.result)};
    const bool aborted = !read.value;
    context_.compileTables = nullptr;
    freeOverrideTables(tables_);
    // Blanks over the last address shown; the line ends wherever it goes.
    showProgress("%15s", "");
    consolePrint("\n");

    const uint64_t systems = entries_->size();
    if (aborted) {
      entries_.reset();
    } else if (Result finished = finishEntries(); !finished.ok()) {
      return {false, finished};
    }
    context_.dataFile = nullptr;
    context_.entries = nullptr;
    context_.lines = nullptr;
    context_.binkdNodes = nullptr;

    if (!aborted && systems == 0 && oldDatabaseHasSystems()) {
      // The failure that led here (a list refused or forced with -r) keeps
      // its own errorlevel.
      sayFailure(Failure::kDatabaseKept, base_.c_str());
      compileAgain(run_);
      // The old DTP stays as it was, with the rest of the old database.
      if (Result closed = closeDtp(DtpLines::Abandoned); !closed.ok()) return {false, closed};
      return {false, {}};
    }

    if (killAfter_ && !aborted) {
      if (Result flushed = flushDataFile(*files_.data); !flushed.ok()) {
        return {false, dataFileFailure(oldIndexes_, flushed)};
      }
    } else {
      if (aborted && inPlace_) inPlace_->abandon();
      Result closed =
          closeDataFile(*files_.data, dataPath_, killAfter_ ? nullptr : inPlace_, oldIndexes_);
      if (!closed.ok()) return {false, closed};
      files_.data.reset();
      inPlace_ = nullptr;
    }
    if (Result closed = closeDtp(aborted ? DtpLines::Abandoned : DtpLines::Complete); !closed.ok()) return {false, closed};
    if (aborted) {
      files_.add(dataPath_);
      if (def_.v7Plus) files_.add(dtpPath_);
      abandon();
      compileAgain(run_);
      return {false, {}};
    }
    return {true, {}};
  }

  // The first pass of the DTP ends where the data file is closed, with the
  // same cut on a full disk; not kept, nothing more of it reaches the disk.
  // Whether the DTP's lines are those of a finished compilation, whose
  // links are still to be written, or of one that gave up.
  enum class DtpLines { Complete, Abandoned };

  Result closeDtp(DtpLines lines) {
    if (!dtp_) return {};
    const bool keep = lines == DtpLines::Complete;
    if (!keep && dtpFile_.inPlace) dtpFile_.inPlace->abandon();
    Result chains = keep ? dtp_->finishInput() : Result{};
    DatabaseFileInPlace* inPlace = killAfter_ ? nullptr : dtpFile_.inPlace;
    Result closed = closeDataFile(*dtpFile_.stream, dtpPath_, inPlace, oldIndexes_);
    dtpFile_ = {};
    if (!closed.ok()) return dataFileFailure(oldIndexes_, std::move(closed));
    if (!keep) dtp_.reset();
    return chains;
  }

  // False when a list failed its check: the remaining lists are not read.
  ResultWith<bool> readLists() {
    for (std::size_t i = 0; i < def_.lists.size(); ++i) {
      ResultWith<bool> compiled =
          compileList(config_, *def_.lists[i], run_.lists[i], context_, def_, exportNeeded_);
      if (!compiled.ok() || !compiled.value) return compiled;
    }
    return {true, {}};
  }

  // Entries that never reached their file would make an index that
  // silently lacks systems: treated like a failed write while reading the
  // lists.
  Result finishEntries() {
    Result status = entries_->finishInput();
    if (status.ok()) return {};
    files_.data->flush();
    files_.data->file().truncate(0);
    return dataFileFailure(oldIndexes_, std::move(status));
  }

  // Lists that yield no system at all (a file of junk taken for a list)
  // must not wipe out a database that has systems. In place nothing has
  // been written over the old data file yet.
  bool oldDatabaseHasSystems() const {
    return killAfter_ ? lengthOf(dataFileName(base_, DatabaseNames::InPlace)) > 0
                      : oldLength_ > 0;
  }

  // The address index, then the sysop index and the user list. False when
  // an index could not be completed.
  ResultWith<bool> index() {
    // An index file or a user list left by an earlier run must not pass for
    // this run's.
    std::vector<std::string> leftovers = indexFilesOf(def_, names_);
    if (killAfter_ && !def_.userListPath.empty()) {
      leftovers.push_back(userListFileName(def_.userListPath, DatabaseNames::Temporary));
    }
    for (const std::string& name : leftovers) {
      if (platform().exists(name)) platform().erase(name);
    }
    if (killAfter_) {
      for (const std::string& name : temporaryDatabaseFiles(def_)) files_.add(name);
    }

    say("Nodelist Input Completed.\n\n");
    // The DTP is whole before any new index is: a reader that finds the
    // new address index in place (written in place, it is the last file to
    // be whole) finds every link of the new data file leading into it.
    if (dtp_) {
      ResultWith<bool> linked = checkIndexStep(dtp_->writeLinks(dtpPath_, workDirectory_, sort_));
      dtp_.reset();
      if (!linked.ok() || !linked.value) return linked;
    }
    consolePrint("Sorting Address Data\n");
    ResultWith<bool> complete =
        checkIndexStep(buildAddressIndex(*entries_, indexFileName(base_, names_),
                                         global_.v7BugFix, context_.addressIndexEntries));
    if (!complete.ok() || !withSysops_) return complete;
    ResultWith<bool> sysops =
        checkIndexStep(buildSysopIndex(*entries_, def_, global_, context_.sysopIndexEntries));
    if (!sysops.ok()) return sysops;
    return {sysops.value && complete.value, {}};
  }

  // Nothing of this compilation becomes the database: the new files go when
  // it returns (files_).
  void abandon() const { say("Processing of \"%s\" aborted\n\n", base_.c_str()); }

  // A database that did not reach its place is compiled again by the next
  // run.
  Result commit(bool complete) {
    bool placed = complete;
    if (complete && killAfter_) {
      const ResultWith<bool> replaced = replaceDatabase(def_);
      if (!replaced.ok()) return replaced.result;
      placed = replaced.value;
    }
    if (!placed) compileAgain(run_);
    files_.keep();
    if (!global_.noreport) printStatistics(context_, global_);
    if (Result finished = finishBinkdNodes(); !finished.ok()) return finished;
    sayAndReport(report(), "\nCompilation of \"%s\" Completed.\n\n", base_.c_str());
    return {};
  }

  // The node lines take FILE's place, whatever became of the database:
  // they are the list's, not the database's.
  Result finishBinkdNodes() {
    if (!binkd_) return {};
    const BinkdNodesStatus finished = binkd_->finish();
    switch (finished.error) {
      case BinkdNodesError::kNone: break;
      case BinkdNodesError::kCannotOpen:
        return Result::failed(Failure::kCannotOpen, finished.path, finished.systemError);
      case BinkdNodesError::kDiskFull:
        return Result::failed(Failure::kDiskFullWriting, finished.path, finished.systemError);
      case BinkdNodesError::kCannotRename:
        sayFailure(Failure::kDatabaseNotPlaced, finished.path.c_str(), def_.binkdNodesPath.c_str(),
                   failureReason(finished.systemError).c_str());
        return {};
    }
    const BinkdNodeCounts& n = binkd_->counts();
    using ul = unsigned long;
    say("%lu binkd nodes in \"%s\", left out: %lu without a host, %lu with a bad host\n",
        ul(n.written), def_.binkdNodesPath.c_str(), ul(n.noHost), ul(n.badHosts));
    return {};
  }

  const Configuration& config_;
  const CompileDef& def_;
  CompileRun& run_;
  WorkDirectory& work_;
  const SortSettings& sort_;
  const GlobalConfig& global_;
  const bool memoryMode_;
  const bool killAfter_;
  const DatabaseNames names_;
  const bool withSysops_;
  const std::string& base_;
  const std::string dataPath_;
  const std::string dtpPath_;
  std::string workDirectory_;  // file mode's
  OldIndexes oldIndexes_;      // in place: the files below change only once they are gone
  CompileContext context_;
  std::unique_ptr<OverrideTables> tables_;
  int64_t oldLength_ = 0;
  DatabaseFileInPlace* inPlace_ = nullptr;  // owned by files_.data
  bool exportNeeded_ = false;
  NewFiles files_;
  std::unique_ptr<EntryCollection> entries_;
  DataFile dtpFile_;                 // V7Plus, until its first pass is complete
  std::unique_ptr<DtpOutput> dtp_;   // V7Plus, until its links are written
  std::unique_ptr<BinkdNodesWriter> binkd_;
};

}  // namespace

CompileOutcome compileDatabase(const Configuration& config, const CompileDef& def, CompileRun& run,
                               WorkDirectory& work, const SortSettings& sort) {
  Compilation compilation(config, def, run, work, sort);
  const Result compiled = compilation.run();
  // The compile driver ends the run here, the one place of a compilation
  // that does, with a failure that a step of it gave back.
  if (!compiled.ok()) {
    tellFailure(compiled);
    endRun(errorlevelOf(compiled.failure));
  }
  return {.exportNeededBeforeKill = compilation.exportNeeded()};
}

}  // namespace korvane
