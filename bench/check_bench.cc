// korvane-lookup as an operator starts it, on a compiled synthetic list and
// on hostile copies of that database:
//   --check of the whole database                 <= 1.0 s, <= 16 MB
//   --check of its data file followed by a hole
//     to 4 GiB (a few kilobytes on disk)          <= 16 MB, the hole named
//   --net on an address index of two leaves that
//     link to each other, the file stretched by a
//     hole to 1 GiB                               <= 16 MB, exit status 2
// Median wall time of ROUNDS runs of each and the largest peak resident
// memory (ru_maxrss of the process), then one more run under RLIMIT_AS of
// 16 MiB that must give the same answer. The first run of the hole is the
// one that fills the kernel's page cache with its zeros.
//
//   check_bench [ENTRIES] [ROUNDS] [WORKDIR]   defaults 1000000 5 $TMPDIR/korvane-check-bench
//
// Exits 0 when every goal holds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/run_plan.h"
#include "index/compile_driver.h"
#include "nodelist_generator.h"
#include "run/output.h"
#include "run/run_state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool compile(const std::string& list, const std::string& work) {
  using namespace korvane;
  Configuration config;
  config.global.tmpPath = work + "/tmp/";
  fs::create_directories(config.global.tmpPath);
  DialTable dial;
  dial.entries.push_back(DialEntry{});
  config.global.dialTable = dial;
  auto def = std::make_unique<CompileDef>();
  def->databasePath = work + "/db/NODEX";
  def->sysopIndexPath = work + "/db/SYSOP";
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
  int level = 0;
  WorkDirectory workDirectory;
  try {
    compileDatabase(config, *def, run, workDirectory);
  } catch (const RunEnded& ended) {
    level = ended.errorlevel;
  }
  setConsoleSink(nullptr);
  return level == 0 && runState().errorlevel == 0;
}

struct Run {
  int status = -1;
  double seconds = 0;
  long peakKb = 0;
  std::string out;
};

// One process, its standard output kept, its error output dropped; with a
// limit, within that much address space (what it maps, libraries
// included, which bounds what it holds). Its peak resident memory counts
// the pages of this process it starts with, which is kept small for that.
Run runLookup(const std::string& binary, const std::vector<std::string>& args, const std::string& outPath,
              uint64_t addressSpace) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  Run run;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    dup2(null, 2);
    if (addressSpace > 0) {
      const rlimit limit{addressSpace, addressSpace};
      setrlimit(RLIMIT_AS, &limit);
    }
    execv(binary.c_str(), raw.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakKb = usage.ru_maxrss;
  std::ifstream in(outPath);
  run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

constexpr uint64_t kGoalBytes = uint64_t{16} << 20;

struct Row {
  std::string what;
  double firstSeconds = 0, medianSeconds = 0;
  long peakKb = 0;
  bool answered = false;  // the status and output the row expects, every time
  bool bounded = false;   // the same answer within 16 MiB of address space
  double goalSeconds = 0;  // 0: none
};

Row measure(const std::string& what, const std::string& binary, const std::vector<std::string>& args,
            int rounds, const std::string& outPath, int status, const std::string& expected,
            double goalSeconds) {
  Row row{what};
  row.goalSeconds = goalSeconds;
  row.answered = true;
  auto expectedRun = [&](const Run& run) {
    return run.status == status && run.out.find(expected) != std::string::npos;
  };
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const Run run = runLookup(binary, args, outPath, 0);
    if (i == 0) row.firstSeconds = run.seconds;
    times.push_back(run.seconds);
    row.peakKb = std::max(row.peakKb, run.peakKb);
    row.answered = row.answered && expectedRun(run);
  }
  std::sort(times.begin(), times.end());
  row.medianSeconds = times[times.size() / 2];
  row.bounded = expectedRun(runLookup(binary, args, outPath, kGoalBytes));
  return row;
}

