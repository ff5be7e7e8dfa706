// Compiles synthetic nodelists of growing size in memory mode and in file
// mode, each compilation in a fresh process, and prints the list input
// rate, the peak resident memory and the merge passes of the external sort.
//
//   compile_bench [--addresses] [SIZES] [WORKDIR]   SIZES e.g. 10000,100000,1000000
//
// Every compilation writes the data file, the address index, the sysop
// index and the user list; with --addresses only the first two.
//
// "seconds" is the compilation alone (wall clock, best of three); "cpu s"
// is the user and system time of that run's whole process.
//
// Goals: memory mode compiles 1,000,000 entries at 100 MB/s or more and
// grows no worse than n log n; file mode stays under 16 MB resident and
// within twice the time of memory mode.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/run_plan.h"
#include "index/compile_driver.h"
#include "index/merge_sort.h"
#include "nodelist_generator.h"
#include "run/output.h"
#include "run/run_state.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  double seconds = 0;
  unsigned passes = 0, runs = 0;
  long maxRssKb = 0;
  double cpuSeconds = 0;  // user and system time of the whole child
  int status = 0;
};

// In the child: one compilation; writes "seconds passes runs" to resultPath.
int runOne(bool memoryMode, bool sysops, const std::string& list, const std::string& work,
           const std::string& resultPath) {
  using namespace korvane;
  Configuration config;
  config.global.memoryMode = memoryMode;
  config.global.tmpPath = work + "/tmp/";
  fs::create_directories(config.global.tmpPath);
  // A dial table that carries costs, as a sysop's would: the own country,
  // the own area and the rest of the world.
  DialTable dial;
  dial.carriesCosts = true;
  dial.entries.push_back(DialEntry{"49-40", "", "", CostEntry{"", 10, 10, std::nullopt}});
  dial.entries.push_back(DialEntry{"49", "0", "", CostEntry{"", 30, 30, std::nullopt}});
  dial.entries.push_back(DialEntry{"", "00", "", CostEntry{"", 90, 90, std::string("CM")}});
  config.global.dialTable = dial;
  auto def = std::make_unique<CompileDef>();
  // Overrides of every kind for nodes of the generated zone 1 (nets
  // region * 100 + host), so that the lookups find something.
  for (int region = 10; region < 90; ++region) {
    for (int host = 0; host < 50; host += 5) {
      int16_t net = static_cast<int16_t>(region * 100 + host);
      def->overrides.passwords.push_back({{1, net, 101, 0}, "SECRET"});
      def->overrides.phones.push_back({{1, net, 102, 0}, "49-40-555-0102"});
      def->overrides.nodeFlags.push_back({{1, net, 103, 0}, "CM,XA,IBN"});
      def->overrides.flags.push_back({{1, net, 104, 0}, 0x0420});
      def->overrides.costs.push_back({{1, net, 105, 0}, 5, 7});
    }
  }
  def->databasePath = work + "/NODEX";
  if (sysops) {
    def->sysopIndexPath = work + "/SYSOP";
    def->userListPath = work + "/USERS.LST";
  }
  auto l = std::make_unique<ListDef>();
  l->compileList = true;
  l->name = list;
  l->options.sysOpLst = true;
  CompileRun run;
  run.lists.push_back(makeListRun(*l));
  run.lists.back().state.listDay = 65;
  def->lists.push_back(std::move(l));

  std::string console;
  setConsoleSink(&console);
  SortStats sorts;
  SortSettings sort;
  sort.stats = &sorts;
  auto start = std::chrono::steady_clock::now();
  int level = 0;
  WorkDirectory workDirectory;
  try {
    compileDatabase(config, *def, run, workDirectory, sort);
  } catch (const RunEnded& ended) {
    level = ended.errorlevel;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  setConsoleSink(nullptr);
  if (level != 0 || runState().errorlevel != 0) {
    std::fprintf(stderr, "compilation ended with errorlevel %d\n%s\n", level, console.c_str());
    return 1;
  }
  std::FILE* out = std::fopen(resultPath.c_str(), "w");
  if (!out) return 1;
  std::fprintf(out, "%.6f %u %u\n", seconds, sorts.mergePasses, sorts.initialRuns);
  std::fclose(out);
  return 0;
}

Result measure(const char* self, bool memoryMode, bool sysops, const std::string& list,
               const std::string& work) {
  Result r;
  fs::remove_all(work);
  fs::create_directories(work);
  std::string resultPath = work + "/result.txt";
  pid_t pid = fork();
  if (pid == 0) {
    execl(self, self, "--run", memoryMode ? "memory" : "file", sysops ? "sysops" : "addresses",
          list.c_str(), work.c_str(), resultPath.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct rusage usage{};
  int status = 0;
  wait4(pid, &status, 0, &usage);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.maxRssKb = usage.ru_maxrss;
  r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (std::FILE* in = std::fopen(resultPath.c_str(), "r")) {
    if (std::fscanf(in, "%lf %u %u", &r.seconds, &r.passes, &r.runs) != 3) r.status = 1;
    std::fclose(in);
  } else {
    r.status = 1;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "--run") == 0) {
    return runOne(std::strcmp(argv[2], "memory") == 0, std::strcmp(argv[3], "sysops") == 0,
                  argv[4], argv[5], argv[6]);
  }
  // --addresses: no sysop index and no user list, the address index alone.
  bool sysops = true;
  if (argc > 1 && std::strcmp(argv[1], "--addresses") == 0) {
    sysops = false;
    --argc;
    ++argv;
  }
  std::vector<uint64_t> sizes = {10000, 100000, 1000000};
  if (argc > 1) {
    sizes.clear();
    for (char* p = argv[1]; *p;) {
      sizes.push_back(std::strtoull(p, &p, 10));
      if (*p == ',') ++p;
    }
  }
  std::string work = argc > 2 ? argv[2] : (fs::temp_directory_path() / "korvane-bench").string();
  fs::create_directories(work);
  std::string self = fs::canonical("/proc/self/exe").string();

  std::printf("%s\n", sysops ? "data file, address index, sysop index and user list"
                              : "data file and address index");
  std::printf("%10s %10s  %-6s %9s %9s %9s %9s %7s %6s %10s\n", "entries", "list MB", "mode",
              "seconds", "MB/s", "cpu s", "peak MB", "passes", "runs", "ns/entry");
  double firstNs = 0;
  uint64_t firstSize = 0;
  int failures = 0;
  for (uint64_t size : sizes) {
    std::string list = work + "/BENCH.065";
    korvane::bench::GeneratedList made = korvane::bench::generateNodelist(list, size, 7);
    double mb = static_cast<double>(made.bytes) / 1e6;
    Result modes[2];
    for (int m = 0; m < 2; ++m) {
      bool memory = m == 0;
      // The best of three runs, to keep noise out of the rate.
      Result best;
      for (int round = 0; round < 3; ++round) {
        Result r = measure(self.c_str(), memory, sysops, list, work + (memory ? "/memory" : "/file"));
        if (r.status != 0) {
          best = r;
          break;
        }
        if (round == 0 || r.seconds < best.seconds) {
          long rss = std::max(best.maxRssKb, r.maxRssKb);
          best = r;
          best.maxRssKb = rss;
        }
      }
      modes[m] = best;
      if (best.status != 0) {
        std::printf("%10llu  %-6s failed (%d)\n", static_cast<unsigned long long>(made.entries),
                    memory ? "memory" : "file", best.status);
        ++failures;
        continue;
      }
      double ns = best.seconds * 1e9 / static_cast<double>(made.entries);
      std::printf("%10llu %10.1f  %-6s %9.3f %9.1f %9.3f %9.1f %7u %6u %10.0f\n",
                  static_cast<unsigned long long>(made.entries), mb, memory ? "memory" : "file",
                  best.seconds, mb / best.seconds, best.cpuSeconds, best.maxRssKb / 1024.0,
                  best.passes, best.runs, ns);
      if (memory && firstSize == 0) {
        firstNs = ns;
        firstSize = made.entries;
      } else if (memory) {
        double growth = ns / firstNs;
        double nlogn = std::log(static_cast<double>(made.entries)) /
                       std::log(static_cast<double>(firstSize));
        std::printf("%10s per-entry time x%.2f against %llu entries (n log n allows x%.2f)\n", "",
                    growth, static_cast<unsigned long long>(firstSize), nlogn);
      }
    }
    if (modes[0].status == 0 && modes[1].status == 0) {
      std::printf("%10s file mode takes %.2fx the time of memory mode\n", "",
                  modes[1].seconds / modes[0].seconds);
    }
    fs::remove(list);
  }
  fs::remove_all(work);
  return failures == 0 ? 0 : 1;
}
