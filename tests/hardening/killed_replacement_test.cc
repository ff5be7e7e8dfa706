// The real program killed (SIGKILL: no run-ending routine) during a
// compilation under killafter: exactly before each step of the replacement
// (strace stops it at the system call of that step), and at random moments
// of the whole run. After every kill a reader must find the old database
// whole, the new one whole, or no address index (which it refuses); never an
// index over the data file of another generation. The user list is one
// generation whole, and the next run compiles again and ends with the new
// database.
//
// Without killafter the database is written in place, and the program is
// killed before every system call that changes one of its files. Then a
// data file may be cut short or half rewritten, but no index that a reader
// takes for whole stands over a data file of another generation, and the
// user list is the old one or the start of the new one.
//
// With V7Plus NODEX.DTP is one of the database's files: wherever an address
// index stands, the DTP is of its generation too.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "hardening/hardening_support.h"
#include "support/binary_runner.h"
#include "support/v7_reader.h"

namespace korvane::test {
namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

// Far more than a run takes (some milliseconds).
constexpr auto kPatience = std::chrono::seconds(10);

std::string configFor(bool fileMode, bool killAfter, bool v7Plus) {
  return std::string("tmppath tmp\n") + (killAfter ? "killafter\n" : "") +
         (fileMode ? "FileMode\n" : "") +
         "dial\n  -  /\nend\n"
         "Version7 db NODEX SYSOP\n"
         "  FidoUserLst db/USERS.LST\n" +
         (v7Plus ? "  V7Plus\n" : "") +
         "  SysOpLst\n"
         "  NodeList nl/NODELIST.???\n";
}

// Watches the database directory for the steps of the replacement: each
// old index that goes, each new file that takes its name.
class DatabaseWatch {
 public:
  explicit DatabaseWatch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.c_str(), IN_DELETE | IN_MOVED_TO);
  }
  ~DatabaseWatch() { ::close(fd_); }
  DatabaseWatch(const DatabaseWatch&) = delete;
  DatabaseWatch& operator=(const DatabaseWatch&) = delete;

  // Waits up to the deadline for an event of that mask on that name (on
  // any file of the database when the name is empty).
  bool waitFor(uint32_t mask, const std::string& name, Clock::time_point deadline) {
    alignas(inotify_event) char buffer[4096];
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buffer + at);
        if ((e->mask & mask) && e->len > 0 && (name.empty() ? isDatabaseFile(e->name) : name == e->name)) {
          return true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return false;
  }

 private:
  static bool isDatabaseFile(const std::string& name) {
    return name == "NODEX.DAT" || name == "NODEX.NDX" || name == "SYSOP.NDX" || name == "USERS.LST" ||
           name == "NODEX.DTP";
  }
  int fd_;
};

// The steps of the replacement in order: the system call of each and the
// first file it names (the old file that goes, the new file that moves).
struct Step {
  const char* call;
  const char* name;
};
const Step kSteps[] = {{"unlink", "NODEX.NDX"}, {"unlink", "SYSOP.NDX"},
                       {"rename", "NODEX.DA$"}, {"rename", "SYSOP.ND$"},
                       {"rename", "USERS.LS$"}, {"rename", "NODEX.ND$"}};
// With V7Plus the DTP follows the data file.
const Step kV7PlusSteps[] = {{"unlink", "NODEX.NDX"}, {"unlink", "SYSOP.NDX"},
                             {"rename", "NODEX.DA$"}, {"rename", "NODEX.DT$"},
                             {"rename", "SYSOP.ND$"}, {"rename", "USERS.LS$"},
                             {"rename", "NODEX.ND$"}};

// The pinned clock, running ten times as fast: the waits that a
// replacement makes for readers pass in a tenth of the time (no reader
// takes part here), and so do the kills' runs.
std::vector<std::string> fastClockEnvironment() {
  std::vector<std::string> environment = pinnedClockEnvironment();
  for (std::string& e : environment) {
    if (e.rfind("FAKETIME=", 0) == 0) e += " x10";
  }
  return environment;
}

