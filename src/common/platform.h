// The one seam between Korvane and the operating system. Everything the
// program asks of the system (files with share modes, directory scans, file
// times, directories, the clock, the one-second wait, the environment,
// starting programs) goes through Platform, so that tests can put a pinned
// clock, a full disk or a held lock under any subsystem. Nothing outside
// src/common calls POSIX directly.
//
// Paths: "\" and "/" are both separators on input; names are built with "/".
// A name that does not exist exactly, but matches exactly one entry of its
// directory without regard to ASCII case, resolves to that entry when it is
// opened for reading, examined, erased or renamed.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

enum class Access {
  Read,       // existing file, read only
  Write,      // create or truncate, write only
  Append,     // create when missing, every write goes to the end
  ReadWrite,  // existing file, read and write, not truncated
};

// DOS share modes, mapped onto non-blocking open-file-description locks over
// the whole file: DenyWrite takes a read lock, DenyAll a write lock. A lock
// that cannot be had makes the open fail with a sharing violation.
enum class Share { DenyNone, DenyWrite, DenyAll };

struct OpenOptions {
  // A work file under a fixed name (a temporary file, or a new file that
  // is renamed into place when it is complete): a leftover entry of that
  // name is removed first (the entry itself, never what a link points to),
  // then the file is created exclusively without following a link. A
  // leftover that another program holds locked is a sharing violation and
  // stays. Only with Access::Write.
  bool fresh = false;
  // A fresh file that only this program reads: mode 0600.
  bool temporary = false;
  // Fail when the file exists already (O_EXCL).
  bool exclusiveCreate = false;
  // A file created by the open gets exactly these permission bits, the
  // umask left aside (a copy that must not be readable by more users than
  // its original); 0: the usual mode.
  uint32_t permissions = 0;
};

// errno value used for a failed lock (a sharing violation).
inline constexpr int kSharingViolation = 11;  // EAGAIN
// Why an open failed that no errno value tells: what stands under the name
// is a fifo, a socket or a device where a file was expected (an open of one
// could wait for ever), or a file of more names than one that a write would
// change under its other names too.
inline constexpr int kNotRegularFile = 0x10001;
inline constexpr int kHardLinked = 0x10002;

// A byte-range lock: shared (a read lock, held by any number) or
// exclusive (a write lock, held by one).
enum class LockKind { Shared, Exclusive };

class File {
 public:
  virtual ~File() = default;
  // Up to n bytes; the count read (0 at the end), or -1 on error.
  virtual int64_t read(void* buffer, std::size_t n) = 0;
  // All n bytes or failure; a short write is a failure (ENOSPC).
  virtual bool write(const void* data, std::size_t n) = 0;
  virtual bool seek(int64_t offset) = 0;         // from the start
  virtual bool seekFromEnd(int64_t offset) = 0;  // offset <= 0
  virtual int64_t position() = 0;
  virtual int64_t size() = 0;
  virtual bool truncate(int64_t length) = 0;
  virtual bool sync() = 0;
  // Closes once; later calls return the first result.
  virtual bool close() = 0;
  // Modification time rounded down to an even second; 0 when unknown.
  virtual uint32_t modificationTime() = 0;
  // Non-blocking byte-range lock (open-file-description lock); false with
  // kSharingViolation when another holder has it.
  virtual bool tryLockRange(int64_t offset, int64_t length, LockKind kind) = 0;
  virtual void unlockRange(int64_t offset, int64_t length) = 0;
  // errno of the last failed call.
  virtual int error() const = 0;
  virtual const std::string& path() const = 0;
  // The file's permission bits (mode & 07777); 0 when unknown.
  virtual uint32_t permissions() { return 0; }
};

struct DirEntry {
  std::string name;  // as it is on disk, without directory
  uint32_t time;     // modification time, even seconds
};

// What a directory entry is, read without following a link.
enum class EntryKind { Regular, Directory, SymbolicLink, Other };

struct DirItem {
  std::string name;  // as it is on disk, without directory
  EntryKind kind = EntryKind::Other;
  uint64_t links = 0;  // hard links of the entry's inode
  int64_t size = 0;
  // The file the entry stands for: two entries with the same device and
  // inode are one file (0 when unknown).
  uint64_t device = 0;
  uint64_t inode = 0;
};

inline bool sameFile(const DirItem& a, const DirItem& b) {
  return a.inode != 0 && a.device == b.device && a.inode == b.inode;
}

// A directory opened once. Where other users may write (the inbound, an
// archive directory), a name can be swapped for a link, and a directory
// made there moved away and replaced, between two steps that use it: so
// every operation here names one entry of this very directory, links under
// a name are never followed, and the directory stays the one opened
// whatever becomes of its own name. Names are single entries (no "/").
class Directory {
 public:
  virtual ~Directory() = default;

