// The compile goals as ratios, measured side by side: the programs compile a
// list and `cut -d, -f2 LIST | LC_ALL=C sort -n > /dev/null` sorts its
// address column, one after the other in interleaved rounds, each run in a
// fresh process; the median wall times are compared.
//
//   ratio_bench BINDIR ROUNDS LIST...
//
// BINDIR holds korvane and korvane16. For every list:
//   memory mode, every output (data file, address index, sysop index, user
//   list) against the sort: at most 1.0;
//   memory mode, the database alone (data file and address index) against
//   the sort: at most 0.6;
//   file mode (-t), every output, against memory mode: at most 1.5;
//   korvane16, every output, against file mode: at most 1.1;
//   file mode's peak resident memory: at most 5 MB, and the same within
//   1 MB for every list (it must not grow with the list).
// Beside them, not judged: the file traffic of file mode's two sorts alone
// (the entry files, every run file the fixed sort writes, reads and
// deletes, and one read of each sorted file), with no comparison and no
// other work, against memory mode. File mode does memory mode's work, less
// its sort, plus this traffic: when the traffic alone takes more than half
// of memory mode, the file-mode goal cannot hold on this machine.
// Prints the rows of a Markdown table (list, run, median time, list input
// rate, peak resident memory, baseline, ratio, goal), without its header;
// exits 0 when every goal holds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compile/compile_context.h"
#include "index/index_files.h"
#include "index/merge_sort.h"

