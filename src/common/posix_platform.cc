// The POSIX implementation of the platform seam (see platform.h and the
// DOS-to-POSIX mapping it follows).
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/path.h"
#include "common/platform.h"

extern char** environ;

namespace korvane {
namespace {

uint32_t evenSeconds(time_t t) { return static_cast<uint32_t>(t) & ~1u; }

bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A directory's path; "" is the current directory.
std::string directoryPath(const std::string& path) {
  std::string p = normalizeSeparators(path);
  return p.empty() ? std::string(".") : p;
}

bool lstatRegular(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st) == 0;
}

// The name as given when it exists; otherwise the one entry of its
// directory that matches it without regard to ASCII case; otherwise the name.
std::string resolveCase(const std::string& given) {
  std::string path = normalizeSeparators(given);
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) == 0) return path;
  std::string dir = directoryPart(path);
  std::string name = fileNamePart(path);
  if (name.empty()) return path;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return path;
  std::string found;
  int matches = 0;
  while (dirent* e = ::readdir(d)) {
    if (equalsIgnoreCase(e->d_name, name)) {
      found = e->d_name;
      ++matches;
    }
  }
  ::closedir(d);
  return matches == 1 ? dir + found : path;
}

// Clears the way for a fresh file: whatever stands under the name is
// removed as an entry (a link is never followed), unless it is a regular
// file that another program holds locked. 0, or the errno that stops it.
//
// A regular file is removed only while this program holds its lock, and
// only while it is still the file under the name: a run that has just
// made it and locks it now then finds it gone and starts again, instead of
// going on with a file that lost its name after the run had found it there.
int clearLeftover(const std::string& path) {
  struct stat named;
  if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT ? 0 : errno;
  int fd = -1;
  if (S_ISREG(named.st_mode)) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool writable = true;
    fd = ::open(path.c_str(), O_RDWR | kFlags);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      // Held by a lock test only; a program that keeps it cannot be kept
      // from locking it in between.
      writable = false;
      fd = ::open(path.c_str(), O_RDONLY | kFlags);
    }
    if (fd < 0 && errno == ENOENT) return 0;
    if (fd >= 0) {
      struct stat st;
      struct flock fl;
      std::memset(&fl, 0, sizeof fl);
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && sameInode(st, named);
      const bool locked = same && (writable ? ::fcntl(fd, F_OFD_SETLK, &fl) != 0
                                            : ::fcntl(fd, F_OFD_GETLK, &fl) == 0 &&
                                                  fl.l_type != F_UNLCK);
      if (locked || !same || ::lstat(path.c_str(), &named) != 0 || !sameInode(st, named)) {
        ::close(fd);
        // Another file that took the name meanwhile is left to the making.
        return locked ? kSharingViolation : 0;
      }
    }
  }
  const int removed = ::unlink(path.c_str()) == 0 ? 0 : errno;
  if (fd >= 0) ::close(fd);
  return removed == ENOENT ? 0 : removed;
}

EntryKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::SymbolicLink;
  return EntryKind::Other;
}