pid_t launch(const std::vector<std::string>& argv, const std::string& directory) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    for (const std::string& e : fastClockEnvironment()) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// strace can stop a program at a system call (ptrace may be denied, as in
// some containers).
bool straceWorks() {
  if (!haveProgram("strace")) return false;
  pid_t pid = launch({"strace", "-qq", "-o", "/dev/null", "true"}, "/");
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a kill left, named by the last step of the replacement it reached.
enum class Reached {
  Old,
  OldIndexGone,
  SysopIndexGone,
  DataMoved,
  DtpMoved,
  SysopIndexMoved,
  UsersMoved,
  New
};

const char* nameOf(Reached r) {
  switch (r) {
    case Reached::Old: return "old database";
    case Reached::OldIndexGone: return "old address index erased";
    case Reached::SysopIndexGone: return "old sysop index erased";
    case Reached::DataMoved: return "data file moved";
    case Reached::DtpMoved: return "DTP moved";
    case Reached::SysopIndexMoved: return "sysop index moved";
    case Reached::UsersMoved: return "user list moved";
    case Reached::New: return "new database";
  }
  return "";
}

// A run's exit status: 128 + N when signal N ended it.
int statusOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One system call that changes a database file, as a run without
// killafter makes it: the call, the how-manieth of its kind among those
// traced, and the file.
struct Change {
  std::string call;
  int number = 0;
  std::string file;
};

// The database files, and the database directory itself: a call may name
// a file relative to the directory's descriptor.
std::vector<std::string> tracedPaths(const std::string& db) {
  std::vector<std::string> options;
  for (const char* name : {"", "/NODEX.DAT", "/NODEX.NDX", "/SYSOP.NDX", "/USERS.LST", "/NODEX.DTP"}) {
    options.push_back("-P");
    options.push_back(db + name);
  }
  return options;
}

// "?": a call this machine does not have is left out.
const char* const kChangingCalls =
    "?open,?openat,?creat,?write,?pwrite64,?writev,?ftruncate,?unlink,?unlinkat,?rename,?renameat,"
    "?renameat2";

// The calls of a strace log ("PID  call(arguments) = result") that change
// a database file, in order.
std::vector<Change> changesIn(const std::string& log) {
  std::map<std::string, int> numbers;
  std::vector<Change> changes;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find_first_not_of("0123456789 ");
    const std::size_t open = line.find('(', start);
    if (start == std::string::npos || open == std::string::npos) continue;
    const std::string call = line.substr(start, open - start);
    const std::string arguments = line.substr(open);
    const int number = ++numbers[call];
    const bool opening = call == "open" || call == "openat";
    if (opening && arguments.find("O_WRONLY") == std::string::npos &&
        arguments.find("O_RDWR") == std::string::npos &&
        arguments.find("O_CREAT") == std::string::npos) {
      continue;
    }
    // The file named first.
    std::size_t first = std::string::npos;
    std::string file;
    for (const char* name : {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX", "USERS.LST", "NODEX.DTP"}) {
      const std::size_t at = arguments.find(name);
      if (at < first) {
        first = at;
        file = name;
      }
    }
    if (!file.empty()) changes.push_back({call, number, file});
  }
  return changes;
}

class Replacement {
 public:
  explicit Replacement(bool fileMode, bool killAfter = true, bool v7Plus = false) : v7Plus_(v7Plus) {
    dir_.write("KORVANE.CFG", configFor(fileMode, killAfter, v7Plus));
    fs::create_directories(dir_.file("tmp"));
    // In place every call that changes a file is a kill: smaller lists.
    dir_.write("nl/NODELIST.121", killAfter ? syntheticList(121, 20, 50) : syntheticList(121, 8, 80));
    setMTime(dir_.file("nl/NODELIST.121"), noonOfDay(2026, 121));
    EXPECT_EQ(runKorvaneBinary(dir_.path(), {}).status, 0);
    old_ = readTree(dir_.file("db"));
    dir_.write("nl/NODELIST.122",
               killAfter ? syntheticList(122, 40, 100) : syntheticList(122, 10, 90));
    setMTime(dir_.file("nl/NODELIST.122"), noonOfDay(2026, 122));
    before_.save(dir_.path());

    // A whole run, timed: from the start, and from the first change of a
    // database file to the end of the run.
    DatabaseWatch watch(dir_.file("db"));
    const Clock::time_point start = Clock::now();
    pid_t pid = launch({KORVANE_BINARY}, dir_.path());
    EXPECT_TRUE(watch.waitFor(IN_DELETE | IN_MOVED_TO, "", start + kPatience));
    const Clock::time_point first = Clock::now();
    const int status = statusOf(pid);
    replacement_ = std::chrono::duration_cast<Micros>(Clock::now() - first);
    whole_ = std::chrono::duration_cast<Micros>(Clock::now() - start);
    EXPECT_EQ(status, 0);
    new_ = readTree(dir_.file("db"));
    for (const auto& [name, content] : new_) EXPECT_NE(content, old_[name]) << name;
  }

  // Restores the tree and kills a run `delay` after its start. Returns true
  // when the kill ended the run.
  bool killedRun(Micros delay) {
    before_.restore();
    pid_t pid = launch({KORVANE_BINARY}, dir_.path());
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    return statusOf(pid) == 128 + SIGKILL;
  }

  // Restores the tree and runs the program under strace, which kills it as
  // it enters the system call of that step, before the call takes effect.
  // Returns true when the kill ended the run.
  bool killedBefore(const Step& step) {
    before_.restore();
    const std::string call = step.call;
    pid_t pid = launch({"strace", "-f", "-qq", "-o", "/dev/null", "-P",
                        dir_.file(std::string("db/") + step.name), "-e", "trace=" + call, "-e",
                        "inject=" + call + ":signal=KILL:when=1", KORVANE_BINARY},
                       dir_.path());
    // strace ends as the program it ran ended: by the same signal.
    return statusOf(pid) == 128 + SIGKILL;
  }

  // The calls of a whole run that change a database file, as strace sees
  // them.
  std::vector<Change> changes() {
    before_.restore();
    const std::string log = dir_.file("strace.log");
    // LeakSanitizer cannot work under a tracer: a sanitized build that ends
    // by itself here would fail for that alone.
    std::string sanitizer = "ASAN_OPTIONS=";
    if (const char* options = std::getenv("ASAN_OPTIONS")) sanitizer += std::string(options) + ":";
    sanitizer += "detect_leaks=0";
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-y", "-o", log, "-E", sanitizer,
                                     "-e", std::string("trace=") + kChangingCalls};
    for (const std::string& p : tracedPaths(dir_.file("db"))) argv.push_back(p);
    argv.push_back(KORVANE_BINARY);
    EXPECT_EQ(statusOf(launch(argv, dir_.path())), 0);
    std::vector<Change> found = changesIn(log);
    fs::remove(log);
    return found;
  }

  // Restores the tree and kills the run under strace as it enters that
  // call. Returns true when the kill ended the run.
  bool killedBefore(const Change& change) {
    before_.restore();
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", "/dev/null",
                                     "-e", std::string("trace=") + kChangingCalls,
                                     "-e", "inject=" + change.call + ":signal=KILL:when=" +
                                               std::to_string(change.number)};
    for (const std::string& p : tracedPaths(dir_.file("db"))) argv.push_back(p);
    argv.push_back(KORVANE_BINARY);
    return statusOf(launch(argv, dir_.path())) == 128 + SIGKILL;
  }

  // Checks what is in place with the reader and by the bytes of each
  // generation; returns the step reached.
  Reached check() {
    Tree db = readTree(dir_.file("db"));
    auto generation = [&](const std::string& f) -> const Tree* {
      if (!db.count(f)) return nullptr;
      if (db[f] == old_.at(f)) return &old_;
      if (db[f] == new_.at(f)) return &new_;
      ADD_FAILURE() << f << " is neither generation whole";
      return nullptr;
    };
    const Tree* data = generation("NODEX.DAT");
    const Tree* address = generation("NODEX.NDX");
    const Tree* sysops = generation("SYSOP.NDX");
    const Tree* users = generation("USERS.LST");
    const Tree* dtp = v7Plus_ ? generation("NODEX.DTP") : data;
    EXPECT_TRUE(data != nullptr) << "no data file";
    EXPECT_TRUE(users != nullptr) << "no whole user list";
    EXPECT_TRUE(dtp != nullptr) << "no whole DTP";

    if (db.count("NODEX.NDX")) {
      // A reader opens this database: every key must lead to its system.
      V7IndexReader index;
      EXPECT_TRUE(index.open(dir_.file("db/NODEX.NDX"), V7KeyType::Address));
      EXPECT_EQ(index.check(), "");
      const std::string& bytes = db["NODEX.DAT"];
      int wrong = 0, past = 0;
      for (const V7Key& key : index.leafKeys()) {
        std::optional<V7Record> record = decodeV7Record(bytes, key.dataOffset);
        wrong += !record || record->address != v7KeyAddress(key.key);
      }
      EXPECT_EQ(wrong, 0) << "address lookups that lead to another system's record";
      V7IndexReader names;
      EXPECT_TRUE(names.open(dir_.file("db/SYSOP.NDX"), V7KeyType::Name)) << "no sysop index";
      std::map<uint32_t, bool> starts;
      for (const V7Record& r : decodeV7DataFile(bytes)) starts[r.offset] = true;
      for (const V7Key& key : names.leafKeys()) past += !starts.count(key.dataOffset);
      EXPECT_EQ(past, 0) << "sysop entries that point past a record";
      EXPECT_TRUE(data == address && sysops == address && dtp == address)
          << "the database mixes two generations";
      return address == &old_ ? Reached::Old : Reached::New;
    }
    if (data == &old_) return sysops ? Reached::OldIndexGone : Reached::SysopIndexGone;
    if (sysops) {
      EXPECT_TRUE(dtp == &new_) << "a new sysop index over the old DTP";
      return users == &new_ ? Reached::UsersMoved : Reached::SysopIndexMoved;
    }
    return v7Plus_ && dtp == &new_ ? Reached::DtpMoved : Reached::DataMoved;
  }

  // What a kill left of a database written in place, in words ("data file
  // new, address index cut short, ..."). An index a reader takes for whole
  // is one generation whole, over the data file of its own generation; any
  // other index is one a reader refuses.
  std::string checkInPlace() {
    Tree db = readTree(dir_.file("db"));
    auto state = [&](const std::string& f) -> std::string {
      if (!db.count(f)) return "missing";
      if (db[f] == old_.at(f)) return "old";
      if (db[f] == new_.at(f)) return "new";
      return "cut short";
    };
    const std::string data = state("NODEX.DAT");
    std::string seen = "data file " + data;
    const std::string dtp = v7Plus_ ? state("NODEX.DTP") : data;
    if (v7Plus_) seen += ", DTP " + dtp;
    for (const char* index : {"NODEX.NDX", "SYSOP.NDX"}) {
      const std::string s = state(index);
      seen += std::string(", ") + index + " " + s;
      if (s == "old" || s == "new") {
        EXPECT_EQ(s, data) << index << " stands over the data file of another generation";
        EXPECT_EQ(s, dtp) << index << " stands over the DTP of another generation";
      } else if (s == "cut short") {
        V7IndexReader reader;
        const bool whole = reader.open(dir_.file(std::string("db/") + index), V7KeyType::Address) &&
                           reader.control().blockSize == 512;
        EXPECT_FALSE(whole) << index << " cut short has a control block a reader trusts";
      }
    }
    const std::string users = state("USERS.LST");
    seen += ", user list " + users;
    if (users == "cut short") {
      const std::string& list = db["USERS.LST"];
      EXPECT_EQ(new_.at("USERS.LST").compare(0, list.size(), list), 0)
          << "the user list is neither the old one nor the start of the new one";
    }
    return seen;
  }

  // The next run compiles again, unless the killed one had saved its state
  // after a whole replacement, and ends with the new database.
  void checkRecovery(bool replaced) {
    const int status = statusOf(launch({KORVANE_BINARY}, dir_.path()));
    if (replaced) {
      EXPECT_TRUE(status == 0 || status == 100) << status;
    } else {
      EXPECT_EQ(status, 0) << "the next run did not compile again";
    }
    EXPECT_TRUE(readTree(dir_.file("db")) == new_) << "the next run did not recover";
  }

  Micros whole() const { return whole_; }
  Micros replacement() const { return replacement_; }

 private:
  bool v7Plus_;
  ScratchDir dir_;
  SavedTree before_;
  Tree old_, new_;
  Micros whole_{0}, replacement_{0};
};