  // The name it was opened or made under, for messages.
  virtual const std::string& path() const = 0;
  // path() + "/" + name, for messages.
  std::string pathOf(const std::string& name) const {
    const std::string& p = path();
    return p.empty() || p.back() == '/' ? p + name : p + "/" + name;
  }
  // A path through which code that opens files by name reaches the entry
  // of this very directory, whatever becomes of the directory's own name.
  virtual std::string entryPath(const std::string& name) const = 0;
  // The directory itself (name ".").
  virtual DirItem identity() = 0;
  // Every entry but "." and "..", hidden ones included.
  virtual std::vector<DirItem> list() = 0;
  // One entry; nullopt when there is none.
  virtual std::optional<DirItem> examine(const std::string& name) = 0;

  // As Platform::open, for an entry: what stands under the name must be a
  // regular file (a link is refused, also for reading, with ELOOP).
  virtual std::unique_ptr<File> open(const std::string& name, Access access, Share share,
                                     OpenOptions options = {}) = 0;
  // A new directory of a unique name (prefix followed by six letters and
  // digits), mode 0700, opened. It is held for as long as the object
  // lives: removeLeftovers of another run leaves it alone.
  virtual std::unique_ptr<Directory> makePrivateDirectory(const std::string& prefix) = 0;
  // Removes the directories of this program's user named as
  // makePrivateDirectory names them with that prefix that nothing holds
  // any more (those of a run that was killed), with everything in them,
  // without following links; returns the names removed.
  virtual std::vector<std::string> removeLeftovers(const std::string& prefix) = 0;

  // Moves an entry into target (this directory or another of the same
  // platform), replacing whatever stands under the new name, a link
  // included, without following it.
  virtual bool rename(const std::string& from, Directory& target, const std::string& to) = 0;
  virtual bool erase(const std::string& name) = 0;
  // Removes an entry and, when it is a directory, everything below it.
  virtual bool removeTree(const std::string& name) = 0;
  // Makes a file another program wrote one of this program's own: the
  // owner and group a file made in this directory gets (as far as the
  // program may set them) and the mode of a new file (0666 less the umask).
  // A link is not followed; false when the entry is no regular file or the
  // change fails.
  virtual bool adoptFile(const std::string& name) = 0;
  // The entry's modification time (0 = now), a link left as it is.
  virtual bool setFileTime(const std::string& name, uint32_t time) = 0;
  // Makes it the current directory (a program started next runs there).
  virtual bool enter() = 0;
  virtual int lastError() const = 0;
};

// What mayUse asks of a name.
enum class Permission {
  Read,     // the file can be read, the directory listed (read and search rights)
  Write,    // the file can be written, files can be made in the directory
            // (write and search rights)
  Execute,  // the file can be started as a program
};

struct ProcessResult {
  bool started = false;  // false: the program could not be started at all
  int exitCode = -1;     // exit status, 128 + N when killed by signal N
};

class Platform {
 public:
  virtual ~Platform() = default;

  // nullptr on failure; lastError() tells why.
  //
  // No open waits: a fifo (or socket) under the name is refused with
  // kNotRegularFile, as is anything but a regular file or a character
  // device (/dev/null). Nothing is written through a link under the name
  // (ELOOP); a file written anew from its start gives way to a new file
  // instead when a link, a fifo or a second name of another file (a hard
  // link) stands there, and a file appended to or updated that has other
  // names is refused (kHardLinked). For reading, a symbolic link is
  // followed only when it belongs to this program's user or to root (a
  // link the operator made); one that another user planted is refused
  // (ELOOP).
  virtual std::unique_ptr<File> open(const std::string& path, Access access, Share share,
                                     OpenOptions options = {}) = 0;
  // The errno of the last failed call, of the platform or of a Directory
  // it opened.
  virtual int lastError() const = 0;

  // A directory, opened once (see Directory); nullptr on failure. A link
  // under its own name is followed only when it is the operator's (see
  // open for reading).
  virtual std::unique_ptr<Directory> openDirectory(const std::string& path) = 0;

  // Regular files of the pattern's directory whose names match its last
  // component as a DOS wildcard (8.3 semantics for "?" and "*"), without
  // regard to ASCII case; hidden "." files are not returned.
  virtual std::vector<DirEntry> findFiles(const std::string& pattern) = 0;

  // The name under which the file stands on disk: the name itself when it
  // exists, else the one entry of its directory that matches it without
  // regard to ASCII case, else the name unchanged. The directory part stays
  // as given. Programs started with a name need the real one.
  virtual std::string nameOnDisk(const std::string& path) = 0;
  virtual uint32_t fileTime(const std::string& path) = 0;  // 0 = missing
  virtual bool setFileTime(const std::string& path, uint32_t time) = 0;  // 0 = now
  virtual bool exists(const std::string& path) = 0;  // a regular file
  // True when the entry under the name is a symbolic link, whatever it
  // points at (or when it points nowhere).
  virtual bool isSymbolicLink(const std::string& path) = 0;
  virtual bool isDirectory(const std::string& path) = 0;
  // The program's own rights on the name, as access() tells them; nothing
  // is opened or changed.
  virtual bool mayUse(const std::string& path, Permission permission) = 0;
  virtual bool erase(const std::string& path) = 0;
  // One rename that replaces an existing target atomically.
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  virtual bool makeDirectory(const std::string& path) = 0;  // one level
  virtual bool changeDirectory(const std::string& path) = 0;
  virtual std::string currentDirectory() = 0;  // ends without "/" unless root
  virtual bool syncDirectory(const std::string& path) = 0;