// Removes name (relative to the directory parentFd) and, when it is a
// directory, everything below it, without following any link.
bool removeTreeAt(int parentFd, const char* name) {
  struct stat st;
  if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
  // An archiver may restore a directory mode that shuts its owner out.
  if ((st.st_mode & 0700) != 0700) ::fchmodat(parentFd, name, 0700, 0);
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  bool ok = true;
  for (const std::string& child : names) ok = removeTreeAt(::dirfd(d), child.c_str()) && ok;
  ::closedir(d);
  return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && ok;
}

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { PosixFile::close(); }

  int64_t read(void* buffer, std::size_t n) override {
    if (fd_ < 0) return fail(EBADF), -1;
    std::size_t got = 0;
    char* p = static_cast<char*>(buffer);
    while (got < n) {
      ssize_t r = ::read(fd_, p + got, n - got);
      if (r < 0) {
        if (errno == EINTR) continue;
        fail(errno);
        return got > 0 ? static_cast<int64_t>(got) : -1;
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return static_cast<int64_t>(got);
  }

  bool write(const void* data, std::size_t n) override {
    if (fd_ < 0) return fail(EBADF);
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      if (w == 0) return fail(ENOSPC);
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  bool seek(int64_t offset) override {
    return ::lseek(fd_, offset, SEEK_SET) >= 0 || fail(errno);
  }
  bool seekFromEnd(int64_t offset) override {
    return ::lseek(fd_, offset, SEEK_END) >= 0 || fail(errno);
  }
  int64_t position() override { return ::lseek(fd_, 0, SEEK_CUR); }
  int64_t size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return fail(errno), -1;
    return st.st_size;
  }
  bool truncate(int64_t length) override {
    return ::ftruncate(fd_, length) == 0 || fail(errno);
  }
  bool sync() override { return ::fsync(fd_) == 0 || fail(errno); }
  bool close() override {
    if (fd_ < 0) return closeResult_;
    closeResult_ = ::close(fd_) == 0 || fail(errno);
    fd_ = -1;
    return closeResult_;
  }
  uint32_t modificationTime() override {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return evenSeconds(st.st_mtime);
  }
  bool tryLockRange(int64_t offset, int64_t length, bool exclusive) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    return fail((errno == EACCES || errno == EAGAIN) ? kSharingViolation : errno);
  }
  void unlockRange(int64_t offset, int64_t length) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    ::fcntl(fd_, F_OFD_SETLK, &fl);
  }
  int error() const override { return error_; }
  const std::string& path() const override { return path_; }

 private:
  bool fail(int err) {
    error_ = err;
    return false;
  }
  int fd_;
  std::string path_;
  int error_ = 0;
  bool closeResult_ = true;
};

class PosixPlatform : public Platform {
 public:
  // A file made afresh is created, then locked. Another run that clears
  // the same name in between finds it unlocked, takes it for a leftover
  // and removes it: the file made is then no longer under the name, and
  // the making starts again (and finds the other run's file, locked).
  std::unique_ptr<File> open(const std::string& given, Access access, Share share,
                             OpenOptions options) override {
    for (int attempt = 0;; ++attempt) {
      bool lost = false;
      std::unique_ptr<File> file = openOnce(given, access, share, options, lost);
      if (!lost || attempt == 2) return file;
    }
  }

