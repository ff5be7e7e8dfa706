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

#include "run/output.h"

namespace korvane::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "korvane-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ScratchDir::file(const std::string& name) const { return path_ + "/" + name; }

void ScratchDir::write(const std::string& name, const std::string& content) const {
  fs::path p = file(name);
  fs::create_directories(p.parent_path());
  writeFile(p.string(), content);
}

std::string ScratchDir::read(const std::string& name) const { return readFile(file(name)); }

bool ScratchDir::exists(const std::string& name) const { return fs::exists(file(name)); }

std::vector<std::string> ScratchDir::list(const std::string& subdir) const {
  std::vector<std::string> names;
  fs::path dir = subdir.empty() ? fs::path(path_) : fs::path(file(subdir));
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ScratchDir::copyFixture(const std::string& fixture, const std::string& name) const {
  std::string target = file(name);
  fs::create_directories(fs::path(target).parent_path());
  fs::copy_file(fixturePath(fixture), target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::add);
  return target;
}

namespace {

std::string fixtureRoot() { return fs::path(KORVANE_FIXTURES).lexically_normal().string(); }

// False when the file cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& content) {
  content.clear();
  std::error_code ec;
  if (fs::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

std::string missingRealFixtures() {
  std::error_code ec;
  if (fs::is_directory(fixtureRoot(), ec)) return "";
  return "real fixtures not found at " + fixtureRoot();
}

bool realFixturesRequired() {
  const char* value = std::getenv("KORVANE_REQUIRE_FIXTURES");
  return value != nullptr && std::string(value) == "1";
}

std::string fixturePath(const std::string& relative) {
  std::string path = fixtureRoot() + "/" + relative;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    std::string missing = missingRealFixtures();
    if (missing.empty()) {
      ADD_FAILURE() << "fixture " << path << " not found";
    } else {
      ADD_FAILURE() << missing << " (reading " << relative
                    << "): a test that reads them starts with NEEDS_REAL_FIXTURES();";
    }
  }
  return path;
}

std::string readFile(const std::string& path) {
  std::string content;
  if (!readWholeFile(path, content)) {
    std::error_code ec;
    const bool there = fs::exists(path, ec);
    ADD_FAILURE() << "cannot read " << path << (there ? "" : ": no such file");
  }
  return content;
}

std::string privateNamesMasked(std::string text) {
  const std::string prefix = ".krvn";
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const std::size_t from = at + prefix.size();
    std::size_t end = from;
    while (end < text.size() && end - from < 6 && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    if (end - from == 6) text.replace(from, 6, "*");
  }
  return text;
}

std::string readFileOrEmpty(const std::string& path) {
  std::string content;
  if (!readWholeFile(path, content)) content.clear();
  return content;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void setMTime(const std::string& path, uint32_t time) {
  struct utimbuf times{static_cast<time_t>(time), static_cast<time_t>(time)};
  ::utime(path.c_str(), &times);
}

CapturedRun::CapturedRun() {
  resetRunState();
  setConsoleSink(&console_);
}

CapturedRun::~CapturedRun() {
  setConsoleSink(nullptr);
  closeStatusLog();
  resetRunState();
}

void endRunAsDriver(const Result& step) {
  if (step.ok()) return;
  tellFailure(step);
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
    if (owner_.shouldFailSync(inner_->path())) {
      error_ = owner_.failErrno;
      return false;
    }
    return owner_.fakeSync || inner_->sync();
  }
  bool close() override {
    if (closed_) return closeResult_;
    closed_ = true;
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
uint32_t pinnedClockNow() {
  static const uint32_t realStart = static_cast<uint32_t>(::time(nullptr));
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 15;
  t.tm_hour = 12;
  static const uint32_t pinnedStart = static_cast<uint32_t>(::timegm(&t));
  return pinnedStart + (static_cast<uint32_t>(::time(nullptr)) - realStart);
}

namespace {

class PinnedClockPlatform : public PlatformWrapper {
 public:
  PinnedClockPlatform() : PlatformWrapper(posixPlatform()) {}
  uint32_t now() override { return pinnedClockNow(); }
};

PinnedClockPlatform& pinnedClockPlatform() {
  static PinnedClockPlatform instance;
  return instance;
}

// Installed before any test starts; a test's own platform wraps it.
const bool kPinnedClockInstalled = (setPlatform(&pinnedClockPlatform()), true);

}  // namespace

FaultPlatform::FaultPlatform() : PlatformWrapper(pinnedClockPlatform()) {}

namespace {

// The nth operation of a kind fails at failAt, and with sticky faults every
// one after it too.
bool hits(int n, int failAt, bool sticky) {
  return failAt != 0 && (n == failAt || (sticky && n > failAt));
}

}  // namespace

bool FaultPlatform::shouldFailRead(const std::string& path) {
  ++reads;
  if (onOperation) onOperation("read", reads, path);
  return hits(reads, failReadAt, sticky);
}

bool FaultPlatform::shouldFailWrite(const std::string& path, int64_t at, std::size_t size) {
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
  if (hits(opens, failOpenAt, sticky)) return failErrno;
  if (!lockedPath.empty() && path.find(lockedPath) != std::string::npos && lockedTries != 0) {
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

// A directory of the real platform whose opens, renames and erases count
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
    if (failed(owner_.openFault(pathOf(name)))) return nullptr;
    auto file = inner_->open(name, access, share, options);
    if (!file) return nullptr;
    return std::make_unique<FaultFile>(std::move(file), owner_);
  }
  std::unique_ptr<Directory> makePrivateDirectory(const std::string& prefix) override {
    failed(0);
    auto made = inner_->makePrivateDirectory(prefix);
    if (!made) return nullptr;
    return std::make_unique<FaultDirectory>(std::move(made), owner_);
  }
  std::vector<std::string> removeLeftovers(const std::string& prefix) override {
    return inner_->removeLeftovers(prefix);
  }
  bool rename(const std::string& from, Directory& target, const std::string& to) override {
    if (failed(owner_.renameFault(pathOf(from)))) return false;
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
  useOwnError_ = false;
  auto inner = target().openDirectory(path);
  if (!inner) return nullptr;
  return std::make_unique<FaultDirectory>(std::move(inner), *this);
}

bool FaultPlatform::syncDirectory(const std::string& path) {
  return fakeSync || target().syncDirectory(path);
}

uint32_t FaultPlatform::now() { return pinnedNow ? pinnedNow : target().now(); }

void FaultPlatform::sleepSeconds(unsigned) { ++sleeps; }

void FaultPlatform::sleepMilliseconds(unsigned milliseconds) { sleptMilliseconds += milliseconds; }

ProcessResult FaultPlatform::spawn(const std::vector<std::string>& argv) {
  ++spawns;
  return target().spawn(argv);
}

}  // namespace korvane::test
