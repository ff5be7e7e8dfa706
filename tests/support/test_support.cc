/*
 * Gives tests their files, clock, console capture and injected faults on top of one base platform,
 * in memory or POSIX, chosen at link time through kBasePlatform. The file helpers go straight to
 * the base platform, so they neither meet a test's faults nor move its counters. The program's
 * code runs on a wrapper with a pinned clock, installed during static initialization, and a
 * FaultPlatform wraps that one in turn. What a FaultPlatform opens comes back as a FaultFile or
 * FaultDirectory, which asks the platform whether a counted operation is to fail and therefore
 * needs it alive at that moment.
 */
#include "support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utime.h>
#include <algorithm>

#include "common/path.h"
#include "run/output.h"

namespace korvane::test {

namespace fs = std::filesystem;

namespace {

// Where ScratchDir makes its directories.
std::string temporaryDirectory() {
  if (memoryPlatform()) return "/tmp";
  return fs::temp_directory_path().string();
}

std::string fixtureRoot() { return fs::path(KORVANE_FIXTURES).lexically_normal().string(); }

// The entry's directory opened, and its name there.
std::unique_ptr<Directory> openParent(const std::string& path, std::string& name) {
  const std::string dir = directoryPart(path);
  name = fileNamePart(path);
  // A bare name has an empty directory part and is looked up in the current directory. The result
  // is null when the directory cannot be opened, though name is set even then.
  return basePlatform().openDirectory(dir.empty() ? "." : dir);
}

// False when the file cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& content) {
  content.clear();
  Platform& p = basePlatform();
  // The platform would take another spelling of a missing name.
  if (p.nameOnDisk(path) != normalizeSeparators(path)) return false;
  std::unique_ptr<File> file = p.open(path, Access::Read, Share::DenyNone);
  if (!file) return false;
  char buffer[65536];
  int64_t n;
  while ((n = file->read(buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(n));
  // Reading stops at 0 for the end of the file or below 0 for an error. After an error, content
  // still holds what was read before it.
  return n == 0;
}

}  // namespace

ScratchDir::ScratchDir() {
  parent_ = basePlatform().openDirectory(temporaryDirectory());
  // The platform completes the name from the prefix, so the path is known only from the directory
  // it returns.
  std::unique_ptr<Directory> made = parent_ ? parent_->makePrivateDirectory("korvane-test-") : nullptr;
  // Throwing stops a test that has nowhere to work. It also means that no object exists without
  // parent_, which the destructor uses unchecked.
  if (!made) throw std::runtime_error("cannot make a scratch directory");
  path_ = made->path();
}

ScratchDir::~ScratchDir() {
  if (!parent_->removeTree(fileNamePart(path_))) {
    // Reported as a test failure, since a destructor must not throw.
    ADD_FAILURE() << "cannot remove " << path_ << ": " << failureReason(parent_->lastError());
  }
}

std::string ScratchDir::file(const std::string& name) const { return path_ + "/" + name; }

void ScratchDir::write(const std::string& name, const std::string& content) const {
  const std::string path = file(name);
  // Lets name contain subdirectories: "a/b.txt" makes a first.
  makeDirectories(directoryPart(path));
  writeFile(path, content);
}

std::string ScratchDir::read(const std::string& name) const { return readFile(file(name)); }

bool ScratchDir::exists(const std::string& name) const { return pathExists(file(name)); }

std::vector<std::string> ScratchDir::list(const std::string& subdir) const {
  std::vector<std::string> names;
  const std::string dir = subdir.empty() ? path_ : file(subdir);
  std::unique_ptr<Directory> d = basePlatform().openDirectory(dir);
  if (!d) {
    ADD_FAILURE() << "cannot list " << dir;
    return names;
  }
  for (const DirItem& item : d->list()) {
    // Directories, FIFOs and links that lead nowhere are left out of the names.
    const bool linkToFile =
        item.kind == EntryKind::SymbolicLink && basePlatform().exists(d->pathOf(item.name));
    if (item.kind == EntryKind::Regular || linkToFile) names.push_back(item.name);
  }
  // Sorted because the order in which a directory lists its entries is not one to compare against.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ScratchDir::copyFixture(const std::string& fixture, const std::string& name) const {
  // Read from the real disk even when the tests run in memory; write() then puts the copy on the
  // base platform.
  std::ifstream in(fixturePath(fixture), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A stream that did not open has its fail bit set without the end-of-file bit. The test is
  // marked failed, and the content written is then empty.
  if (!in && !in.eof()) ADD_FAILURE() << "cannot read fixture " << fixture;
  write(name, content);
  return file(name);
}

bool pathExists(const std::string& path) {
  Platform& p = basePlatform();
  // Asked first because a path such as "/" has no name part to examine in a parent directory.
  if (p.isDirectory(path)) return true;
  std::string name;
  std::unique_ptr<Directory> dir = openParent(path, name);
  std::optional<DirItem> item = dir && !name.empty() ? dir->examine(name) : std::nullopt;
  if (!item) return false;
  // A link counts when what it points at is there.
  return item->kind != EntryKind::SymbolicLink || p.exists(path);
}

void makeDirectories(const std::string& path) {
  const std::string p = normalizeSeparators(path);
  // The search starts at 1 so that a leading slash is not taken for an empty first part. "/a/b"
  // gives "/a", then the whole path when no slash is left; an empty path makes nothing.
  for (std::size_t at = p.find('/', 1); ; at = p.find('/', at + 1)) {
    const std::string upTo = p.substr(0, at);
    if (!upTo.empty() && !basePlatform().isDirectory(upTo) && !basePlatform().makeDirectory(upTo)) {
      ADD_FAILURE() << "cannot make the directory " << upTo << ": "
                    << failureReason(basePlatform().lastError());
      return;
    }
    if (at == std::string::npos) return;
  }
}

namespace {

// The real file (or directory, with everything in it) under the same name
// on the memory platform, its modification time too; once.
void copyIntoMemory(const std::string& real, MemoryPlatform& memory) {
  // The memory platform lives as long as the test program, so a later request for the same name
  // finds the first copy and leaves it alone, with whatever changes a test made to it.
  if (pathExists(real)) return;
  std::error_code ec;
  if (fs::is_directory(real, ec)) {
    makeDirectories(real);
    for (const auto& entry : fs::directory_iterator(real, ec)) copyIntoMemory(entry.path().string(), memory);
    return;
  }
  std::ifstream in(real, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  makeDirectories(directoryPart(real));
  writeFile(real, content);
  struct stat st;
  // Set after the content is written, so that the write cannot replace the time. An odd second is
  // not kept as it is in memory.
  if (::stat(real.c_str(), &st) == 0) memory.setFileTime(real, static_cast<uint32_t>(st.st_mtime));
}

}  // namespace

bool removeEntry(const std::string& path) {
  std::string name;
  std::unique_ptr<Directory> dir = openParent(path, name);
  // Also false when the parent directory cannot be opened.
  return dir && dir->erase(name);
}

bool removeDirectoryTree(const std::string& path) {
  std::string name;
  std::unique_ptr<Directory> dir = openParent(path, name);
  return dir && dir->removeTree(name);
}

bool resizeFile(const std::string& path, uint64_t size) {
  std::unique_ptr<File> file = basePlatform().open(path, Access::ReadWrite, Share::DenyNone);
  return file && file->truncate(static_cast<int64_t>(size)) && file->close();
}

bool renameEntry(const std::string& from, const std::string& to) {
  return basePlatform().rename(from, to);
}

// Lists entries of every kind, unlike ScratchDir::list, and gives an empty list without a test
// failure when the directory cannot be opened.
std::vector<std::string> entryNames(const std::string& directory) {
  std::vector<std::string> names;
  if (std::unique_ptr<Directory> dir = basePlatform().openDirectory(directory)) {
    for (const DirItem& item : dir->list()) names.push_back(item.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

uint32_t fileMode(const std::string& path) {
  std::unique_ptr<File> file = basePlatform().open(path, Access::Read, Share::DenyNone);
  // 0 stands for a file that cannot be opened as well as for one without permission bits.
  return file ? file->permissions() : 0;
}

std::string missingRealFixtures() {
  std::error_code ec;
  // An empty text means the fixtures are there; otherwise the text says where they were expected.
  if (fs::is_directory(fixtureRoot(), ec)) return "";
  return "real fixtures not found at " + fixtureRoot();
}

bool realFixturesRequired() {
  const char* value = std::getenv("KORVANE_REQUIRE_FIXTURES");
  // Just the value "1" counts; "yes" or an empty value leaves the fixtures optional.
  return value != nullptr && std::string(value) == "1";
}

std::string fixturePath(const std::string& relative) {
  std::string path = fixtureRoot() + "/" + relative;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    // Tells a single missing file from a missing fixture directory, since the second calls for the
    // skip macro in the test and not for another name.
    std::string missing = missingRealFixtures();
    if (missing.empty()) {
      ADD_FAILURE() << "fixture " << path << " not found";
    } else {
      ADD_FAILURE() << missing << " (reading " << relative
                    << "): a test that reads them starts with NEEDS_REAL_FIXTURES();";
    }
  } else if (MemoryPlatform* memory = memoryPlatform()) {
    copyIntoMemory(path, *memory);
  }
  // The path is the same on both platforms, because the memory copy keeps the real name. It is
  // returned after a failure too, so the caller goes on with a path that leads nowhere.
  return path;
}

std::string sourcePath(const std::string& relative) {
  const std::string path = std::string(KORVANE_SOURCE_DIR) + "/" + relative;
  // Copied on request, since the memory platform does not see the real source tree.
  if (MemoryPlatform* memory = memoryPlatform()) copyIntoMemory(path, *memory);
  return path;
}

std::string readFile(const std::string& path) {
  std::string content;
  if (!readWholeFile(path, content)) {
    // The test goes on after this with whatever could be read, possibly nothing.
    ADD_FAILURE() << "cannot read " << path << (pathExists(path) ? "" : ": no such file");
  }
  return content;
}

std::string privateNamesMasked(std::string text) {
  const std::string prefix = ".krvn";
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const std::size_t from = at + prefix.size();
    std::size_t end = from;
    while (end < text.size() && end - from < 6 && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    // Six letters or digits after the prefix become one star: ".krvnAb12Cd" turns into ".krvn*",
    // while ".krvnAb1" stays as it is. Characters after the sixth are kept.
    if (end - from == 6) text.replace(from, 6, "*");
  }
  return text;
}

std::string readFileOrEmpty(const std::string& path) {
  std::string content;
  // Cleared because a read that fails halfway leaves the first part in content.
  if (!readWholeFile(path, content)) content.clear();
  return content;
}

void writeFile(const std::string& path, const std::string& content) {
  Platform& p = basePlatform();
  std::unique_ptr<File> file = p.open(path, Access::Write, Share::DenyNone);
  // The result of close counts as well, as some write errors show up only there.
  if (!file || !file->write(content.data(), content.size()) || !file->close()) {
    ADD_FAILURE() << "cannot write " << path << ": "
                  << failureReason(file ? file->error() : p.lastError());
  }
}

// Exactly the time given on POSIX (an odd second too); the memory platform
// keeps even seconds only, as every file time the program sets.
void setMTime(const std::string& path, uint32_t time) {
  if (MemoryPlatform* memory = memoryPlatform()) {
    memory->setFileTime(path, time);
    return;
  }
  struct utimbuf times{static_cast<time_t>(time), static_cast<time_t>(time)};
  ::utime(path.c_str(), &times);
}

bool plantSymbolicLink(const std::string& target, const std::string& path, Owner owner,
                       Platform& on) {
  // The platform's actual type decides. A wrapper is not a MemoryPlatform, even with one inside,
  // so it would lead to the real file system; pass the base platform itself.
  if (auto* memory = dynamic_cast<MemoryPlatform*>(&on)) {
    return memory->makeSymbolicLink(target, path, owner);
  }
  return ::symlink(target.c_str(), path.c_str()) == 0 &&
         (owner == Owner::Program || changeOwner(path, owner, on));
}

bool plantHardLink(const std::string& existing, const std::string& path, Platform& on) {
  if (auto* memory = dynamic_cast<MemoryPlatform*>(&on)) return memory->makeHardLink(existing, path);
  return ::link(existing.c_str(), path.c_str()) == 0;
}

bool plantFifo(const std::string& path, Platform& on) {
  if (auto* memory = dynamic_cast<MemoryPlatform*>(&on)) return memory->makeFifo(path);
  // The process's umask takes bits away: with 022 the FIFO gets 0644. Use changeMode where the
  // exact mode matters.
  return ::mkfifo(path.c_str(), 0666) == 0;
}

bool changeMode(const std::string& path, uint32_t mode, Platform& on) {
  if (auto* memory = dynamic_cast<MemoryPlatform*>(&on)) return memory->setMode(path, mode);
  return ::chmod(path.c_str(), mode) == 0;
}

// The user "nobody" is another user.
bool changeOwner(const std::string& path, Owner owner, Platform& on) {
  if (auto* memory = dynamic_cast<MemoryPlatform*>(&on)) return memory->setOwner(path, owner);
  const uid_t user = owner == Owner::Program ? ::geteuid() : 65534;
  const gid_t group = owner == Owner::Program ? ::getegid() : 65534;
  // lchown changes a link itself and not its target, which plantSymbolicLink relies on. Giving a
  // file to another user takes root.
  return ::lchown(path.c_str(), user, group) == 0;
}

CapturedRun::CapturedRun() {
  // The state of a run is shared by the whole process, so it is reset here and again at the end to
  // keep one test from seeing what another left.
  resetRunState();
  setConsoleSink(&console_);
}

CapturedRun::~CapturedRun() {
  // The sink points at console_, so it has to be taken away before this object goes.
  setConsoleSink(nullptr);
  closeStatusLog();
  resetRunState();
}

void endRunAsDriver(const Result& step) {
  if (step.ok()) return;
  tellFailure(step);
  // Failures that do not end the run are only told, and the caller goes on.
  if (step.endsTheRun()) endRun(errorlevelOf(step.failure));
}

int endsRunWithCall(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const RunEnded& ended) {
    return ended.errorlevel;
  }
  return -1;
}

namespace {

// A file that asks its FaultPlatform before passing an operation on. An operation made to fail by
// read, write or sync never reaches the inner file. A FaultFile destroyed without close() is not
// counted as a close.
class FaultFile : public File {
 public:
  FaultFile(std::unique_ptr<File> inner, FaultPlatform& owner)
      : inner_(std::move(inner)), owner_(owner) {}
  int64_t read(void* b, std::size_t n) override {
    if (owner_.shouldFailRead(inner_->path())) {
      error_ = owner_.failErrno;
      return -1;
    }
    return inner_->read(b, n);
  }
  bool write(const void* d, std::size_t n) override {
    // The position is taken before the write, so the platform learns the offset at which these
    // bytes would land.
    if (owner_.shouldFailWrite(inner_->path(), inner_->position(), n)) {
      error_ = owner_.failErrno;
      return false;
    }
    return inner_->write(d, n);
  }
  bool seek(int64_t o) override { return inner_->seek(o); }
  bool seekFromEnd(int64_t o) override { return inner_->seekFromEnd(o); }
  int64_t position() override { return inner_->position(); }
  int64_t size() override { return inner_->size(); }
  bool truncate(int64_t l) override { return inner_->truncate(l); }
  bool sync() override {
    // Asked before fakeSync is looked at, so syncs are counted and can fail even when no real one
    // is done.
    if (owner_.shouldFailSync(inner_->path())) {
      error_ = owner_.failErrno;
      return false;
    }
    return owner_.fakeSync || inner_->sync();
  }
  bool close() override {
    // A second close repeats the first answer and is not counted again.
    if (closed_) return closeResult_;
    closed_ = true;
    // The inner file is closed even when a fault is due, so the fault changes the answer and
    // leaves no file open behind it.
    closeResult_ = inner_->close();
    if (owner_.shouldFailClose(inner_->path())) {
      error_ = owner_.failErrno;
      closeResult_ = false;
    }
    return closeResult_;
  }
  uint32_t modificationTime() override { return inner_->modificationTime(); }
  bool tryLockRange(int64_t o, int64_t l, LockKind k) override {
    return inner_->tryLockRange(o, l, k);
  }
  void unlockRange(int64_t o, int64_t l) override { inner_->unlockRange(o, l); }
  // An injected error stays in front of the inner file's errors for the rest of this object's
  // life.
  int error() const override { return error_ ? error_ : inner_->error(); }
  const std::string& path() const override { return inner_->path(); }
  uint32_t permissions() override { return inner_->permissions(); }

 private:
  std::unique_ptr<File> inner_;
  FaultPlatform& owner_;
  int error_ = 0;
  bool closed_ = false;
  bool closeResult_ = true;
};

}  // namespace

// No test runs the program's code on the real clock: the day of the year
// moves the day window. The clock of every test program starts on the
// pinned day and runs on from there.
namespace {

uint32_t pinnedStart() {
  // The same day and hour as kPinnedToday, taken as UTC whatever the local time zone; change the
  // two together. Months count from 0, so 5 is June.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 15;
  t.tm_hour = 12;
  static const uint32_t start = static_cast<uint32_t>(::timegm(&t));
  return start;
}

}  // namespace

MemoryPlatform* memoryPlatform() {
  if (kBasePlatform != BasePlatform::Memory) return nullptr;
  // Made on first use, so it is ready for other static initializers whatever their order. The null
  // result above is how the helpers tell that they run on POSIX.
  static MemoryPlatform instance(pinnedStart());
  return &instance;
}

Platform& basePlatform() {
  if (MemoryPlatform* memory = memoryPlatform()) return *memory;
  return posixPlatform();
}

uint32_t pinnedClockNow() {
  if (MemoryPlatform* memory = memoryPlatform()) return memory->now();
  // The real clock at the first call stands for the pinned start. A call 90 seconds later gives
  // 12:01:30 on the pinned day.
  static const uint32_t realStart = static_cast<uint32_t>(::time(nullptr));
  return pinnedStart() + (static_cast<uint32_t>(::time(nullptr)) - realStart);
}

namespace {

class PinnedClockPlatform : public PlatformWrapper {
 public:
  PinnedClockPlatform() : PlatformWrapper(basePlatform()) {}
  uint32_t now() override { return pinnedClockNow(); }
};

// A local static, because the initializer that installs the platform runs before main and needs it
// complete.
PinnedClockPlatform& pinnedClockPlatform() {
  static PinnedClockPlatform instance;
  return instance;
}

// Installed before any test starts; a test's own platform wraps it.
const bool kPinnedClockInstalled = (setPlatform(&pinnedClockPlatform()), true);

}  // namespace

// Built on the pinned clock platform and not on the one installed at the moment, so two fault
// platforms do not stack.
FaultPlatform::FaultPlatform() : PlatformWrapper(pinnedClockPlatform()) {}

namespace {

// The nth operation of a kind fails at failAt, and with sticky faults every
// one after it too.
bool hits(int n, int failAt, bool sticky) {
  // n counts from 1, which leaves 0 free to mean no fault. With failAt 3, operation 3 fails; with
  // sticky, 4 and 5 fail too.
  return failAt != 0 && (n == failAt || (sticky && n > failAt));
}

}  // namespace

bool FaultPlatform::shouldFailRead(const std::string& path) {
  // The count covers all files of the platform together. It goes up before the callback, which
  // gets the number of this very operation and can still set failReadAt for it, as the decision
  // comes last.
  ++reads;
  if (onOperation) onOperation("read", reads, path);
  return hits(reads, failReadAt, sticky);
}

bool FaultPlatform::shouldFailWrite(const std::string& path, int64_t at, std::size_t size) {
  // A write outside the filter is neither counted nor reported, so failWriteAt numbers only the
  // writes whose path contains writeFilter.
  if (!writeFilter.empty() && path.find(writeFilter) == std::string::npos) return false;
  ++writes;
  if (onWrite) onWrite(writes);
  if (onOperation) onOperation("write", writes, path);
  if (onWriteAt) onWriteAt(writes, path, at, size);
  return hits(writes, failWriteAt, sticky);
}

bool FaultPlatform::shouldFailClose(const std::string& path) {
  ++closes;
  if (onOperation) onOperation("close", closes, path);
  return hits(closes, failCloseAt, sticky);
}

bool FaultPlatform::shouldFailSync(const std::string& path) {
  ++syncs;
  if (onOperation) onOperation("sync", syncs, path);
  return hits(syncs, failSyncAt, sticky);
}

int FaultPlatform::openFault(const std::string& path) {
  ++opens;
  if (onOperation) onOperation("open", opens, path);
  // Comes before the lock check, so an open that fails here does not use up one of lockedTries.
  if (hits(opens, failOpenAt, sticky)) return failErrno;
  if (!lockedPath.empty() && path.find(lockedPath) != std::string::npos && lockedTries != 0) {
    // With lockedTries 2, the first two matching opens meet a sharing violation and the third gets
    // through. A negative value is not counted down and keeps the path locked.
    if (lockedTries > 0) --lockedTries;
    return kSharingViolation;
  }
  return 0;
}

int FaultPlatform::renameFault(const std::string& from) {
  ++renames;
  if (onOperation) onOperation("rename", renames, from);
  return hits(renames, failRenameAt, sticky) ? failErrno : 0;
}

int FaultPlatform::eraseFault(const std::string& path) {
  ++erases;
  if (onOperation) onOperation("erase", erases, path);
  return hits(erases, failEraseAt, sticky) ? failErrno : 0;
}

std::unique_ptr<File> FaultPlatform::open(const std::string& path, Access access, Share share,
                                          OpenOptions options) {
  // Cleared first, so that a real failure below is not hidden behind an earlier injected one.
  useOwnError_ = false;
  if (int fault = openFault(path)) {
    ownError_ = fault;
    useOwnError_ = true;
    return nullptr;
  }
  auto inner = target().open(path, access, share, options);
  if (!inner) return nullptr;
  return std::make_unique<FaultFile>(std::move(inner), *this);
}

int FaultPlatform::lastError() const { return useOwnError_ ? ownError_ : PlatformWrapper::lastError(); }

bool FaultPlatform::rename(const std::string& from, const std::string& to) {
  // An injected fault returns before the real rename, so both names stay as they were.
  if (int fault = renameFault(from)) {
    ownError_ = fault;
    useOwnError_ = true;
    return false;
  }
  useOwnError_ = false;
  return target().rename(from, to);
}

bool FaultPlatform::erase(const std::string& path) {
  if (int fault = eraseFault(path)) {
    ownError_ = fault;
    useOwnError_ = true;
    return false;
  }
  useOwnError_ = false;
  return target().erase(path);
}

namespace {

// A directory of the base platform whose opens, renames and erases count
// among the fault platform's. The other operations leave the fault
// platform alone: a run's work directory may be removed after the platform
// of a test has gone.
class FaultDirectory : public Directory {
 public:
  FaultDirectory(std::unique_ptr<Directory> inner, FaultPlatform& owner)
      : inner_(std::move(inner)), owner_(owner) {}

  const std::string& path() const override { return inner_->path(); }
  std::string entryPath(const std::string& name) const override { return inner_->entryPath(name); }
  DirItem identity() override { return inner_->identity(); }
  std::vector<DirItem> list() override { return inner_->list(); }
  std::optional<DirItem> examine(const std::string& name) override {
    useOwnError_ = false;
    return inner_->examine(name);
  }
  std::unique_ptr<File> open(const std::string& name, Access access, Share share,
                             OpenOptions options) override {
    // failed() both keeps the fault for lastError() and tells whether there was one.
    if (failed(owner_.openFault(pathOf(name)))) return nullptr;
    auto file = inner_->open(name, access, share, options);
    if (!file) return nullptr;
    return std::make_unique<FaultFile>(std::move(file), owner_);
  }
  std::unique_ptr<Directory> makePrivateDirectory(const std::string& prefix) override {
    // No fault can be set for this operation; the call only clears an earlier one.
    failed(0);
    auto made = inner_->makePrivateDirectory(prefix);
    if (!made) return nullptr;
    // Wrapped as well, so that files opened in the new directory count among the platform's
    // operations.
    return std::make_unique<FaultDirectory>(std::move(made), owner_);
  }
  std::vector<std::string> removeLeftovers(const std::string& prefix) override {
    return inner_->removeLeftovers(prefix);
  }
  bool rename(const std::string& from, Directory& target, const std::string& to) override {
    if (failed(owner_.renameFault(pathOf(from)))) return false;
    // Hands the inner directory the other one's inner directory, so that neither side of the real
    // rename is a wrapper. A target that is not wrapped goes through as it is.
    auto* wrapped = dynamic_cast<FaultDirectory*>(&target);
    return inner_->rename(from, wrapped ? *wrapped->inner_ : target, to);
  }
  bool erase(const std::string& name) override {
    if (failed(owner_.eraseFault(pathOf(name)))) return false;
    return inner_->erase(name);
  }
  bool removeTree(const std::string& name) override {
    useOwnError_ = false;
    return inner_->removeTree(name);
  }
  bool adoptFile(const std::string& name) override {
    useOwnError_ = false;
    return inner_->adoptFile(name);
  }
  bool setFileTime(const std::string& name, uint32_t time) override {
    useOwnError_ = false;
    return inner_->setFileTime(name, time);
  }
  bool enter() override {
    useOwnError_ = false;
    return inner_->enter();
  }
  int lastError() const override { return useOwnError_ ? ownError_ : inner_->lastError(); }

 private:
  // Keeps a fault the platform decided on; false when there is none.
  bool failed(int fault) {
    // A fault of 0 clears the error of an earlier operation, and the platform is told of it either
    // way.
    useOwnError_ = fault != 0;
    ownError_ = fault;
    owner_.reportFault(fault);
    return useOwnError_;
  }

  std::unique_ptr<Directory> inner_;
  FaultPlatform& owner_;
  int ownError_ = 0;
  bool useOwnError_ = false;
};

}  // namespace

std::unique_ptr<Directory> FaultPlatform::openDirectory(const std::string& path) {
  // Opening a directory is not a counted operation, though opens made through it are.
  useOwnError_ = false;
  auto inner = target().openDirectory(path);
  if (!inner) return nullptr;
  return std::make_unique<FaultDirectory>(std::move(inner), *this);
}

bool FaultPlatform::syncDirectory(const std::string& path) {
  // Not counted among syncs, and failSyncAt does not apply here.
  return fakeSync || target().syncDirectory(path);
}

// pinnedNow 0 means not set; any other value stops the clock at that time.
uint32_t FaultPlatform::now() { return pinnedNow ? pinnedNow : target().now(); }

// Returns at once, so code that waits and tries again runs at full speed. This counts calls,
// whatever their length, while the millisecond version adds up the time asked for; neither moves
// now().
void FaultPlatform::sleepSeconds(unsigned) { ++sleeps; }

void FaultPlatform::sleepMilliseconds(unsigned milliseconds) { sleptMilliseconds += milliseconds; }

ProcessResult FaultPlatform::spawn(const std::vector<std::string>& argv) {
  ++spawns;
  return target().spawn(argv);
}

}  // namespace korvane::test
