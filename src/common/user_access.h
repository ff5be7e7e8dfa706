// The rights of a user of the system, asked of the system itself.
//
// korvane --check, started by root, judges the configuration as the user the
// service runs as would meet it. A child process takes that user's
// identity (supplementary groups, group, user) and answers each question
// with access(2), so every rule the system applies is the system's own:
// the owner, group and mode of each directory on the way, access control
// lists, read-only mounts. Reckoning it from the mode bits in this program
// would miss the last two and could only ever approximate the first.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/platform.h"

namespace korvane {

struct UserAccount {
  std::string name;  // the uid in decimal when the user database has none
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// The user of that name in the user database, else the one whose uid the
// name spells in decimal; none when neither is there.
std::optional<UserAccount> findAccount(const std::string& name);
// The user that owns the directory or file; none when it cannot be examined.
std::optional<UserAccount> ownerOf(const std::string& path);
// The user the program runs as (its effective uid).
UserAccount currentAccount();

// A child process that has become another user and answers for it. Only
// root can start one.
class AccessProbe {
 public:
  // nullptr when the child cannot be made or cannot become the user;
  // `error` then holds the system's reason.
  static std::unique_ptr<AccessProbe> start(const UserAccount& account, int& error);
  ~AccessProbe();
  AccessProbe(const AccessProbe&) = delete;
  AccessProbe& operator=(const AccessProbe&) = delete;

  // What Platform::mayUse tells for the program, told for the user: Read
  // and Write take the right to enter a directory too, Execute is the
  // right to start a file.
  [[nodiscard]] bool mayUse(const std::string& path, Permission permission);

 private:
  AccessProbe(pid_t child, int socket) : child_(child), socket_(socket) {}
  pid_t child_;
  int socket_;
};

}  // namespace korvane
