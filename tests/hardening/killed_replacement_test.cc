// The real program killed (SIGKILL: no run-ending routine) at random
// moments of a compilation under killafter, most of them while the new
// database replaces the old one. After every kill a reader must find the
// old database whole, the new one whole, or no address index (which it
// refuses); never an index over the data file of another generation. The
// user list is one generation whole, and the next run compiles again and
// ends with the new database.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

std::string configFor(bool fileMode) {
  return std::string("tmppath tmp\nkillafter\n") + (fileMode ? "FileMode\n" : "") +
         "dial\n  -  /\nend\n"
         "Version7 db NODEX SYSOP\n"
         "  FidoUserLst db/USERS.LST\n"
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
    return name == "NODEX.DAT" || name == "NODEX.NDX" || name == "SYSOP.NDX" || name == "USERS.LST";
  }
  int fd_;
};

// The steps of the replacement as the directory shows them, in order.
struct Step {
  uint32_t event;
  const char* name;
};
const Step kSteps[] = {{IN_DELETE, "NODEX.NDX"},   {IN_DELETE, "SYSOP.NDX"},
                       {IN_MOVED_TO, "NODEX.DAT"}, {IN_MOVED_TO, "SYSOP.NDX"},
                       {IN_MOVED_TO, "USERS.LST"}, {IN_MOVED_TO, "NODEX.NDX"}};

pid_t launch(const std::string& binary, const std::string& directory) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// What a kill left, named by the last step of the replacement it reached.
enum class Reached { Old, OldIndexGone, SysopIndexGone, DataMoved, SysopIndexMoved, UsersMoved, New };

const char* nameOf(Reached r) {
  switch (r) {
    case Reached::Old: return "old database";
    case Reached::OldIndexGone: return "old address index erased";
    case Reached::SysopIndexGone: return "old sysop index erased";
    case Reached::DataMoved: return "data file moved";
    case Reached::SysopIndexMoved: return "sysop index moved";
    case Reached::UsersMoved: return "user list moved";
    case Reached::New: return "new database";
  }
  return "";
}

class Replacement {
 public:
  explicit Replacement(bool fileMode) {
    dir_.write("KORVANE.CFG", configFor(fileMode));
    fs::create_directories(dir_.file("tmp"));
    dir_.write("nl/NODELIST.121", syntheticList(121, 20, 50));
    setMTime(dir_.file("nl/NODELIST.121"), noonOfDay(2026, 121));
    EXPECT_EQ(runKorvaneBinary(dir_.path(), {}).status, 0);
    old_ = readTree(dir_.file("db"));
    dir_.write("nl/NODELIST.122", syntheticList(122, 40, 100));
    setMTime(dir_.file("nl/NODELIST.122"), noonOfDay(2026, 122));
    before_.save(dir_.path());

    // A whole run, timed: from the start, and from the first change of a
    // database file to the end of the run.
    DatabaseWatch watch(dir_.file("db"));
    const Clock::time_point start = Clock::now();
    pid_t pid = launch(KORVANE_BINARY, dir_.path());
    EXPECT_TRUE(watch.waitFor(IN_DELETE | IN_MOVED_TO, "", start + kPatience));
    const Clock::time_point first = Clock::now();
    int status = 0;
    waitpid(pid, &status, 0);
    replacement_ = std::chrono::duration_cast<Micros>(Clock::now() - first);
    whole_ = std::chrono::duration_cast<Micros>(Clock::now() - start);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    new_ = readTree(dir_.file("db"));
    for (const auto& [name, content] : new_) EXPECT_NE(content, old_[name]) << name;
  }

  // Restores the tree and kills a run `delay` after its start, or, with a
  // step, `delay` after the directory showed that step. Returns true when
  // the kill ended the run.
  bool killedRun(Micros delay, const Step* step) {
    before_.restore();
    DatabaseWatch watch(dir_.file("db"));
    pid_t pid = launch(KORVANE_BINARY, dir_.path());
    if (step) watch.waitFor(step->event, step->name, Clock::now() + kPatience);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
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
    EXPECT_TRUE(data != nullptr) << "no data file";
    EXPECT_TRUE(users != nullptr) << "no whole user list";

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
      EXPECT_TRUE(data == address && sysops == address) << "the database mixes two generations";
      return address == &old_ ? Reached::Old : Reached::New;
    }
    if (data == &old_) return sysops ? Reached::OldIndexGone : Reached::SysopIndexGone;
    if (!sysops) return Reached::DataMoved;
    return users == &new_ ? Reached::UsersMoved : Reached::SysopIndexMoved;
  }

  // The next run compiles again, unless the killed one had saved its state
  // after a whole replacement, and ends with the new database.
  void checkRecovery(Reached reached) {
    BinaryRun next = runKorvaneBinary(dir_.path(), {});
    if (reached == Reached::New) {
      EXPECT_TRUE(next.status == 0 || next.status == 100) << next.status;
    } else {
      EXPECT_EQ(next.status, 0) << "the next run did not compile again";
    }
    EXPECT_TRUE(readTree(dir_.file("db")) == new_) << "the next run did not recover";
  }

  Micros whole() const { return whole_; }
  Micros replacement() const { return replacement_; }

 private:
  ScratchDir dir_;
  SavedTree before_;
  Tree old_, new_;
  Micros whole_{0}, replacement_{0};
};

TEST(KilledReplacement, EveryStateAKillLeavesIsOneGenerationOrRefused) {
  for (bool fileMode : {false, true}) {
    SCOPED_TRACE(fileMode ? "file mode" : "memory mode");
    Replacement r(fileMode);
    std::mt19937 rng(fileMode ? 2 : 1);
    std::map<Reached, int> seen;
    constexpr int kMinimum = 40, kMaximum = 200;
    constexpr std::size_t kReached = 7;  // the old database, each step, the new database
    int kills = 0;
    for (; kills < kMaximum && (kills < kMinimum || seen.size() < kReached); ++kills) {
      // One kill in four falls anywhere in the run; the others follow one
      // step of the replacement after a short while, each step in turn.
      const bool anywhere = kills % 4 == 0;
      const Step* step = anywhere ? nullptr : &kSteps[(kills - kills / 4 - 1) % std::size(kSteps)];
      const Micros span = anywhere ? r.whole() : r.replacement() / static_cast<int64_t>(std::size(kSteps));
      const Micros delay(std::uniform_int_distribution<int64_t>(0, span.count())(rng));
      SCOPED_TRACE("kill " + std::to_string(kills) + ", " + std::to_string(delay.count()) +
                   " us after " + (step ? std::string(step->name) + " changed" : "the start"));
      const bool killed = r.killedRun(delay, step);
      Reached reached = r.check();
      if (killed) ++seen[reached];
      r.checkRecovery(reached);
      if (::testing::Test::HasFailure()) break;
    }
    std::cout << (fileMode ? "file" : "memory") << " mode: " << kills << " kills (run "
              << r.whole().count() / 1000 << " ms, replacement " << r.replacement().count()
              << " us):";
    for (const auto& [step, count] : seen) std::cout << " " << nameOf(step) << " " << count << ";";
    std::cout << "\n";
    // Where syncing a directory costs nothing the steps follow each other
    // faster than a kill can be aimed; the states are checked all the same.
    if (r.replacement() >= Micros(500)) {
      EXPECT_EQ(seen.size(), kReached) << "not every step of the replacement was hit";
    }
  }
}

}  // namespace
}  // namespace korvane::test
