// Helpers of the fault-injection and crash-safety tests: the whole program
// run in-process under a fault platform, a working tree that is put back
// exactly (contents and file times) before every faulted run, the log of
// operations of a clean run, and checks of nodelists and status logs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/nodelist_crc.h"
#include "run/output.h"
#include "run/run_sequence.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace korvane::test {

namespace fs = std::filesystem;

// Noon of day-of-year `day` of `year`, local time.
inline uint32_t noonOfDay(int year, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = 0;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return static_cast<uint32_t>(std::mktime(&t));
}

struct InProcessRun {
  int status = -1;
  std::string console;
};

// runKorvane as main() calls it, with the platform installed, a fresh run
// state, the console captured and the banner (standard error) silenced.
inline InProcessRun runInProcess(const std::vector<std::string>& args, Platform& platform) {
  InProcessRun result;
  resetRunState();
  setConsoleSink(&result.console);
  std::fflush(stderr);
  int savedErr = ::dup(2);
  int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, 2);
  ::close(devNull);
  {
    ScopedPlatform installed(platform);
    std::vector<const char*> argv{"korvane"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    result.status = runKorvane(static_cast<int>(argv.size()), argv.data());
  }
  std::fflush(stderr);
  ::dup2(savedErr, 2);
  ::close(savedErr);
  setConsoleSink(nullptr);
  closeStatusLog();
  return result;
}

inline InProcessRun runInProcess(const std::vector<std::string>& args) {
  FaultPlatform clean;
  return runInProcess(args, clean);
}

// The regular files below a directory: relative path -> contents.
using Tree = std::map<std::string, std::string>;

inline Tree readTree(const std::string& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    tree[fs::relative(e.path(), root).string()] = readFile(e.path().string());
  }
  return tree;
}

// A saved working tree with the file times of every file, put back in
// place (same absolute paths, which the configurations name) as often as
// a test needs.
class SavedTree {
 public:
  void save(const std::string& root) {
    root_ = root;
    files_.clear();
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_directory()) {
        dirs_.push_back(fs::relative(e.path(), root).string());
        continue;
      }
      if (!e.is_regular_file()) continue;
      struct stat st;
      ::stat(e.path().c_str(), &st);
      files_.push_back({fs::relative(e.path(), root).string(), readFile(e.path().string()),
                        st.st_mtim});
    }
  }

  void restore() const {
    for (const auto& e : fs::directory_iterator(root_)) fs::remove_all(e.path());
    for (const std::string& d : dirs_) fs::create_directories(fs::path(root_) / d);
    for (const SavedFile& f : files_) {
      std::string path = (fs::path(root_) / f.name).string();
      writeFile(path, f.content);
      struct timespec times[2] = {f.mtime, f.mtime};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }

  const std::string& root() const { return root_; }

 private:
  struct SavedFile {
    std::string name;
    std::string content;
    struct timespec mtime;
  };
  std::string root_;
  std::vector<std::string> dirs_;
  std::vector<SavedFile> files_;
};

// One operation of a run as the fault platform counted it.
struct Operation {
  std::string kind;  // "open", "read", "write", "close", "rename", "erase", "sync"
  int number = 0;    // within its kind
  std::string path;
};

// Records every counted operation of the runs made with it.
struct OperationLog {
  std::vector<Operation> operations;
  void attach(FaultPlatform& p) {
    p.onOperation = [this](const char* kind, int n, const std::string& path) {
      operations.push_back({kind, n, path});
    };
  }
  int count(const std::string& kind) const {
    int n = 0;
    for (const Operation& o : operations) n += o.kind == kind;
    return n;
  }
  const Operation* find(const std::string& kind, int number) const {
    for (const Operation& o : operations) {
      if (o.kind == kind && o.number == number) return &o;
    }
    return nullptr;
  }
};

inline void failAt(FaultPlatform& p, const std::string& kind, int n) {
  if (kind == "open") p.failOpenAt = n;
  else if (kind == "read") p.failReadAt = n;
  else if (kind == "write") p.failWriteAt = n;
  else if (kind == "close") p.failCloseAt = n;
  else if (kind == "rename") p.failRenameAt = n;
  else if (kind == "erase") p.failEraseAt = n;
  else if (kind == "sync") p.failSyncAt = n;
}

inline bool fileExists(const std::string& path) { return fs::exists(path); }

// The names in a directory, files and directories alike (empty when it is
// missing).
inline std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Nothing in the directory: no file and no directory of a run.
inline ::testing::AssertionResult nothingLeftIn(const std::string& dir) {
  std::set<std::string> names = entriesOf(dir);
  if (names.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "left in " << dir << ":";
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    failure << " " << fs::relative(e.path(), dir).string();
  }
  return failure;
}

// The text with the name of every run's own temporary directory
// ("/KRVNxxxxxx/") replaced by "/KRVN*/", so that messages of two runs
// compare.
inline std::string withoutRunDirectories(std::string text) {
  for (std::size_t at = text.find("/KRVN"); at != std::string::npos; at = text.find("/KRVN", at + 1)) {
    if (at + 11 < text.size() && text[at + 11] == '/') text.replace(at, 12, "/KRVN*/");
  }
  return text;
}