TEST(KilledReplacement, AKillBeforeEachStepLeavesOneGenerationOrNone) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot stop a program here (missing, or ptrace denied)";
  for (bool v7Plus : {false, true}) {
    for (bool fileMode : {false, true}) {
      SCOPED_TRACE(std::string(fileMode ? "file mode" : "memory mode") + (v7Plus ? ", V7Plus" : ""));
      Replacement r(fileMode, true, v7Plus);
      // Before step i the replacement has taken the i steps in front of it.
      std::vector<Step> steps(std::begin(kSteps), std::end(kSteps));
      std::vector<Reached> expected = {Reached::Old, Reached::OldIndexGone, Reached::SysopIndexGone,
                                       Reached::DataMoved, Reached::SysopIndexMoved,
                                       Reached::UsersMoved};
      if (v7Plus) {
        steps.assign(std::begin(kV7PlusSteps), std::end(kV7PlusSteps));
        expected.insert(expected.begin() + 4, Reached::DtpMoved);
      }
      for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(std::string("killed before ") + steps[i].call + " of " + steps[i].name);
        ASSERT_TRUE(r.killedBefore(steps[i])) << "the run was not killed at that step";
        const Reached reached = r.check();
        EXPECT_EQ(nameOf(reached), std::string(nameOf(expected[i])));
        r.checkRecovery(reached == Reached::New);
      }
    }
  }
}

