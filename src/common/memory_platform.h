// The platform in memory: files, directories, links, file times, locks,
// the clock and the environment, with no disk and no other program under
// them. The fuzz targets and most unit tests run the program on it; the
// contract tests (tests/common/platform_contract_test.cc) hold it and the
// POSIX platform to the same cases, so it is also the short account of
// what the POSIX platform promises.
//
// Where it goes its own way, because there is no system under it:
// - No program can be started: spawn reports that it was not.
// - The clock stands until its owner sets it or a wait advances it; a wait
//   takes no time. Local time is UTC.
// - The program runs as the user who owns its own entries. A right is that
//   of the owner's bits (the others' bits for another user's entries); an
//   open that lacks it fails (EACCES), as it does for any user but root.
// - A sync has nothing to make lasting, and succeeds.
// - Entries are listed in reverse name order: as arbitrary an order as a
//   disk's, so that nothing comes to rely on one, but the same every time.
// - A directory opened once is reached by name through
//   "/proc/self/fd/<number>/", as on Linux (Directory::entryPath).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/platform.h"

namespace korvane {

// Who owns an entry: the program's user (or root, whose links count as the
// operator's too), or another user of the system.
enum class Owner { Program, OtherUser };

struct MemoryFileSystem;

class MemoryPlatform : public Platform {
 public:
  // An empty file system with the directory /tmp, the current directory
  // "/", the clock at the given time.
  explicit MemoryPlatform(uint32_t now = 0);
  ~MemoryPlatform() override;
  MemoryPlatform(const MemoryPlatform&) = delete;
  MemoryPlatform& operator=(const MemoryPlatform&) = delete;

  // The owner's side: what the program only reads.
  void setNow(uint32_t time);
  void setEnv(const std::string& name, const std::string& value);
  void setFreeMemory(uint64_t bytes);
  // The bits a new file or directory does not get (as the umask).
  void setUmask(uint32_t mask);
  uint32_t umask() const;

  // What other programs and users do to the file system and this program
  // never does. False when the name cannot be made (lastError() tells why).
  bool makeSymbolicLink(const std::string& target, const std::string& path,
                        Owner owner = Owner::Program);
  bool makeHardLink(const std::string& existing, const std::string& path);
  // A fifo: an entry that is neither a file nor a directory.
  bool makeFifo(const std::string& path);
  // chmod: follows a link.
  bool setMode(const std::string& path, uint32_t mode);
  // lchown: a link is changed itself.
  bool setOwner(const std::string& path, Owner owner);

  std::unique_ptr<File> open(const std::string& path, Access access, Share share,
                             OpenOptions options = {}) override;
  int lastError() const override;
  std::unique_ptr<Directory> openDirectory(const std::string& path) override;
  std::vector<DirEntry> findFiles(const std::string& pattern) override;
  std::string nameOnDisk(const std::string& path) override;
  uint32_t fileTime(const std::string& path) override;
  bool setFileTime(const std::string& path, uint32_t time) override;
  bool exists(const std::string& path) override;
  bool isSymbolicLink(const std::string& path) override;
  bool isDirectory(const std::string& path) override;
  bool mayUse(const std::string& path, Permission permission) override;
  bool erase(const std::string& path) override;
  bool rename(const std::string& from, const std::string& to) override;
  bool makeDirectory(const std::string& path) override;
  bool changeDirectory(const std::string& path) override;
  std::string currentDirectory() override;
  bool syncDirectory(const std::string& path) override;
  uint32_t now() override;
  std::tm localTime(uint32_t time) override;
  uint32_t makeLocalTime(std::tm broken) override;
  void sleepSeconds(unsigned seconds) override;
  void sleepMilliseconds(unsigned milliseconds) override;
  std::optional<std::string> getEnv(const std::string& name) override;
  ProcessResult spawn(const std::vector<std::string>& argv) override;
  uint64_t freeMemory() override;

 private:
  // Shared with the files and directories opened, which may outlive it.
  std::shared_ptr<MemoryFileSystem> fs_;
};

}  // namespace korvane