namespace {

namespace fs = std::filesystem;

struct Sample {
  double seconds = 0;
  long maxRssKb = 0;
  int status = 0;
};

// Runs argv in dir with standard output and error to dir/console.txt.
Sample runProcess(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string console = dir + "/console.txt";
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!std::freopen(console.c_str(), "w", stdout)) _exit(126);
    dup2(fileno(stdout), 2);
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  struct rusage usage{};
  int status = 0;
  wait4(pid, &status, 0, &usage);
  Sample s;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  s.maxRssKb = usage.ru_maxrss;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The file traffic of sorting `records` records of `recordSize` bytes with
// the program's own sort, without comparing them: the entry file written
// through 16,384-byte buffers; initial runs of C records; eight-way merge
// steps, from the highest run down, each slot read a buffer of C records at
// a time and the output written C records at a time; the runs merged
// deleted, a single run left renamed into the next level, the last run
// renamed to the entry file; the sorted file read once and deleted.
bool replaySort(const std::string& dir, const std::string& file, std::size_t recordSize,
                long records) {
  using korvane::sortRunName;
  const std::size_t capacity = korvane::kSortBufferBytes / recordSize;
  const std::size_t bytes = capacity * recordSize;
  std::vector<char> buffer(bytes), output(bytes);
  std::vector<std::vector<char>> slots(korvane::kMergeWays, std::vector<char>(bytes));
  auto writeAll = [](int fd, const char* p, std::size_t n) {
    for (ssize_t w; n > 0; p += w, n -= static_cast<std::size_t>(w)) {
      if ((w = write(fd, p, n)) <= 0) return false;
    }
    return true;
  };
  auto readFull = [](int fd, char* p, std::size_t n) {
    std::size_t got = 0;
    for (ssize_t r; got < n && (r = read(fd, p + got, n - got)) > 0;) got += static_cast<std::size_t>(r);
    return got;
  };
  auto create = [](const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  };
  const std::string path = dir + file;
  int fd = create(path);
  if (fd < 0) return false;
  std::vector<char> stream(16384, 'r');
  for (long left = records * static_cast<long>(recordSize); left > 0;) {
    std::size_t n = std::min<std::size_t>(stream.size(), static_cast<std::size_t>(left));
    if (!writeAll(fd, stream.data(), n)) return false;
    left -= static_cast<long>(n);
  }
  close(fd);

  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<std::size_t> lengths;
  for (std::size_t got; (got = readFull(in, buffer.data(), bytes)) > 0;) {
    int run = create(sortRunName(dir, 0, static_cast<unsigned>(lengths.size())));
    if (run < 0 || !writeAll(run, buffer.data(), got)) return false;
    close(run);
    lengths.push_back(got);
  }
  close(in);
  unlink(path.c_str());
  // A file of one buffer at most is sorted in memory and written back.
  if (lengths.empty()) {
    if ((fd = create(path)) < 0) return false;
    close(fd);
  } else if (lengths.size() == 1 && rename(sortRunName(dir, 0, 0).c_str(), path.c_str()) != 0) {
    return false;
  }
  for (unsigned level = 0; lengths.size() > 1; ++level) {
    std::vector<std::size_t> next;
    for (std::size_t p = lengths.size(); p > 0;) {
      if (p == 1) {
        if (rename(sortRunName(dir, level, 0).c_str(),
                   sortRunName(dir, level + 1, static_cast<unsigned>(next.size())).c_str()) != 0) {
          return false;
        }
        next.push_back(lengths[0]);
        p = 0;
        continue;
      }
      int out = create(sortRunName(dir, level + 1, static_cast<unsigned>(next.size())));
      if (out < 0) return false;
      int ins[korvane::kMergeWays];
      std::string names[korvane::kMergeWays];
      std::size_t ways = 0, total = 0;
      for (; ways < korvane::kMergeWays && p > 0; ++ways, --p) {
        names[ways] = sortRunName(dir, level, static_cast<unsigned>(p - 1));
        ins[ways] = open(names[ways].c_str(), O_RDONLY | O_CLOEXEC);
        if (ins[ways] < 0) return false;
        total += lengths[p - 1];
      }
      // The slots are refilled in turn; each buffer goes to the output
      // through the output buffer, as merged records do.
      for (bool more = true; more;) {
        more = false;
        for (std::size_t s = 0; s < ways; ++s) {
          std::size_t got = readFull(ins[s], slots[s].data(), bytes);
          if (got == 0) continue;
          more = true;
          std::memcpy(output.data(), slots[s].data(), got);
          if (!writeAll(out, output.data(), got)) return false;
        }
      }
      for (std::size_t s = 0; s < ways; ++s) {
        close(ins[s]);
        unlink(names[s].c_str());
      }
      close(out);
      next.push_back(total);
      if (next.size() == 1 && p == 0 &&
          rename(sortRunName(dir, level + 1, 0).c_str(), path.c_str()) != 0) {
        return false;
      }
    }
    lengths.swap(next);
  }
  if ((in = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) return false;
  while (readFull(in, buffer.data(), bytes) > 0) {
  }
  close(in);
  return unlink(path.c_str()) == 0;
}

// The entries a run compiled, from the last counts of its status log:
// {address index entries, sysop index entries}, {0, 0} when not found.
std::pair<long, long> compiledEntries(const std::string& statusLog) {
  std::ifstream log(statusLog);
  std::pair<long, long> counts{0, 0};
  for (std::string line; std::getline(log, line);) {
    std::size_t at = line.find('=');
    if (at == std::string::npos) continue;
    long n = std::atol(line.c_str() + at + 1);
    if (line.find("Address Index Entries") != std::string::npos) counts.first = n;
    if (line.find("SysOp   Index Entries") != std::string::npos) counts.second = n;
  }
  return counts;
}

enum Kind { kSort, kMemoryAll, kMemoryDb, kFileAll, kSmallAll, kTraffic, kKinds };
// Table cells: "\\|" is a bar inside a cell.
const char* const kNames[kKinds] = {
    "cut -d, -f2 \\| LC_ALL=C sort -n", "korvane, memory mode, every output",
    "korvane, memory mode, database only", "korvane -t, file mode, every output",
    "korvane16, every output", "file traffic of the two sorts alone, no comparison"};

// A run directory with the list and a configuration; the list keeps its
// extension, which is its day number.
std::string prepare(const std::string& work, const std::string& name, const std::string& list,
                    bool everyOutput) {
  std::string dir = work + "/" + name;
  fs::create_directories(dir + "/db");
  fs::create_directories(dir + "/tmp");
  std::string file = fs::path(list).filename().string();
  fs::copy_file(list, dir + "/" + file, fs::copy_options::overwrite_existing);
  std::ofstream config(dir + "/KORVANE.CFG");
  config << "statuslog korvane.log\ndial\n  -  /\nend\n";
  if (everyOutput) {
    config << "Version7 db NODEX SYSOP\n  FidoUserLst db/USERS.LST\n  SysOpLst\n";
  } else {
    config << "Version7 db NODEX\n";
  }
  config << "  NodeList " << file << " 2\n";
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  // ratio_bench --sort-traffic DIR ADDRESSES SYSOPS: one replay, timed by
  // the caller as a process of its own.
  if (argc == 5 && std::strcmp(argv[1], "--sort-traffic") == 0) {
    std::string dir = std::string(argv[2]) + "/";
    bool ok = replaySort(dir, korvane::kAddressEntryFile, korvane::kAddressEntrySize,
                         std::atol(argv[3])) &&
              replaySort(dir, korvane::kSysopEntryFile, korvane::kSysopEntrySize, std::atol(argv[4]));
    return ok ? 0 : 1;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: ratio_bench BINDIR ROUNDS LIST...\n");
    return 2;
  }
  std::string bin = fs::canonical(argv[1]).string();
  int rounds = std::max(1, std::atoi(argv[2]));
  std::string work = (fs::temp_directory_path() / ("korvane-ratio-" + std::to_string(getpid())))
                         .string();
  int failures = 0;
  std::vector<long> fileRss;
  // Rows of one table: list, run, median time, list input rate, peak
  // resident memory, what the run is held against, the ratio, the goal.
  auto row = [](const std::string& list, const char* run, double seconds, double mb, long kb,
                const char* against, double ratio, double limit) {
    std::printf("| %s | %s | %.3f s | %.1f MB/s | %.1f MB |", list.c_str(), run, seconds,
                mb / seconds, kb / 1024.0);
    if (against) {
      std::printf(" %s | %.2f | at most %.2f %s |\n", against, ratio, limit,
                  ratio <= limit ? "PASS" : "FAIL");
    } else {
      std::printf(" | | |\n");
    }
    return !against || ratio <= limit;
  };
  for (int i = 3; i < argc; ++i) {
    std::string list = fs::canonical(argv[i]).string();
    double mb = static_cast<double>(fs::file_size(list)) / 1e6;
    std::string name = fs::path(list).filename().string();
    std::string all = prepare(work, "all", list, true);
    std::string db = prepare(work, "db", list, false);
    std::string listInAll = all + "/" + name;
    std::vector<std::vector<std::string>> commands(kKinds);
    commands[kSort] = {"/bin/sh", "-c",
                       "cut -d, -f2 '" + listInAll + "' | LC_ALL=C sort -n > /dev/null"};
    commands[kMemoryAll] = {bin + "/korvane", "-f"};
    commands[kMemoryDb] = {bin + "/korvane", "-f"};
    commands[kFileAll] = {bin + "/korvane", "-f", "-t"};
    commands[kSmallAll] = {bin + "/korvane16", "-f"};
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<double> times[kKinds];
    long peak[kKinds] = {};
    bool failed = false;
    // One round untimed, to bring the list and the programs into the cache.
    for (int round = -1; round < rounds && !failed; ++round) {
      for (int k = 0; k < kKinds; ++k) {
        if (k == kTraffic && round < 0) {
          // The counts of the run just made in memory mode.
          auto [addresses, sysops] = compiledEntries(all + "/korvane.log");
          fs::create_directories(all + "/traffic");
          commands[kTraffic] = {self, "--sort-traffic", all + "/traffic",
                                std::to_string(addresses), std::to_string(sysops)};
        }
        Sample s = runProcess(k == kMemoryDb ? db : all, commands[k]);
        if (s.status != 0) {
          std::fprintf(stderr, "%s: \"%s\" failed with status %d (see %s)\n", name.c_str(),
                       kNames[k], s.status, (k == kMemoryDb ? db : all).c_str());
          failed = true;
          break;
        }
        if (round < 0) continue;
        times[k].push_back(s.seconds);
        peak[k] = std::max(peak[k], s.maxRssKb);
      }
    }
    if (failed) {
      ++failures;
      continue;
    }
    double med[kKinds];
    for (int k = 0; k < kKinds; ++k) med[k] = median(times[k]);
    char label[96];
    // Named by its directory and file name, e.g. "1000000-entries/NODELIST.065".
    std::string shown = fs::path(list).parent_path().filename().string() + "/" + name;
    std::snprintf(label, sizeof label, "%s, %.1f MB", shown.c_str(), mb);
    bool ok = row(label, kNames[kSort], med[kSort], mb, peak[kSort], nullptr, 0, 0);
    ok = row(label, kNames[kMemoryAll], med[kMemoryAll], mb, peak[kMemoryAll], kNames[kSort],
             med[kMemoryAll] / med[kSort], 1.0) && ok;
    ok = row(label, kNames[kMemoryDb], med[kMemoryDb], mb, peak[kMemoryDb], kNames[kSort],
             med[kMemoryDb] / med[kSort], 0.6) && ok;
    ok = row(label, kNames[kFileAll], med[kFileAll], mb, peak[kFileAll], kNames[kMemoryAll],
             med[kFileAll] / med[kMemoryAll], 1.5) && ok;
    ok = row(label, kNames[kSmallAll], med[kSmallAll], mb, peak[kSmallAll], kNames[kFileAll],
             med[kSmallAll] / med[kFileAll], 1.1) && ok;
    std::printf("| %s | %s | %.3f s | | | %s | %.2f | not judged; the file-mode goal leaves at most 0.50 |\n",
                label, kNames[kTraffic], med[kTraffic], kNames[kMemoryAll],
                med[kTraffic] / med[kMemoryAll]);
    double fileMb = peak[kFileAll] / 1024.0;
    std::printf("| %s | file mode peak resident memory | | | %.1f MB | 5 MB | %.2f | at most 1.00 %s |\n",
                label, fileMb, fileMb / 5.0, fileMb <= 5.0 ? "PASS" : "FAIL");
    ok = fileMb <= 5.0 && ok;
    if (!ok) ++failures;
    fileRss.push_back(peak[kFileAll]);
  }
  if (fileRss.size() > 1) {
    auto [low, high] = std::minmax_element(fileRss.begin(), fileRss.end());
    bool ok = *high - *low <= 1024;
    if (!ok) ++failures;
    std::printf("| every list | file mode peak resident memory, largest against smallest | | | "
                "%.1f MB | %.1f MB | +%.1f MB | at most +1.0 MB %s |\n",
                *high / 1024.0, *low / 1024.0, (*high - *low) / 1024.0, ok ? "PASS" : "FAIL");
  }
  fs::remove_all(work);
  return failures == 0 ? 0 : 1;
}