TEST(KilledReplacement, InPlaceAKillBeforeEachChangeLeavesNoIndexOverAnotherGeneration) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot stop a program here (missing, or ptrace denied)";
  for (auto [fileMode, v7Plus] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(std::string(fileMode ? "file mode" : "memory mode") + (v7Plus ? ", V7Plus" : ""));
    Replacement r(fileMode, false, v7Plus);
    const std::vector<Change> changes = r.changes();
    // Every file of the database changes, the old indexes go.
    std::set<std::string> changed;
    for (const Change& c : changes) changed.insert(c.file);
    EXPECT_EQ(changed.size(), v7Plus ? 5u : 4u);
    std::map<std::string, int> seen;
    for (const Change& c : changes) {
      SCOPED_TRACE("killed before " + c.call + " #" + std::to_string(c.number) + " of " + c.file);
      ASSERT_TRUE(r.killedBefore(c)) << "the run was not killed at that call";
      ++seen[r.checkInPlace()];
      r.checkRecovery(false);
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(seen.size(), 4u) << "the kills did not fall on the steps of the rewrite";
    std::cout << (fileMode ? "file" : "memory") << " mode" << (v7Plus ? ", V7Plus" : "") << ", "
              << changes.size() << " kills:\n";
    for (const auto& [state, count] : seen) std::cout << "  " << count << " x " << state << "\n";
  }
}

