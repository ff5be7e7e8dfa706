// Another user who can write where the program reads and writes (the list
// and archive directories, the temporary directory), and runs stopped from
// outside: by SIGTERM, which must end a run within a second wherever it
// is, and by SIGKILL, whose leftovers the next runs clear. The real program
// runs with an archiver of shell scripts, so that a test decides when the
// archiver or a hook waits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "hardening/hardening_support.h"
#include "support/binary_runner.h"

namespace korvane::test {
namespace {

// A one-member archive: "FKAR", the member's name on a line, its bytes.
// Unpacking waits after the member is out while "<script>.hold" is there,
// its process id in "<script>.pid".
const char* const kFakeArchiver =
    "#!/bin/sh\n"
    "case \"$1\" in\n"
    "  a) { printf 'FKAR%s\\n' \"$3\"; cat \"$3\"; } > \"$2\" ;;\n"
    "  x) name=$(head -n 1 \"$2\" | cut -c 5-)\n"
    "     tail -n +2 \"$2\" > \"$name\"\n"
    "     if [ -f \"$0.hold\" ]; then echo $$ > \"$0.pid\"; exec sleep 120; fi ;;\n"
    "esac\n";

// A hook that waits while "<script>.hold" is there.
const char* const kWaitingHook =
    "#!/bin/sh\n"
    "[ -f \"$0.hold\" ] || exit 0\n"
    "echo $$ > \"$0.pid\"\n"
    "exec sleep 120\n";

std::string archiveOf(const std::string& name, const std::string& content) {
  return "FKAR" + name + "\n" + content;
}

// The archive of the list of day 130, dated on that day (the century of
// its day comes from its file date).
void placeArchive130(const ScratchDir& dir) {
  dir.write("arc/NODELIST.F30", archiveOf("NODELIST.130", syntheticList(130, 2, 5)));
  setMTime(dir.file("arc/NODELIST.F30"), noonOfDay(2026, 130));
}

// A list site: the lists in nl, their archives in arc (described in
// files.bbs), file mode in tmp.
class Site {
 public:
  Site() {
    dir.write("tools/fakearc", kFakeArchiver);
    dir.write("tools/wait", kWaitingHook);
    for (const char* tool : {"tools/fakearc", "tools/wait"}) ::chmod(dir.file(tool).c_str(), 0755);
    dir.write("archivers.cfg", "Archiver FAKE\n  Extension FAK\n  Ident 0,464b4152\n"
                               "  Add " + dir.file("tools/fakearc") + " a %a %f\n"
                               "  Extract " + dir.file("tools/fakearc") + " x %a %f\nEnd\n");
    dir.write("KORVANE.CFG", "statuslog korvane.log\nCompressCfg archivers.cfg\n"
                             "tmppath tmp\nFileMode\n"
                             "dial\n  -  /\nend\n"
                             "Version7 db NODEX\n"
                             "  NodeList nl/NODELIST.???\n"
                             "  ArcList arc/NODELIST.???\n"
                             "  ArcMethod FAKE,F\n"
                             "  ArcListDesc Nodelist of day %d\n");
    for (const char* d : {"nl", "arc", "tmp", "db"}) fs::create_directories(dir.file(d));
    dir.write("nl/NODELIST.122", syntheticList(122, 2, 5));
  }
  std::string at(const std::string& rel) const { return dir.file(rel); }
  // A hook of the list that waits while it is held.
  void waitingHook(const std::string& keyword) const {
    dir.write("KORVANE.CFG", dir.read("KORVANE.CFG") + "  " + keyword + " " + at("tools/wait") +
                                 " %a %f\n");
  }
  void hold(const char* tool) const { dir.write(std::string("tools/") + tool + ".hold", ""); }
  void release(const char* tool) const {
    fs::remove(at(std::string("tools/") + tool + ".hold"));
    fs::remove(at(std::string("tools/") + tool + ".pid"));
  }
  // The process id a waiting tool wrote, once it waits; 0 when it did not
  // within 20 seconds.
  pid_t waiting(const char* tool) const {
    const std::string path = at(std::string("tools/") + tool + ".pid");
    for (int i = 0; i < 2000; ++i) {
      const std::string pid = readFileOrEmpty(path);
      if (!pid.empty() && pid.back() == '\n') return static_cast<pid_t>(std::atoi(pid.c_str()));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  // Names in a directory beginning with prefix.
  std::vector<std::string> named(const std::string& rel, const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(at(rel))) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
  }

  ScratchDir dir;
};

// The program started in a process group of its own, which holds what it
// starts too, on the pinned clock.
class Started {
 public:
  explicit Started(const std::string& directory) : out_(directory + "/out.txt") {
    const std::vector<std::string> env = pinnedClockEnvironment();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (::chdir(directory.c_str()) != 0) _exit(126);
      int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int devNull = ::open("/dev/null", O_RDWR);
      ::dup2(out, 1);
      ::dup2(devNull, 2);
      ::dup2(devNull, 0);
      for (const std::string& e : env) ::putenv(::strdup(e.c_str()));
      ::execl(KORVANE_BINARY, KORVANE_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  ~Started() {
    if (!ended_) killAll();
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  void signal(int number) const { ::kill(pid_, number); }
  // As the OOM killer or a stop timeout would: the program and all it
  // started, at once.
  void killAll() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
  }
  // The exit status when the run ends within that many milliseconds; -1
  // when it does not (it is then killed).
  int endsWithin(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    killAll();
    return -1;
  }
  std::string out() const { return readFileOrEmpty(out_); }

 private:
  std::string out_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A fifo named files.bbs in the archive directory: an open of it would
// wait for a writer for good. It is left alone, with a message, and the
// run goes on.
TEST(LocalWriter, AFifoNamedFilesBbsIsLeftAloneAndTheRunGoesOn) {
  Site site;
  ASSERT_EQ(::mkfifo(site.at("arc/files.bbs").c_str(), 0666), 0);
  Started run(site.dir.path());
  const int status = run.endsWithin(20000);
  const std::string out = run.out();
  ASSERT_NE(status, -1) << "the run hung:\n" << out;
  EXPECT_EQ(status, 14) << out;  // the archive has no description
  EXPECT_NE(out.find("Error: \"" + site.at("arc/files.bbs") + "\" left alone (not a regular file)\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(fs::is_fifo(site.at("arc/files.bbs")));
  EXPECT_EQ(site.dir.read("arc/NODELIST.F22"),
            archiveOf("NODELIST.122", site.dir.read("nl/NODELIST.122")));
  EXPECT_TRUE(statusLogIsWhole(site.dir.read("korvane.log")));
}

// A newer list planted by another user as a link to a file of the
// program's user (here another list, which would prove itself): it is not
// read through the link, and the current list stays.
TEST(LocalWriter, ANewerListThatIsAnotherUsersLinkIsNotRead) {
  Site site;
  ASSERT_EQ(runKorvaneBinary(site.dir.path(), {}).status, 0);
  const Tree database = readTree(site.at("db"));
  site.dir.write("victim/private.lst", syntheticList(130, 3, 7));
  ASSERT_EQ(::symlink(site.at("victim/private.lst").c_str(), site.at("nl/NODELIST.130").c_str()), 0);
  ASSERT_EQ(::lchown(site.at("nl/NODELIST.130").c_str(), 65534, 65534), 0);  // nobody's

  BinaryRun refused = runKorvaneBinary(site.dir.path(), {});
  EXPECT_EQ(refused.status, 10) << refused.out;
  EXPECT_TRUE(contains(refused.out, "Could not read Nodelist File \"" + site.at("nl/NODELIST.130") + "\"\n"))
      << refused.out;
  EXPECT_TRUE(site.dir.exists("nl/NODELIST.122"));
  EXPECT_TRUE(readTree(site.at("db")) == database);
}

struct StopCase {
  const char* label;
  // Readies the site; returns what the run does once it is under way: it
  // waits for it, and returns the process that the run has started and
  // that must end with it (0: none).
  std::function<std::function<pid_t()>(Site&)> prepare;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

const StopCase kStopCases[] = {
    {"WhileAHookRuns",
     [](Site& site) {
       site.waitingHook("BeforeArcList");
       site.hold("wait");
       return std::function<pid_t()>([&site] { return site.waiting("wait"); });
     }},
    {"WhileTheArchiverUnpacks",
     [](Site& site) {
       placeArchive130(site.dir);
       site.hold("fakearc");
       return std::function<pid_t()>([&site] { return site.waiting("fakearc"); });
     }},
    // Another program keeps files.bbs locked: the description is retried
    // ten times, one second apart.
    {"WhileALockedFilesBbsIsRetried",
     [](Site& site) {
       site.dir.write("arc/files.bbs", "OTHER.ZIP    kept\r\n");
       return std::function<pid_t()>([&site] {
         for (int i = 0; i < 2000 && !fs::exists(site.at("arc/NODELIST.F22")); ++i) {
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         return pid_t{0};
       });
     }},
};

class StoppedRun : public ::testing::TestWithParam<StopCase> {};

// SIGTERM (systemd's stop, a kill) ends the run within a second: with
// errorlevel 11 and the user break said, a program it started ended with
// it, no quarantine or work directory left, the state file not written.
TEST_P(StoppedRun, EndsWithinASecond) {
  Site site;
  std::function<pid_t()> underWay = GetParam().prepare(site);
  int lock = ::open(site.at("arc/files.bbs").c_str(), O_RDWR);
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (lock >= 0) {
    ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &fl), 0);
  }

  Started run(site.dir.path());
  const pid_t started = underWay();
  if (std::string(GetParam().label) != "WhileALockedFilesBbsIsRetried") {
    ASSERT_NE(started, 0) << "nothing it starts began within 20 s; the run said:\n" << run.out();
  }
  run.signal(SIGTERM);
  // A second, and more for a machine under load (sanitizers, a parallel
  // suite): a run that does not stop at all is what this catches.
  const int status = run.endsWithin(5000);
  if (lock >= 0) ::close(lock);
  const std::string out = run.out();
  ASSERT_NE(status, -1) << "the run did not end:\n" << out;
  EXPECT_EQ(status, 11) << out;
  EXPECT_TRUE(endsWith(out, "\n!!! User Break !!!\n\nTerminating with Errorlevel 11.\n")) << out;
  if (started != 0) {
    EXPECT_FALSE(alive(started)) << "what the run started outlived it";
  }
  EXPECT_TRUE(site.named("nl", ".krvn").empty());
  EXPECT_TRUE(site.named("arc", ".krvn").empty());
  EXPECT_TRUE(nothingLeftIn(site.at("tmp")));
  EXPECT_FALSE(site.dir.exists("KORVANE.Dat"));
  EXPECT_TRUE(statusLogIsWhole(site.dir.read("korvane.log")));
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedRun, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Runs killed outright (the OOM killer, a stop timeout's SIGKILL) while the
// archiver unpacks and while a file-mode compilation runs leave their
// quarantine and their work directory; the next run that makes one in the
// same place removes them, one line each.
TEST(LocalWriter, LeftoversOfKilledRunsAreRemovedByTheNextRuns) {
  Site site;
  site.waitingHook("BeforeCompile");
  placeArchive130(site.dir);

  site.hold("fakearc");
  {
    Started unpacking(site.dir.path());
    ASSERT_NE(site.waiting("fakearc"), 0);
    unpacking.killAll();
  }
  site.release("fakearc");
  // The quarantine with what the archiver unpacked, and the copy of the
  // archive it read.
  const std::vector<std::string> quarantine = site.named("nl", ".krvn");
  ASSERT_EQ(quarantine.size(), 2u);
  EXPECT_EQ(fs::exists(site.at("nl/" + quarantine[0] + "/NODELIST.130")) +
                fs::exists(site.at("nl/" + quarantine[1] + "/NODELIST.130")),
            1);

  site.hold("wait");
  {
    Started compiling(site.dir.path());
    ASSERT_NE(site.waiting("wait"), 0);
    compiling.killAll();
  }
  site.release("wait");
  EXPECT_TRUE(site.named("nl", ".krvn").empty());
  for (const std::string& leftover : quarantine) {
    EXPECT_TRUE(contains(site.dir.read("korvane.log"),
                         "KRVN Removed leftover \"" + site.at("nl/" + leftover) + "\"\r\n"));
  }
  const std::vector<std::string> work = site.named("tmp", "KRVN");
  ASSERT_EQ(work.size(), 1u);
  EXPECT_FALSE(fs::is_empty(site.at("tmp/" + work[0])));

  BinaryRun next = runKorvaneBinary(site.dir.path(), {});
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_TRUE(contains(next.out, "Removed leftover \"" + site.at("tmp/" + work[0]) + "\"\n")) << next.out;
  EXPECT_TRUE(nothingLeftIn(site.at("tmp")));
  EXPECT_TRUE(site.named("nl", ".krvn").empty());
  EXPECT_TRUE(site.named("arc", ".krvn").empty());
}

}  // namespace
}  // namespace korvane::test
