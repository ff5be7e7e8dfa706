/*
 * Runs the built program as a child process with its clock started at a fixed date, and returns
 * its exit status and output. The clock is moved by preloading libfaketime through the
 * environment; where no library is found, the list of entries is empty and the faketime command is
 * put in front of the program instead. The child's output goes to files in a scratch directory,
 * which the parent reads after waiting for it. The child uses plain system calls on those paths,
 * so the test program has to be linked with the POSIX base platform.
 */
#include "support/binary_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/test_support.h"

namespace korvane::test {

bool haveProgram(const std::string& name) {
  std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string fakeTimeLibrary() {
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/faketime/libfaketime.so.1"}) {
    if (::access(lib, R_OK) == 0) return lib;
  }
  return "";
}

std::vector<std::string> pinnedClockEnvironment(const std::string& date) {
  const std::string library = fakeTimeLibrary();
  if (library.empty()) return {};
  return {"LD_PRELOAD=" + library, "FAKETIME=@" + date, "NO_FAKE_STAT=1"};
}

std::string pinnedClockShellPrefix(const std::string& date) {
  std::string words;
  for (const std::string& entry : pinnedClockEnvironment(date)) {
    // The value goes in quotes because the date has a space, and only the first '=' splits the
    // entry: FAKETIME='@2026-06-15 12:00:00'.
    const std::size_t eq = entry.find('=');
    words += entry.substr(0, eq + 1) + "'" + entry.substr(eq + 1) + "' ";
  }
  return words;
}

BinaryRun runKorvaneBinary(const std::string& directory, const std::vector<std::string>& args,
                           const BinaryOptions& options) {
  BinaryRun result;
  ScratchDir capture;
  std::string outPath = capture.file("stdout");
  std::string errPath = capture.file("stderr");
  std::vector<std::string> argv;
  std::vector<std::string> env = options.env;
  // The library is preloaded directly: the faketime wrapper keeps a
  // semaphore per process id in /dev/shm, which a wrapper killed by a test
  // leaves behind, and a later wrapper that gets the same id then fails
  // to start the program (exit status 1).
  const std::string today = options.fakeTime.empty() ? kPinnedToday : options.fakeTime;
  std::vector<std::string> clock = pinnedClockEnvironment(today);
  if (clock.empty()) argv = {"faketime", "-f", "@" + today};
  // The clock entries come last, so putenv lets them replace entries of the same name from the
  // options.
  env.insert(env.end(), clock.begin(), clock.end());
  argv.push_back(options.binary.empty() ? std::string(KORVANE_BINARY) : options.binary);
  argv.insert(argv.end(), args.begin(), args.end());

  pid_t pid = fork();
  if (pid == 0) {
    // _exit leaves without running the exit handlers the child inherited from the test program;
    // 126 marks a failed preparation and 127 a failed execvp.
    if (chdir(directory.c_str()) != 0) _exit(126);
    // Opened before the user changes, as the new user may have no right to write in the scratch
    // directory.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(out, 1);
    dup2(err, 2);
    dup2(in, 0);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    // Groups go before the user: once root has become another user, it can no longer change them.
    if (options.gid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(options.gid) != 0)) _exit(126);
    if (options.uid >= 0 && ::setuid(options.uid) != 0) _exit(126);
    if (options.addressSpaceLimit > 0) {
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  if (options.interruptAfterMs >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.interruptAfterMs));
    kill(pid, SIGINT);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by SIGINT, signal 2, gives 130.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  // The child creates them after its chdir; one that could not change
  // directory (status 126) leaves none.
  result.out = readFileOrEmpty(outPath);
  result.err = readFileOrEmpty(errPath);
  return result;
}

}  // namespace korvane::test
