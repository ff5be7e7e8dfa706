// The POSIX implementation of the platform seam (see platform.h and the
// DOS-to-POSIX mapping it follows).
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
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

#include "common/entry_names.h"
#include "common/path.h"
#include "common/platform.h"

extern char** environ;

namespace korvane {
namespace {

std::atomic<bool>* gBreakFlag = nullptr;

bool breakPending() { return gBreakFlag && gBreakFlag->load(std::memory_order_relaxed); }

uint32_t evenSeconds(time_t t) { return static_cast<uint32_t>(t) & ~1u; }

// A file time as set: 0 is now, and every time an even second.
struct timespec evenTime(uint32_t time) {
  if (time == 0) time = static_cast<uint32_t>(::time(nullptr));
  struct timespec t;
  t.tv_sec = static_cast<time_t>(time & ~1u);
  t.tv_nsec = 0;
  return t;
}

bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A directory's path; "" is the current directory.
std::string directoryPath(const std::string& path) {
  std::string p = normalizeSeparators(path);
  return p.empty() ? std::string(".") : p;
}

// The status of what the path names, through any links to it; false
// unless that is a regular file.
bool statRegularTarget(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// The name as given when it exists (relative to the directory at);
// otherwise the one entry of its directory that matches it without regard
// to ASCII case; otherwise the name.
std::string resolveCaseAt(int at, const std::string& path) {
  struct stat st;
  if (path.empty() || ::fstatat(at, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return path;
  std::string dir = directoryPart(path);
  std::string name = fileNamePart(path);
  if (name.empty()) return path;
  int dirFd = ::openat(at, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return path;
  DIR* d = ::fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return path;
  }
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

std::string resolveCase(const std::string& given) {
  return resolveCaseAt(AT_FDCWD, normalizeSeparators(given));
}

// Clears the way for a fresh file: whatever stands under the name is
// removed as an entry (a link is never followed), unless it is a regular
// file that another program holds locked. 0, or the errno that stops it.
//
// A regular file is removed only while this program holds its lock, and
// only while it is still the file under the name: a run that has just
// made it and locks it now then finds it gone and starts again, instead of
// going on with a file that lost its name after the run had found it there.
int clearLeftover(int at, const std::string& path) {
  struct stat named;
  if (::fstatat(at, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  int fd = -1;
  if (S_ISREG(named.st_mode)) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool writable = true;
    fd = ::openat(at, path.c_str(), O_RDWR | kFlags);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      // Held by a lock test only; a program that keeps it cannot be kept
      // from locking it in between.
      writable = false;
      fd = ::openat(at, path.c_str(), O_RDONLY | kFlags);
    }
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
      if (locked || !same ||
          ::fstatat(at, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
          !sameInode(st, named)) {
        ::close(fd);
        // Another file that took the name meanwhile is left to the making.
        return locked ? kSharingViolation : 0;
      }
    }
  }
  const int removed = ::unlinkat(at, path.c_str(), 0) == 0 ? 0 : errno;
  if (fd >= 0) ::close(fd);
  return removed == ENOENT ? 0 : removed;
}

// A link met while opening for reading is followed only when it is the
// operator's: one of this program's user or of root. Its target is read
// from the link that was examined, so that a link swapped in meanwhile is
// not followed in its place; links further on are followed as usual.
int openOperatorsLink(int at, const std::string& path, int flags) {
  int link = ::openat(at, path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link < 0) return -1;
  struct stat st;
  char target[4096];
  ssize_t n = -1;
  if (::fstat(link, &st) == 0 && S_ISLNK(st.st_mode) &&
      (st.st_uid == ::geteuid() || st.st_uid == 0)) {
    n = ::readlinkat(link, "", target, sizeof target - 1);
  }
  ::close(link);
  if (n <= 0) {
    errno = ELOOP;
    return -1;
  }
  target[n] = '\0';
  if (target[0] == '/') return ::open(target, flags);
  // A relative target is read from the link's own directory.
  return ::openat(at, (directoryPart(path) + target).c_str(), flags);
}

// A file written anew from its start takes the name from what stood under
// it: a link, a fifo or socket, or another name of a file with more names
// than one. The entry goes (only while it is the one found: opened
// describes what was opened, or is null when the open stopped at a link
// or a fifo) and the file is made in its place.
int replaceEntry(int at, const std::string& path, int flags, mode_t mode,
                 const struct stat* opened) {
  struct stat named;
  if (::fstatat(at, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  const bool found = opened ? sameInode(*opened, named)
                            : S_ISLNK(named.st_mode) || S_ISFIFO(named.st_mode) ||
                                  S_ISSOCK(named.st_mode);
  if (!found) {
    errno = opened ? kSharingViolation : ELOOP;
    return -1;
  }
  if (::unlinkat(at, path.c_str(), 0) != 0) return -1;
  return ::openat(at, path.c_str(), flags | O_CREAT | O_EXCL, mode);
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

void describe(DirItem& item, const struct stat& st) {
  item.kind = kindOf(st.st_mode);
  item.links = st.st_nlink;
  item.size = st.st_size;
  item.device = st.st_dev;
  item.inode = st.st_ino;
}

// Makes the regular file under name (relative to at) one of this
// program's own: the owner and group a new file in directory gets, the
// mode of a new file. A link is not followed.
bool adoptAt(int at, const std::string& name, const std::string& directory, int& error) {
  int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) error = EINVAL;
  // A new file takes the group of a set-group-ID directory, else ours.
  gid_t group = ::getegid();
  struct stat dir;
  if (::fstatat(at, directory.c_str(), &dir, 0) == 0 && (dir.st_mode & S_ISGID)) {
    group = dir.st_gid;
  }
  if (ok && (st.st_uid != ::geteuid() || st.st_gid != group) &&
      ::fchown(fd, ::geteuid(), group) != 0) {
    error = errno;
    ok = false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (ok && ::fchmod(fd, 0666 & ~mask) != 0) {
    error = errno;
    ok = false;
  }
  ::close(fd);
  return ok;
}

// Six letters and digits, as mkdtemp makes them.
std::string randomSuffix() {
  static const char kCharacters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32);
    for (unsigned char& b : bytes) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      b = static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kCharacters[b % (sizeof kCharacters - 1)];
  return suffix;
}


// The names in the directory at (but "." and "..").
std::vector<std::string> entryNames(int at) {
  std::vector<std::string> names;
  int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return names;
  }
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  return names;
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
  bool tryLockRange(int64_t offset, int64_t length, LockKind kind) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK;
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
  uint32_t permissions() override {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return st.st_mode & 07777;
  }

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

// Where a name to open stands: a path the operator gave, whose separators
// are normalised and whose own links (and devices) are followed, or one
// entry of a directory others may write, where nothing but a regular file
// is opened and no link followed.
enum class NameScope { OperatorsPath, SharedDirectoryEntry };

// The name an open works on: a directory's entry is one name, where "\\"
// is a character like any other. Files created anew keep the name as
// built; a file appended to, read or updated may stand under another
// spelling.
std::string nameToOpen(int at, NameScope scope, const std::string& given, Access access) {
  std::string path = scope == NameScope::SharedDirectoryEntry ? given : normalizeSeparators(given);
  if (access != Access::Write) path = resolveCaseAt(at, path);
  return path;
}

// How a file is opened, from the access and the options asked for.
struct OpenPlan {
  int flags = 0;
  mode_t mode = 0666;
  // Made anew: whatever stands under the name is cleared first.
  bool fresh = false;
  // Written anew from its start: what holds the name gives way to it.
  bool givesWay = false;
  // Held with a write lock (Share::DenyAll), which needs a descriptor open
  // for writing.
  bool lockWrite = false;
};

OpenPlan planOpen(Access access, Share share, const OpenOptions& options) {
  OpenPlan plan;
  // Nothing is written through a symbolic link standing under the name
  // (links in the directories above it are the operator's and stay), and
  // no open waits for a fifo's other end.
  plan.flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  plan.lockWrite = share == Share::DenyAll;
  switch (access) {
    case Access::Read: plan.flags |= plan.lockWrite ? O_RDWR : O_RDONLY; break;
    case Access::Write: plan.flags |= O_WRONLY | O_CREAT; break;
    case Access::Append: plan.flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case Access::ReadWrite: plan.flags |= O_RDWR; break;
  }
  plan.fresh = (options.fresh || options.temporary) && access == Access::Write;
  if (options.exclusiveCreate || plan.fresh) plan.flags |= O_CREAT | O_EXCL;
  plan.mode = options.temporary ? 0600 : 0666;
  plan.givesWay = access == Access::Write && !plan.fresh && !options.exclusiveCreate;
  return plan;
}

// A descriptor an open got, and whether the open made the file; or, with
// fd -1, the errno (or kNotRegularFile, kHardLinked) that stopped it.
struct Opening {
  int fd = -1;
  bool created = false;
  int error = 0;
};

Opening openingFailed(int error) { return {-1, false, error}; }

// A file to read that the plain open could not have (errno tells why): the
// operator's own link is followed, and a file this user may not write is
// read without the write lock, which the plan then no longer holds.
int openForReadingAfterAll(int at, const std::string& path, NameScope scope, OpenPlan& plan) {
  const bool linksFollowed = scope == NameScope::OperatorsPath;
  int fd = -1;
  if (errno == ELOOP && linksFollowed) {
    fd = openOperatorsLink(at, path, plan.flags & ~O_NOFOLLOW);
  }
  if (fd < 0 && plan.lockWrite && (errno == EACCES || errno == EROFS)) {
    const int readOnly = (plan.flags & ~O_ACCMODE) | O_RDONLY;
    fd = ::openat(at, path.c_str(), readOnly);
    if (fd < 0 && errno == ELOOP && linksFollowed) {
      fd = openOperatorsLink(at, path, readOnly & ~O_NOFOLLOW);
    }
    plan.lockWrite = false;
  }
  return fd;
}

// Opens the name as planned.
Opening openDescriptor(int at, const std::string& path, NameScope scope, Access access,
                       bool temporary, OpenPlan& plan) {
  int fd = -1;
  // A temporary file's name is seldom taken (file mode's live in the
  // run's own directory): it is created outright first (exclusively,
  // never through a link), and only when that fails is the name cleared
  // as a fresh file's is and the file created again.
  if (plan.fresh && temporary) fd = ::openat(at, path.c_str(), plan.flags, plan.mode);
  // A name taken again between the removal and the creation is cleared
  // once more; a second program that keeps taking it wins.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    if (plan.fresh) {
      if (int err = clearLeftover(at, path)) return openingFailed(err);
    }
    fd = ::openat(at, path.c_str(), plan.flags, plan.mode);
    if (fd >= 0 || !plan.fresh || errno != EEXIST) break;
  }
  if (fd < 0 && access == Access::Read) fd = openForReadingAfterAll(at, path, scope, plan);
  bool created = fd >= 0 && (plan.flags & O_EXCL) != 0;
  // A link, or a fifo that nobody reads (ENXIO), under the name of a file
  // written anew.
  if (fd < 0 && plan.givesWay && (errno == ELOOP || errno == ENXIO)) {
    fd = replaceEntry(at, path, plan.flags, plan.mode, nullptr);
    created = fd >= 0;
  }
  if (fd < 0) return openingFailed(errno == ENXIO ? kNotRegularFile : errno);
  return {fd, created, 0};
}

// What an open found under the name when it did not make the file: a
// directory is refused; anything but a regular file (a device only under
// the operator's path) or a file with other names is refused too, unless
// it gives way to a file written anew. A device is then waited on as it
// is written and read.
Opening checkFound(int at, const std::string& path, NameScope scope, Access access,
                   const OpenPlan& plan, int fd) {
  auto refuse = [fd](int err) {
    ::close(fd);
    return openingFailed(err);
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return refuse(errno);
  if (S_ISDIR(st.st_mode)) return refuse(EISDIR);
  const bool regular = S_ISREG(st.st_mode);
  const bool device = S_ISCHR(st.st_mode) && scope == NameScope::OperatorsPath;
  const bool otherNames = regular && st.st_nlink > 1 && access != Access::Read;
  if ((!regular && !device) || otherNames) {
    if (!plan.givesWay) return refuse(otherNames ? kHardLinked : kNotRegularFile);
    const int replaced = replaceEntry(at, path, plan.flags, plan.mode, &st);
    const int err = errno;
    ::close(fd);
    if (replaced < 0) return openingFailed(err);
    return {replaced, true, 0};
  }
  if (device) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return {fd, false, 0};
}

// Locks the file as the share mode asks. A fresh file must still be the
// one under its name once it is locked: lost when another run cleared the
// name in between (see Platform::open). False with the error that stops it.
bool lockOpened(PosixFile& file, int fd, int at, const std::string& path, Access access,
                const OpenPlan& plan, bool& lost, int& error) {
  // A descriptor open only for writing cannot hold a read lock.
  const bool exclusive = plan.lockWrite || access == Access::Write || access == Access::Append;
  if (!file.tryLockRange(0, 0, exclusive ? LockKind::Exclusive : LockKind::Shared)) {
    error = file.error();
    return false;
  }
  struct stat st, named;
  if (plan.fresh && (::fstat(fd, &st) != 0 ||
                     ::fstatat(at, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                     !sameInode(st, named))) {
    lost = true;
    error = kSharingViolation;
    return false;
  }
  return true;
}

// Opens path relative to the directory at (AT_FDCWD: the current one).
// File::path() is shownPrefix followed by the name as opened. lost: a
// fresh file lost its name to another run before it was locked (see
// Platform::open); error: the errno of a failure.
std::unique_ptr<File> openEntry(int at, NameScope scope, const std::string& given,
                                const std::string& shownPrefix, Access access, Share share,
                                const OpenOptions& options, bool& lost, int& error) {
  const std::string path = nameToOpen(at, scope, given, access);
  OpenPlan plan = planOpen(access, share, options);
  Opening opening = openDescriptor(at, path, scope, access, options.temporary, plan);
  if (opening.fd >= 0 && !opening.created) {
    opening = checkFound(at, path, scope, access, plan, opening.fd);
  }
  const int fd = opening.fd;
  if (fd < 0) {
    error = opening.error;
    return nullptr;
  }
  if (opening.created && options.permissions != 0 && ::fchmod(fd, options.permissions) != 0) {
    error = errno;
    ::close(fd);
    return nullptr;
  }
  auto file = std::make_unique<PosixFile>(fd, shownPrefix + path);
  if (share != Share::DenyNone) {
    if (!lockOpened(*file, fd, at, path, access, plan, lost, error)) return nullptr;
  }
  // Truncating a file that is empty already would only cost a writeback.
  struct stat st;
  if (access == Access::Write && !opening.created && ::fstat(fd, &st) == 0 && st.st_size > 0 &&
      ::ftruncate(fd, 0) != 0) {
    error = errno;
    return nullptr;
  }
  error = 0;
  return file;
}

// A file made afresh is created, then locked. Another run that clears the
// same name in between finds it unlocked, takes it for a leftover and
// removes it: the file made is then no longer under the name, and the
// making starts again (and finds the other run's file, locked).
std::unique_ptr<File> openAt(int at, NameScope scope, const std::string& given,
                             const std::string& shownPrefix, Access access, Share share,
                             const OpenOptions& options, int& error) {
  for (int attempt = 0;; ++attempt) {
    bool lost = false;
    std::unique_ptr<File> file =
        openEntry(at, scope, given, shownPrefix, access, share, options, lost, error);
    if (!lost || attempt == 2) return file;
  }
}

int64_t monotonicMilliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for a program this one started. A break (SIGINT, SIGTERM) is
// passed on to it as SIGTERM, and one that has not ended half a second
// later is killed, so that a run ends within a second whatever it started.
// False when the program cannot be waited for (errno tells why).
bool waitForProgram(pid_t pid, int* status) {
  constexpr int64_t kGraceMilliseconds = 500;
#ifdef SYS_pidfd_open
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  const int pidFd = -1;
#endif
  int64_t toldAt = -1;
  bool killed = false;
  bool ok = true;
  for (;;) {
    const pid_t ended = ::waitpid(pid, status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) {
      ok = false;
      break;
    }
    if (breakPending()) {
      if (toldAt < 0) {
        ::kill(pid, SIGTERM);
        toldAt = monotonicMilliseconds();
      } else if (!killed && monotonicMilliseconds() - toldAt >= kGraceMilliseconds) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
    }
    // Woken when the program ends or a signal comes; the timeout bounds
    // the wait for a break that came just before.
    if (pidFd >= 0) {
      struct pollfd ready{pidFd, POLLIN, 0};
      ::poll(&ready, 1, toldAt < 0 ? 100 : 20);
    } else {
      struct timespec pause{0, 10000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  const int error = errno;
  if (pidFd >= 0) ::close(pidFd);
  errno = error;
  return ok;
}

// A failure is recorded for the directory and for the platform that
// opened it, whose lastError() tells the last failure of either.
class PosixDirectory : public Directory {
 public:
  PosixDirectory(int fd, std::string path, int& platformError)
      : fd_(fd), path_(std::move(path)), platformError_(platformError) {}
  ~PosixDirectory() override { ::close(fd_); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  const std::string& path() const override { return path_; }

  // The descriptor's own entry in /proc follows the directory, not its name.
  std::string entryPath(const std::string& name) const override {
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    if (!proc) return pathOf(name);
    return "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
  }

  DirItem identity() override {
    DirItem item;
    item.name = ".";
    struct stat st;
    if (::fstat(fd_, &st) == 0) describe(item, st);
    return item;
  }

  std::vector<DirItem> list() override {
    std::vector<DirItem> out;
    for (const std::string& name : entryNames(fd_)) {
      DirItem item;
      item.name = name;
      struct stat st;
      if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) describe(item, st);
      out.push_back(std::move(item));
    }
    return out;
  }

  std::optional<DirItem> examine(const std::string& name) override {
    struct stat st;
    if (!singleName(name) || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fail(singleName(name) ? errno : EINVAL);
      return std::nullopt;
    }
    DirItem item;
    item.name = name;
    describe(item, st);
    return item;
  }

  std::unique_ptr<File> open(const std::string& name, Access access, Share share,
                             OpenOptions options) override {
    if (!singleName(name)) return fail(EINVAL), nullptr;
    auto file = openAt(fd_, NameScope::SharedDirectoryEntry, name, prefix(), access, share,
                       options, lastError_);
    if (!file) fail(lastError_);
    return file;
  }

  // The directory is locked (flock) from the moment it is made to the end
  // of the object. A run clearing leftovers that came between the making
  // and the lock may have removed it: it is then no longer under its name,
  // and another is made. Where the file system cannot lock a directory it
  // goes unheld.
  std::unique_ptr<Directory> makePrivateDirectory(const std::string& prefixText) override {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const std::string name = prefixText + randomSuffix();
      if (::mkdirat(fd_, name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return fail(errno), nullptr;
      }
      int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      const bool held = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
      struct stat made, named;
      if (held && ::fstat(fd, &made) == 0 && made.st_uid == ::geteuid() &&
          ::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          sameInode(made, named)) {
        return std::make_unique<PosixDirectory>(fd, pathOf(name), platformError_);
      }
      ::close(fd);
    }
    return fail(EEXIST), nullptr;
  }

  // A leftover is emptied through a descriptor of its own, locked while
  // it is, so that a run that makes it just then finds it gone.
  std::vector<std::string> removeLeftovers(const std::string& prefixText) override {
    std::vector<std::string> removed;
    for (const std::string& name : entryNames(fd_)) {
      if (!isPrivateName(name, prefixText)) continue;
      struct stat named;
      if (::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(named.st_mode) || named.st_uid != ::geteuid()) {
        continue;
      }
      int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      if (::fstat(fd, &st) == 0 && sameInode(st, named) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        bool emptied = true;
        for (const std::string& child : entryNames(fd)) {
          emptied = removeTreeAt(fd, child.c_str()) && emptied;
        }
        if (emptied && ::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameInode(st, named) && ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0) {
          removed.push_back(name);
        }
      }
      ::close(fd);
    }
    return removed;
  }

  bool rename(const std::string& from, Directory& target, const std::string& to) override {
    auto* other = dynamic_cast<PosixDirectory*>(&target);
    if (!other) return fail(EXDEV);
    if (!singleName(from) || !singleName(to)) return fail(EINVAL);
    return ::renameat(fd_, from.c_str(), other->fd_, to.c_str()) == 0 || fail(errno);
  }

  bool erase(const std::string& name) override {
    if (!singleName(name)) return fail(EINVAL);
    return ::unlinkat(fd_, name.c_str(), 0) == 0 || fail(errno);
  }

  bool removeTree(const std::string& name) override {
    if (!singleName(name)) return fail(EINVAL);
    return removeTreeAt(fd_, name.c_str()) || fail(errno);
  }

  bool adoptFile(const std::string& name) override {
    if (!singleName(name)) return fail(EINVAL);
    return adoptAt(fd_, name, ".", lastError_) || fail(lastError_);
  }

  bool setFileTime(const std::string& name, uint32_t time) override {
    if (!singleName(name)) return fail(EINVAL);
    const struct timespec times[2] = {evenTime(time), evenTime(time)};
    return ::utimensat(fd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 || fail(errno);
  }

  bool enter() override { return ::fchdir(fd_) == 0 || fail(errno); }

  int lastError() const override { return lastError_; }

 private:
  std::string prefix() const { return pathOf(""); }
  bool fail(int error) {
    lastError_ = error;
    platformError_ = error;
    return false;
  }

  int fd_;
  std::string path_;
  int lastError_ = 0;
  int& platformError_;
};

class PosixPlatform : public Platform {
 public:
  std::unique_ptr<File> open(const std::string& given, Access access, Share share,
                             OpenOptions options) override {
    return openAt(AT_FDCWD, NameScope::OperatorsPath, given, "", access, share, options,
                  lastError_);
  }

  std::unique_ptr<Directory> openDirectory(const std::string& path) override;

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
    if (!statRegularTarget(resolveCase(path), &st)) return 0;
    return evenSeconds(st.st_mtime);
  }

  bool setFileTime(const std::string& path, uint32_t time) override {
    const struct timespec times[2] = {evenTime(time), evenTime(time)};
    if (::utimensat(AT_FDCWD, resolveCase(path).c_str(), times, 0) == 0) return true;
    lastError_ = errno;
    return false;
  }

  bool exists(const std::string& path) override {
    struct stat st;
    return statRegularTarget(resolveCase(path), &st);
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

  // A break cuts the wait short, so that a run that retries a locked file
  // ends within a second all the same.
  void sleepSeconds(unsigned seconds) override {
    struct timespec ts{static_cast<time_t>(seconds), 0};
    while (!breakPending() && ::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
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
    result.started = true;
    if (!waitForProgram(pid, &status)) {
      lastError_ = errno;
      return result;
    }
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

std::unique_ptr<Directory> PosixPlatform::openDirectory(const std::string& given) {
  std::string path = directoryPath(given);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) &&
      ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    fd = openOperatorsLink(AT_FDCWD, path, kFlags);
  }
  if (fd < 0) {
    lastError_ = errno;
    return nullptr;
  }
  return std::make_unique<PosixDirectory>(fd, path, lastError_);
}

Platform* gCurrent = nullptr;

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
  if (error == kNotRegularFile) return "not a regular file";
  if (error == kHardLinked) return "a hard link stands under the name";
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
      releaseStandardOutput(HeldOutput::Discarded);
      return false;
    }
  }
  gTerminal = 0;
  return true;
}

void releaseStandardOutput(HeldOutput fate) {
  const bool show = fate == HeldOutput::Shown;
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