TEST(KilledReplacement, AKillAtARandomMomentLeavesOneGenerationOrNone) {
  for (bool fileMode : {false, true}) {
    SCOPED_TRACE(fileMode ? "file mode" : "memory mode");
    Replacement r(fileMode);
    std::mt19937 rng(fileMode ? 2 : 1);
    std::map<Reached, int> seen;
    constexpr int kKills = 40;
    for (int kills = 0; kills < kKills; ++kills) {
      // Half the kills fall anywhere in the run, half near its end, where
      // the replacement is.
      // A run started under load takes longer than the one timed.
      const Micros whole = r.whole() * 3 / 2;
      const Micros from = kills % 2 == 0 ? Micros(0) : whole - std::min(whole, r.replacement() * 4);
      const Micros delay(std::uniform_int_distribution<int64_t>(from.count(), whole.count())(rng));
      SCOPED_TRACE("kill " + std::to_string(kills) + ", " + std::to_string(delay.count()) +
                   " us after the start");
      const bool killed = r.killedRun(delay);
      Reached reached = r.check();
      if (killed) ++seen[reached];
      r.checkRecovery(reached == Reached::New);
      if (::testing::Test::HasFailure()) break;
    }
    std::cout << (fileMode ? "file" : "memory") << " mode: " << kKills << " kills (run "
              << r.whole().count() / 1000 << " ms, replacement " << r.replacement().count()
              << " us):";
    for (const auto& [step, count] : seen) std::cout << " " << nameOf(step) << " " << count << ";";
    std::cout << "\n";
  }
}

}  // namespace
}  // namespace korvane::test