 private:
  std::unique_ptr<File> openOnce(const std::string& given, Access access, Share share,
                                 OpenOptions options, bool& lost) {
    std::string path = normalizeSeparators(given);
    // Files created anew keep the name as built; a file appended to, read or
    // updated may stand under another spelling.
    if (access != Access::Write) path = resolveCase(path);
    int flags = O_CLOEXEC;
    bool lockWrite = share == Share::DenyAll;
    switch (access) {
      case Access::Read:
        // A write lock needs a descriptor open for writing.
        flags |= lockWrite ? O_RDWR : O_RDONLY;
        break;
      case Access::Write: flags |= O_WRONLY | O_CREAT; break;
      case Access::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
      case Access::ReadWrite: flags |= O_RDWR; break;
    }
    const bool fresh = (options.fresh || options.temporary) && access == Access::Write;
    // Nothing is written through a symbolic link standing under the name
    // (links in the directories above it are the operator's and stay).
    if (access != Access::Read) flags |= O_NOFOLLOW;
    if (options.exclusiveCreate || fresh) flags |= O_CREAT | O_EXCL;
    mode_t mode = options.temporary ? 0600 : 0666;
    int fd = -1;
    // A temporary file's name is seldom taken (file mode's live in the
    // run's own directory): it is created outright first (exclusively,
    // never through a link), and only when that fails is the name cleared
    // as a fresh file's is and the file created again.
    const bool temporary = fresh && options.temporary;
    if (temporary) fd = ::open(path.c_str(), flags, mode);
    // A file it created itself is a new, empty regular file.
    const bool created = fd >= 0;
    // A name taken again between the removal and the creation is cleared
    // once more; a second program that keeps taking it wins.
    for (int attempt = 0; attempt < 3 && !created; ++attempt) {
      if (fresh) {
        if (int err = clearLeftover(path)) {
          lastError_ = err;
          return nullptr;
        }
      }
      fd = ::open(path.c_str(), flags, mode);
      if (fd >= 0 || !fresh || errno != EEXIST) break;
    }
    // A file written anew from its start gives the link its name: the link
    // itself is removed and the file made in its place, as a fresh one is.
    // A file appended to or updated is refused instead (its contents are
    // what lies behind the link).
    if (fd < 0 && errno == ELOOP && access == Access::Write && !fresh &&
        !options.exclusiveCreate) {
      struct stat link;
      if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
          ::unlink(path.c_str()) == 0) {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      } else {
        errno = ELOOP;
      }
    }
    if (fd < 0 && access == Access::Read && lockWrite && (errno == EACCES || errno == EROFS)) {
      fd = ::open(path.c_str(), O_CLOEXEC | O_RDONLY);
      lockWrite = false;
    }
    if (fd < 0) {
      lastError_ = errno;
      return nullptr;
    }
    struct stat st;
    if (!created && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      lastError_ = EISDIR;
      return nullptr;
    }
    auto file = std::make_unique<PosixFile>(fd, path);
    if (share != Share::DenyNone) {
      // A descriptor open only for writing cannot hold a read lock.
      bool exclusive = lockWrite || access == Access::Write || access == Access::Append;
      if (!file->tryLockRange(0, 0, exclusive)) {
        lastError_ = file->error();
        return nullptr;
      }
      struct stat named;
      if (fresh && (::fstat(fd, &st) != 0 || ::lstat(path.c_str(), &named) != 0 ||
                    !sameInode(st, named))) {
        lost = true;
        lastError_ = kSharingViolation;
        return nullptr;
      }
    }
    // Truncating a file that is empty already would only cost a writeback.
    if (access == Access::Write && !created && ::fstat(fd, &st) == 0 && st.st_size > 0 &&
        ::ftruncate(fd, 0) != 0) {
      lastError_ = errno;
      return nullptr;
    }
    lastError_ = 0;
    return file;
  }

 public:
  int lastError() const override { return lastError_; }

  std::vector<DirEntry> findFiles(const std::string& pattern) override {
    std::vector<DirEntry> out;
    std::string norm = normalizeSeparators(pattern);
    std::string dir = directoryPart(norm);
    std::string wild = fileNamePart(norm);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (!matchesDosWildcard(e->d_name, wild)) continue;
      struct stat st;
      std::string full = dir + e->d_name;
      if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      out.push_back({e->d_name, evenSeconds(st.st_mtime)});
    }
    ::closedir(d);
    return out;
  }

  std::string nameOnDisk(const std::string& path) override { return resolveCase(path); }

  uint32_t fileTime(const std::string& path) override {
    struct stat st;
    if (!lstatRegular(resolveCase(path), &st) || !S_ISREG(st.st_mode)) return 0;
    return evenSeconds(st.st_mtime);
  }

  bool setFileTime(const std::string& path, uint32_t time) override {
    if (time == 0) time = static_cast<uint32_t>(::time(nullptr));
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time & ~1u);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, resolveCase(path).c_str(), times, 0) == 0) return true;
    lastError_ = errno;
    return false;
  }

  bool exists(const std::string& path) override {
    struct stat st;
    return lstatRegular(resolveCase(path), &st) && S_ISREG(st.st_mode);
  }

  bool isSymbolicLink(const std::string& path) override {
    struct stat st;
    return ::lstat(resolveCase(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  bool isDirectory(const std::string& path) override {
    struct stat st;
    const std::string p = directoryPath(path);
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool mayUse(const std::string& path, Permission permission) override {
    const std::string p = directoryPath(path);
    if (permission == Permission::Execute) return ::access(p.c_str(), X_OK) == 0;
    // A directory is listed or written to through the right to enter it.
    int mode = permission == Permission::Write ? W_OK : R_OK;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) mode |= X_OK;
    return ::access(p.c_str(), mode) == 0;
  }

  bool erase(const std::string& path) override {
    if (::unlink(resolveCase(path).c_str()) == 0) return true;
    lastError_ = errno;
    return false;
  }

  bool rename(const std::string& from, const std::string& to) override {
    if (::rename(resolveCase(from).c_str(), normalizeSeparators(to).c_str()) == 0) return true;
    lastError_ = errno;
    return false;
  }

  bool makeDirectory(const std::string& path) override {
    if (::mkdir(normalizeSeparators(path).c_str(), 0777) == 0) return true;
    lastError_ = errno;
    return false;
  }

  bool changeDirectory(const std::string& path) override {
    std::string p = normalizeSeparators(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return true;
    if (::chdir(p.c_str()) == 0) return true;
    lastError_ = errno;
    return false;
  }

  std::string currentDirectory() override {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return "/";
    return buffer;
  }

  bool syncDirectory(const std::string& path) override {
    const std::string p = directoryPath(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }

  std::string makePrivateDirectory(const std::string& parent,
                                   const std::string& prefix) override {
    std::string name = normalizeSeparators(parent);
    if (!name.empty() && name.back() != '/') name += '/';
    name += prefix + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
      lastError_ = errno;
      return "";
    }
    return name;
  }

  std::vector<DirItem> listDirectory(const std::string& path) override {
    std::vector<DirItem> out;
    const std::string p = directoryPath(path);
    DIR* d = ::opendir(p.c_str());
    if (!d) {
      lastError_ = errno;
      return out;
    }
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      DirItem item;
      item.name = e->d_name;
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        item.kind = kindOf(st.st_mode);
        item.links = st.st_nlink;
        item.size = st.st_size;
      }
      out.push_back(std::move(item));
    }
    ::closedir(d);
    return out;
  }

  bool adoptFile(const std::string& path) override {
    const std::string p = normalizeSeparators(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      lastError_ = errno;
      return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) lastError_ = EINVAL;
    // A new file takes the group of a set-group-ID directory, else ours.
    gid_t group = ::getegid();
    struct stat dir;
    const std::string d = directoryPart(p);
    if (::stat(d.empty() ? "." : d.c_str(), &dir) == 0 && (dir.st_mode & S_ISGID)) {
      group = dir.st_gid;
    }
    if (ok && (st.st_uid != ::geteuid() || st.st_gid != group) &&
        ::fchown(fd, ::geteuid(), group) != 0) {
      lastError_ = errno;
      ok = false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (ok && ::fchmod(fd, 0666 & ~mask) != 0) {
      lastError_ = errno;
      ok = false;
    }
    ::close(fd);
    return ok;
  }

  bool removeTree(const std::string& path) override {
    std::string p = normalizeSeparators(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return false;
    if (removeTreeAt(AT_FDCWD, p.c_str())) return true;
    lastError_ = errno;
    return false;
  }

  uint32_t now() override { return static_cast<uint32_t>(::time(nullptr)); }

  std::tm localTime(uint32_t time) override {
    time_t t = static_cast<time_t>(time);
    std::tm out;
    ::localtime_r(&t, &out);
    return out;
  }

  uint32_t makeLocalTime(std::tm broken) override {
    return static_cast<uint32_t>(::mktime(&broken));
  }

  void sleepSeconds(unsigned seconds) override {
    struct timespec ts{static_cast<time_t>(seconds), 0};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  void sleepMilliseconds(unsigned milliseconds) override {
    struct timespec ts{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  std::optional<std::string> getEnv(const std::string& name) override {
    const char* value = ::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }

  ProcessResult spawn(const std::vector<std::string>& argv) override {
    ProcessResult result;
    if (argv.empty() || argv[0].empty()) return result;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
      lastError_ = rc;
      return result;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        lastError_ = errno;
        result.started = true;
        return result;
      }
    }
    result.started = true;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
    return result;
  }

  uint64_t freeMemory() override {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    while (in >> key >> value >> unit) {
      if (key == "MemAvailable:") return value * 1024;
    }
    return 0;
  }

 private:
  int lastError_ = 0;
};

Platform* gCurrent = nullptr;
std::atomic<bool>* gBreakFlag = nullptr;

extern "C" void onBreakSignal(int) {
  if (gBreakFlag) gBreakFlag->store(true, std::memory_order_relaxed);
}

}  // namespace

void installBreakHandler(std::atomic<bool>* flag) {
  gBreakFlag = flag;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onBreakSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

std::string failureReason(int error) {
  if (error == kSharingViolation) return "locked by another program";
  // What O_NOFOLLOW gives for a link under the name of a file to write.
  if (error == ELOOP) return "a symbolic link stands under the name";
  if (error == 0) return "reason unknown";
  return std::strerror(error);
}

namespace {

int gTerminal = -1;  // standardOutputIsTerminal(): -1 not asked yet

// One held stream: where the output is kept and a copy of the descriptor
// the stream had before.
struct HeldStream {
  int fd;
  int kept = -1;
  int saved = -1;
};
HeldStream gHeld[2] = {{1}, {2}};
// Standard output and error went to the same file (cron's mail, a log
// with 2>&1): both are kept in one place, in the order they were written.
bool gHeldTogether = false;

bool sameFile(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sameInode(sa, sb);
}

void writeAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void releaseHeld(HeldStream& held, bool show) {
  if (held.kept < 0) return;
  ::dup2(held.saved, held.fd);
  if (show && ::lseek(held.kept, 0, SEEK_SET) == 0) {
    char buffer[65536];
    ssize_t r;
    while ((r = ::read(held.kept, buffer, sizeof buffer)) != 0) {
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      writeAll(held.fd, buffer, static_cast<std::size_t>(r));
    }
  }
  ::close(held.kept);
  ::close(held.saved);
  held.kept = held.saved = -1;
}

}  // namespace

bool standardOutputIsTerminal() {
  if (gTerminal < 0) gTerminal = ::isatty(1) ? 1 : 0;
  return gTerminal == 1;
}

bool holdStandardOutput() {
  if (gHeld[0].kept >= 0) return true;
  std::fflush(stdout);
  std::fflush(stderr);
  gHeldTogether = sameFile(1, 2);
  for (HeldStream& held : gHeld) {
    if (held.fd == 2 && gHeldTogether) {
      held.kept = ::fcntl(gHeld[0].kept, F_DUPFD_CLOEXEC, 3);
    } else {
      held.kept = ::memfd_create(held.fd == 1 ? "korvane-stdout" : "korvane-stderr", MFD_CLOEXEC);
    }
    held.saved = held.kept < 0 ? -1 : ::fcntl(held.fd, F_DUPFD_CLOEXEC, 3);
    if (held.saved < 0 || ::dup2(held.kept, held.fd) < 0) {
      if (held.kept >= 0) ::close(held.kept);
      if (held.saved >= 0) ::close(held.saved);
      held.kept = held.saved = -1;
      releaseStandardOutput(false);
      return false;
    }
  }
  gTerminal = 0;
  return true;
}

void releaseStandardOutput(bool show) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Kept apart, what went to standard error (the banner first) comes
  // before the rest; kept together, it is all in the order it was written.
  releaseHeld(gHeld[1], show && !gHeldTogether);
  releaseHeld(gHeld[0], show);
  gTerminal = -1;
}

Platform& posixPlatform() {
  static PosixPlatform instance;
  return instance;
}

Platform& platform() { return gCurrent ? *gCurrent : posixPlatform(); }

Platform* setPlatform(Platform* replacement) {
  Platform* previous = gCurrent;
  gCurrent = replacement;
  return previous;
}

}  // namespace korvane