// A message that names a file in the run's own temporary directory below
// tmpDir: before + "\"" + tmpDir + "/KRVNxxxxxx/" + name + "\"".
inline bool namesWorkFile(const std::string& text, const std::string& before,
                          const std::string& tmpDir, const std::string& name) {
  const std::string head = before + "\"" + tmpDir + "/KRVN";
  const std::string tail = "/" + name + "\"";
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    if (text.compare(at + head.size() + 6, tail.size(), tail) == 0) return true;
  }
  return false;
}

inline bool contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

inline bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A nodelist or nodediff result is whole when the CRC its first line
// declares is the CRC of the rest (up to the end-of-file character).
inline bool nodelistIsWhole(const std::string& list) {
  std::size_t firstEnd = list.find('\n');
  if (firstEnd == std::string::npos) return false;
  std::string header = list.substr(0, firstEnd);
  std::size_t colon = header.rfind(':');
  if (colon == std::string::npos) return false;
  unsigned declared = static_cast<unsigned>(std::atoi(header.c_str() + colon + 1));
  std::string body = list.substr(firstEnd + 1);
  std::size_t eof = body.find('\x1A');
  if (eof == std::string::npos) return false;
  body.resize(eof);
  return updateNodelistCrc(body, 0) == declared;
}

// Every line of a status log is whole: it ends in CR LF and, unless it is
// the empty line a run begins with, carries the time stamp and the tag.
inline ::testing::AssertionResult statusLogIsWhole(const std::string& log) {
  if (!log.empty() && !endsWith(log, "\r\n")) {
    return ::testing::AssertionFailure() << "the log ends inside a line: ..."
                                         << log.substr(log.size() > 80 ? log.size() - 80 : 0);
  }
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find("\r\n", at);
    std::string line = log.substr(at, end - at);
    at = end + 2;
    if (line.empty()) continue;
    // "  21 Dec 02:35:10 KRVN "
    if (line.size() < 23 || line.compare(0, 2, "  ") != 0 || line.compare(17, 6, " KRVN ") != 0) {
      return ::testing::AssertionFailure() << "not a whole log line: \"" << line << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

// A nodelist of one zone with `nets` nets of `nodes` nodes each, in the
// real format with its CRC, dated `day`.
inline std::string syntheticList(int day, int nets, int nodes, const char* flavour = "CM,XA,V34") {
  std::string body;
  body.reserve(static_cast<std::size_t>(nets) * nodes * 80);
  char line[160];
  body += "Zone,1,Synthetic_Zone,Somewhere,Zone_Coordinator,1-555-0000,33600,CM\r\n";
  for (int net = 100; net < 100 + nets; ++net) {
    std::snprintf(line, sizeof line, "Host,%d,Net_%d,Town_%d,Host_Sysop_%d,1-%d-0000,33600,CM\r\n",
                  net, net, net, net, net);
    body += line;
    for (int node = 1; node <= nodes; ++node) {
      std::snprintf(line, sizeof line, ",%d,System_%d_%d,Town_%d,Sysop_%d_%d,1-%d-%04d,33600,%s\r\n",
                    node, net, node, net, net % 997, node, net, node, flavour);
      body += line;
    }
  }
  char header[128];
  std::snprintf(header, sizeof header, ";A Synthetic Nodelist for day %03d -- Day number %03d : %05u\r\n",
                day, day, updateNodelistCrc(body, 0));
  return header + body + "\x1A";
}

// The real tqwNet chain-a: the list of day 2 and twelve nodediffs.
inline const std::vector<int> kChainADays = {23, 30, 51, 65, 79, 93, 135, 142, 163, 184, 198, 233};

inline std::string chainADiffName(int day) {
  char name[24];
  std::snprintf(name, sizeof name, "tqwdiff.%03d", day);
  return name;
}

// A configuration in `dir` that maintains the chain in dir/nl (and compiles
// it into dir/db), with the list and every nodediff in place, each dated its
// day of 2026.
inline void setUpChainA(const ScratchDir& dir) {
  const std::string root = dir.path();
  dir.write("KORVANE.CFG", "statuslog " + root + "/korvane.log\n"
                           "dial\n  -  /\nend\n"
                           "Version7 " + root + "/db NODEX\n"
                           "  NodeList " + root + "/nl/tqwnet.???\n"
                           "  NodeDiff " + root + "/nl/tqwdiff.???\n");
  setMTime(dir.file("KORVANE.CFG"), noonOfDay(2026, 1));
  dir.copyFixture("tqwnet/chain-a/tqwnet.002", "nl/tqwnet.002");
  setMTime(dir.file("nl/tqwnet.002"), noonOfDay(2026, 2));
  for (int day : kChainADays) {
    dir.copyFixture("tqwnet/chain-a/" + chainADiffName(day), "nl/" + chainADiffName(day));
    setMTime(dir.file("nl/" + chainADiffName(day)), noonOfDay(2026, day));
  }
}

}  // namespace korvane::test