  virtual uint32_t now() = 0;
  virtual std::tm localTime(uint32_t time) = 0;
  // Local time to seconds (mktime); tm_isdst as given.
  virtual uint32_t makeLocalTime(std::tm broken) = 0;
  virtual void sleepSeconds(unsigned seconds) = 0;
  // A wait of less than a second: readers of a file are given time to
  // finish what they started.
  virtual void sleepMilliseconds(unsigned milliseconds) = 0;

  virtual std::optional<std::string> getEnv(const std::string& name) = 0;
  // argv[0] is looked up through PATH; waits for the program to end.
  virtual ProcessResult spawn(const std::vector<std::string>& argv) = 0;
  virtual uint64_t freeMemory() = 0;
};

// The platform in force; the POSIX one unless a test installed another.
Platform& platform();
// Installs a platform (nullptr restores the POSIX one); returns the previous.
Platform* setPlatform(Platform* replacement);
Platform& posixPlatform();

// Forwards every call, so a test overrides only what it cares about.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  std::unique_ptr<File> open(const std::string& path, Access access, Share share,
                             OpenOptions options = {}) override {
    return target_.open(path, access, share, options);
  }
  int lastError() const override { return target_.lastError(); }
  std::unique_ptr<Directory> openDirectory(const std::string& path) override {
    return target_.openDirectory(path);
  }
  std::vector<DirEntry> findFiles(const std::string& pattern) override {
    return target_.findFiles(pattern);
  }
  std::string nameOnDisk(const std::string& path) override { return target_.nameOnDisk(path); }
  uint32_t fileTime(const std::string& path) override { return target_.fileTime(path); }
  bool setFileTime(const std::string& path, uint32_t time) override {
    return target_.setFileTime(path, time);
  }
  bool exists(const std::string& path) override { return target_.exists(path); }
  bool isSymbolicLink(const std::string& path) override { return target_.isSymbolicLink(path); }
  bool isDirectory(const std::string& path) override { return target_.isDirectory(path); }
  bool mayUse(const std::string& path, Permission permission) override {
    return target_.mayUse(path, permission);
  }
  bool erase(const std::string& path) override { return target_.erase(path); }
  bool rename(const std::string& from, const std::string& to) override {
    return target_.rename(from, to);
  }
  bool makeDirectory(const std::string& path) override { return target_.makeDirectory(path); }
  bool changeDirectory(const std::string& path) override { return target_.changeDirectory(path); }
  std::string currentDirectory() override { return target_.currentDirectory(); }
  bool syncDirectory(const std::string& path) override { return target_.syncDirectory(path); }
  uint32_t now() override { return target_.now(); }
  std::tm localTime(uint32_t time) override { return target_.localTime(time); }
  uint32_t makeLocalTime(std::tm broken) override { return target_.makeLocalTime(broken); }
  void sleepSeconds(unsigned seconds) override { target_.sleepSeconds(seconds); }
  void sleepMilliseconds(unsigned milliseconds) override {
    target_.sleepMilliseconds(milliseconds);
  }
  std::optional<std::string> getEnv(const std::string& name) override {
    return target_.getEnv(name);
  }
  ProcessResult spawn(const std::vector<std::string>& argv) override {
    return target_.spawn(argv);
  }
  uint64_t freeMemory() override { return target_.freeMemory(); }

 protected:
  Platform& target() { return target_; }

 private:
  Platform& target_;
};

// SIGINT and SIGTERM set the flag and do nothing else (installed once).
void installBreakHandler(std::atomic<bool>* flag);

// Why a call failed, as a message shows it after its own text: the
// system's text for the error number ("Permission denied"); a lock that
// another program holds is said to be one.
std::string failureReason(int error);
// The reason of the last failed call of the platform in force.
inline std::string lastFailureReason() { return failureReason(platform().lastError()); }

// True when standard output is a terminal (asked once, the first time).
bool standardOutputIsTerminal();

// Holding the output: standard output and standard error, of this program
// and of every program it starts, are kept in memory instead of being
// written. Releasing writes what was kept to the streams they were meant
// for, or discards it; either way later output goes where it went before.
// False when the output cannot be held (it is then written as usual).
enum class HeldOutput { Shown, Discarded };
bool holdStandardOutput();
void releaseStandardOutput(HeldOutput fate);

// Convenience wrappers over platform().
inline uint32_t fileTime(const std::string& path) { return platform().fileTime(path); }
inline bool setFileTime(const std::string& path, uint32_t time) {
  return platform().setFileTime(path, time);
}

}  // namespace korvane