void copyFile(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void putU32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const char* tmp = std::getenv("TMPDIR");
  const std::string work = argc > 3 ? argv[3] : std::string(tmp ? tmp : "/tmp") + "/korvane-check-bench";
  const std::string binary =
      (fs::absolute(fs::path(argv[0])).parent_path().parent_path() / "korvane-lookup").string();
  if (!fs::exists(binary)) {
    std::fprintf(stderr, "check_bench: %s is missing\n", binary.c_str());
    return 1;
  }
  fs::remove_all(work);
  fs::create_directories(work + "/db");
  const std::string list = work + "/NODELIST.065";
  korvane::bench::generateNodelist(list, entries);
  // In a child of its own, so that this process, whose pages the programs
  // it starts begin with, stays small.
  const pid_t compiler = fork();
  if (compiler == 0) _exit(compile(list, work) ? 0 : 1);
  int compiled = 0;
  waitpid(compiler, &compiled, 0);
  if (!WIFEXITED(compiled) || WEXITSTATUS(compiled) != 0) {
    std::fprintf(stderr, "check_bench: the compilation failed\n");
    return 1;
  }
  fs::remove(list);
  const std::string out = work + "/out.txt";

  // The data file, then a hole to 4 GiB.
  fs::create_directories(work + "/hole");
  for (const char* name : {"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX"}) {
    copyFile(work + "/db/" + name, work + "/hole/" + name);
  }
  const uint64_t dataSize = fs::file_size(work + "/db/NODEX.DAT");
  fs::resize_file(work + "/hole/NODEX.DAT", uint64_t{4} << 30);

  // Two leaves linked to each other, and nothing else but a hole.
  fs::create_directories(work + "/loop");
  copyFile(work + "/db/NODEX.DAT", work + "/loop/NODEX.DAT");
  std::string ndx(3 * 512, '\0');
  {
    std::ifstream in(work + "/db/NODEX.NDX", std::ios::binary);
    in.read(ndx.data(), static_cast<std::streamsize>(ndx.size()));
  }
  // The root: leaf 1; block 2 a copy of it, linked back to it.
  putU32(ndx, 2, 1);
  ndx.replace(1024, 512, ndx.substr(512, 512));
  putU32(ndx, 512 + 8, 2);
  putU32(ndx, 1024 + 4, 1);
  putU32(ndx, 1024 + 8, 1);
  {
    std::ofstream loop(work + "/loop/NODEX.NDX", std::ios::binary);
    loop.write(ndx.data(), static_cast<std::streamsize>(ndx.size()));
  }
  fs::resize_file(work + "/loop/NODEX.NDX", uint64_t{1} << 30);
  // The net of the leaf's last key, which goes on in the next leaf.
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(ndx[at]) | static_cast<uint8_t>(ndx[at + 1]) << 8);
  };
  const std::size_t lastKey = 512 + u16(512 + 16 + 8 * (u16(512 + 12) - 1));
  const std::string lastNet = std::to_string(u16(lastKey)) + ":" + std::to_string(u16(lastKey + 2));

  std::string load;
  std::ifstream("/proc/loadavg") >> load;
  std::vector<Row> rows;
  rows.push_back(measure("--check, " + std::to_string(entries) + " entries", binary,
                         {"-d", work + "/db", "--check"}, rounds, out, 0, "no faults\n", 1.0));
  rows.push_back(measure("--check, data file and a hole to 4 GiB", binary, {"-d", work + "/hole", "--check"},
                         rounds, out, 1,
                         "its indexes name no record in its last " +
                             std::to_string((uint64_t{4} << 30) - dataSize) + " bytes",
                         0));
  rows.push_back(measure("--net, two leaves linked to each other, 1 GiB sparse", binary,
                         {"-d", work + "/loop", "--net", lastNet}, 1, out, 2, "", 0));
  std::string loadAfter;
  std::ifstream("/proc/loadavg") >> loadAfter;

  std::printf("korvane-lookup (%ld cores, load average %s before, %s after; median of %d runs)\n\n",
              sysconf(_SC_NPROCESSORS_ONLN), load.c_str(), loadAfter.c_str(), rounds);
  std::printf("| run | first | median | peak RSS | answer | within 16 MiB of address space | goal |\n"
              "|---|---:|---:|---:|---|---|---|\n");
  bool held = true;
  for (const Row& row : rows) {
    const bool fast = row.goalSeconds == 0 || row.medianSeconds <= row.goalSeconds;
    const bool small = row.peakKb * 1024 <= static_cast<long>(kGoalBytes) && row.bounded;
    const bool ok = fast && small && row.answered;
    held = held && ok;
    const std::string goal = row.goalSeconds > 0 ? "at most 1.0 s and 16 MB" : "at most 16 MB";
    std::printf("| %s | %.3f s | %.3f s | %.1f MB | %s | %s | %s, %s |\n", row.what.c_str(),
                row.firstSeconds, row.medianSeconds, row.peakKb / 1024.0,
                row.answered ? "as expected" : "WRONG", row.bounded ? "yes" : "NO", goal.c_str(),
                ok ? "held" : "MISSED");
  }
  fs::remove_all(work);
  return held ? 0 : 1;
}
