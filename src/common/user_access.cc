/*
 * Looks up system users and finds out, through a forked child that has taken on a user's identity,
 * whether that user may read, write or execute a path. start gathers the groups, makes a socket
 * pair and forks; the child runs serve, which reports one status and then takes questions. Each
 * mayUse sends one question and waits for its one answer, so calls on the same probe must not
 * overlap. Closing the socket in the destructor ends the child.
 */
#include "common/user_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "common/path.h"

namespace korvane {
namespace {

// A question to the child: the access(2) mode, then the name's length and
// the name. The answer is 0 or the errno of access(2).
struct Question {
  // Sent as raw memory: both ends are the same program after a fork, so they agree on the layout.
  int32_t mode;
  uint32_t length;
};

bool sendAll(int socket, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE that would end the
    // program. send may take only part, hence the loop.
    ssize_t n = ::send(socket, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receiveAll(int socket, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(socket, bytes, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The supplementary groups of the user as the user database lists them,
// its own group among them.
std::vector<gid_t> groupsOf(const UserAccount& account) {
  std::vector<gid_t> groups(32);
  // An account known only by its decimal uid has no entry to look up, so its one group is all
  // there is.
  if (::getpwnam(account.name.c_str()) == nullptr) return {static_cast<gid_t>(account.gid)};
  for (;;) {
    int count = static_cast<int>(groups.size());
    // Fails when the array is too small: a user in 40 groups fails with 32 places, the array grows
    // to 40, and the next round succeeds.
    if (::getgrouplist(account.name.c_str(), static_cast<gid_t>(account.gid), groups.data(),
                       &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      return groups;
    }
    // count now holds the number needed.
    groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                  : groups.size() * 2);
  }
}

// The child: becomes the user, says whether it did, then answers until the
// program closes its end. Only system calls here, and _exit: nothing of the
// program's own state (buffers, handlers at exit) is touched.
[[noreturn]] void serve(int socket, const UserAccount& account, const std::vector<gid_t>& groups) {
  int status = 0;
  // The user must change last: setgroups and setgid need root's rights, which setuid gives away.
  if (::setgroups(groups.size(), groups.data()) != 0 ||
      ::setgid(static_cast<gid_t>(account.gid)) != 0 ||
      ::setuid(static_cast<uid_t>(account.uid)) != 0) {
    status = errno;
  } else if (account.uid != 0 && ::setuid(0) == 0) {
    status = EPERM;  // root could be had back: the identity did not take
  }
  if (!sendAll(socket, &status, sizeof status) || status != 0) ::_exit(1);
  static char name[PATH_MAX + 1];
  for (;;) {
    Question question;
    // The limit leaves the last byte of name for the NUL. A closed socket also ends up here, which
    // is the normal way out.
    if (!receiveAll(socket, &question, sizeof question) || question.length > PATH_MAX ||
        !receiveAll(socket, name, question.length)) {
      ::_exit(0);
    }
    name[question.length] = '\0';
    int answer = ::access(name, question.mode) == 0 ? 0 : errno;
    if (!sendAll(socket, &answer, sizeof answer)) ::_exit(0);
  }
}

// Copies the name into a string, because the entry lies in storage that the next getpw call may
// overwrite.
UserAccount accountOf(const struct passwd& entry) {
  return {entry.pw_name, static_cast<uint32_t>(entry.pw_uid), static_cast<uint32_t>(entry.pw_gid)};
}

}  // namespace

std::optional<UserAccount> findAccount(const std::string& name) {
  if (const struct passwd* entry = ::getpwnam(name.c_str())) return accountOf(*entry);
  // A user whose name is all digits has already been found by name above. Nine digits are at most
  // 999999999, which fits a 32-bit uid.
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
      name.size() > 9) {
    return std::nullopt;
  }
  const uid_t uid = static_cast<uid_t>(std::strtoul(name.c_str(), nullptr, 10));
  if (const struct passwd* entry = ::getpwuid(uid)) return accountOf(*entry);
  return std::nullopt;
}

std::optional<UserAccount> ownerOf(const std::string& path) {
  struct stat st;
  if (::stat(normalizeSeparators(path).c_str(), &st) != 0) return std::nullopt;
  if (const struct passwd* entry = ::getpwuid(st.st_uid)) return accountOf(*entry);
  return UserAccount{std::to_string(st.st_uid), static_cast<uint32_t>(st.st_uid),
                     static_cast<uint32_t>(st.st_gid)};
}

UserAccount currentAccount() {
  const uid_t uid = ::geteuid();
  if (const struct passwd* entry = ::getpwuid(uid)) return accountOf(*entry);
  return {std::to_string(uid), static_cast<uint32_t>(uid), static_cast<uint32_t>(::getegid())};
}

std::unique_ptr<AccessProbe> AccessProbe::start(const UserAccount& account, int& error) {
  // Looked up here: the child makes no library calls that could lock.
  const std::vector<gid_t> groups = groupsOf(account);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = errno;
    return nullptr;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return nullptr;
  }
  if (child == 0) {
    ::close(ends[0]);
    serve(ends[1], account, groups);
  }
  ::close(ends[1]);
  // From here the probe owns the child and the socket, so the failure return below also closes the
  // one and reaps the other.
  std::unique_ptr<AccessProbe> probe(new AccessProbe(child, ends[0]));
  int status = 0;
  if (!receiveAll(probe->socket_, &status, sizeof status)) status = ECHILD;
  if (status != 0) {
    error = status;
    return nullptr;
  }
  return probe;
}

// The socket is closed before the wait: the child leaves its receive only when this end is gone,
// and waiting first would hang.
AccessProbe::~AccessProbe() {
  ::close(socket_);
  int status;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool AccessProbe::mayUse(const std::string& path, Permission permission) {
  const std::string name = path.empty() ? std::string(".") : normalizeSeparators(path);
  int mode = permission == Permission::Execute ? X_OK
             : permission == Permission::Write ? W_OK
                                               : R_OK;
  struct stat st;
  // This stat runs with the calling process's own rights, only to learn whether the path is a
  // directory; Read on one then asks for R_OK and X_OK together.
  if (permission != Permission::Execute && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    mode |= X_OK;
  }
  // A longer name would make the child exit, and every later question would fail with it.
  if (name.size() > PATH_MAX) return false;
  Question question{mode, static_cast<uint32_t>(name.size())};
  int answer = 0;
  if (!sendAll(socket_, &question, sizeof question) || !sendAll(socket_, name.data(), name.size()) ||
      !receiveAll(socket_, &answer, sizeof answer)) {
    return false;
  }
  return answer == 0;
}

}  // namespace korvane
