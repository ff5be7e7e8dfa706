// Compiles synthetic nodelists of growing size and asks the database
// through the reader: every address, as many absent ones, every sysop name
// and every net; then --check over the whole database, and one
// korvane-lookup process per address as a mailer's script would start it.
//
//   lookup_bench [SIZES] [WORKDIR]   SIZES e.g. 10000,100000,1000000
//
// Goals: an address costs a handful of block reads, so lookups stay in the
// tens of microseconds at a million entries; --check grows linearly; one
// process answers within a few milliseconds.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/run_plan.h"
#include "index/compile_driver.h"
#include "index/v7_check.h"
#include "index/v7_reader.h"
#include "nodelist_generator.h"
#include "run/output.h"
#include "run/run_state.h"

// For each list size, a generated nodelist is compiled into a data file and two indexes, the
// indexes are scanned to collect the keys, and those keys then drive the timed lookups through one
// open V7Database. The checker and the spawned processes open the same files by path, after the
// lookups. A failed compilation or open ends the program at once; a key that is not found or a
// fault from the checker only sets the exit status, so the remaining rows still print. The times
// are reported, not judged.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Failure can arrive two ways, as a thrown RunEnded or as an errorlevel left in runState(), so
// both must be zero for success.
bool compile(const std::string& list, const std::string& work) {
  using namespace korvane;
  Configuration config;
  config.global.tmpPath = work + "/tmp/";
  fs::create_directories(config.global.tmpPath);
  DialTable dial;
  dial.entries.push_back(DialEntry{});
  config.global.dialTable = dial;
  auto def = std::make_unique<CompileDef>();
  def->databasePath = work + "/NODEX";
  def->sysopIndexPath = work + "/SYSOP";
  auto l = std::make_unique<ListDef>();
  l->compileList = true;
  l->name = list;
  l->options.sysOpLst = true;
  CompileRun run;
  // This has to come before l is moved into def; afterwards l is null and could not be
  // dereferenced.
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
  // The sink points at the local console string, so it is cleared before that string goes out of
  // scope.
  setConsoleSink(nullptr);
  return level == 0 && runState().errorlevel == 0;
}

std::string addressText(const korvane::FidoAddress& a) {
  // Address parts are stored signed but printed unsigned, so a stored -1 comes out as 65535. Four
  // such parts with separators and the terminator need 24 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%u:%u/%u.%u", static_cast<uint16_t>(a.zone),
                static_cast<uint16_t>(a.net), static_cast<uint16_t>(a.node),
                static_cast<uint16_t>(a.point));
  return text;
}

// Milliseconds of one korvane-lookup process, the best of `times`.
double processMs(const std::string& binary, const std::string& dir, const std::string& address,
                 int times) {
  double best = 1e9;
  for (int i = 0; i < times; ++i) {
    std::vector<std::string> args = {binary, "-d", dir, address};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // null entry ends the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // The clock covers process creation, the lookup and the exit, since it is read only after
    // waitpid returns.
    best = std::min(best, since(start) * 1000);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvane;
  std::vector<uint64_t> sizes = {10000, 100000, 1000000};
  if (argc > 1) {
    sizes.clear();
    for (const char* p = argv[1]; *p;) {
      char* end = nullptr;
      sizes.push_back(std::strtoull(p, &end, 10));
      // For "10000,100000" the first pass stops at the comma and steps over it, and the second
      // ends at the terminator.
      p = *end == ',' ? end + 1 : end;
    }
  }
  const std::string work = argc > 2 ? argv[2] : (fs::temp_directory_path() / "korvane-lookup-bench").string();
  // The program is looked for one directory above the one holding this benchmark.
  const fs::path lookupBinary = fs::absolute(fs::path(argv[0])).parent_path().parent_path() / "korvane-lookup";
  std::printf("%9s %9s %11s %11s %11s %9s %9s %10s\n", "entries", "keys", "found us", "absent us",
              "sysop us", "net us", "check s", "process ms");
  int status = 0;
  for (uint64_t size : sizes) {
    // Wipes the whole work directory, here for every size and again at the end, so WORKDIR must
    // not hold anything worth keeping.
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string list = work + "/NODELIST.065";
    bench::generateNodelist(list, size);
    if (!compile(list, work)) {
      std::fprintf(stderr, "the compilation of %llu entries failed\n", static_cast<unsigned long long>(size));
      return 1;
    }
    const std::string dat = work + "/NODEX.DAT", ndx = work + "/NODEX.NDX", sysop = work + "/SYSOP.NDX";
    V7IndexReader addresses, names;
    std::vector<FidoAddress> keys;
    std::vector<std::string> nameKeys;
    addresses.open(ndx, V7KeyKind::Address);
    addresses.scanFrom(std::string(6, '\0'), [&](const V7Key& k) {
      FidoAddress a;
      if (v7KeyAddress(k.key, a)) keys.push_back(a);
      return true;
    });
    names.open(sysop, V7KeyKind::Name);
    names.scanFrom("", [&](const V7Key& k) {
      // Compares with the last kept name only, so a run of equal names collapses: A, A, B gives A,
      // B.
      if (nameKeys.empty() || names.compare(nameKeys.back(), k.key) != 0) nameKeys.push_back(k.key);
      return true;
    });
    V7Database db;
    // The later divisions by the key count and the pick of the middle key rely on keys not being
    // empty.
    if (!db.open(dat, ndx) || !db.openSysopIndex(sysop) || keys.empty()) return 1;

    auto start = Clock::now();
    V7Record r;
    for (const FidoAddress& a : keys) {
      if (db.findAddress(a, r) != V7Answer::Found) status = 1;
    }
    const double found = since(start) / keys.size() * 1e6;
    start = Clock::now();
    for (const FidoAddress& a : keys) {
      FidoAddress absent = a;
      // Setting the top bit turns node 101 into 32869 while zone and net stay real. The address is
      // absent as long as the list has no node numbers from 32768 up.
      absent.node = static_cast<int16_t>(static_cast<uint16_t>(a.node) | 0x8000);
      db.findAddress(absent, r);
    }
    const double absent = since(start) / keys.size() * 1e6;
    start = Clock::now();
    std::size_t bySysop = 0;
    for (const std::string& name : nameKeys) {
      if (db.findSysop(name, false, [&](const std::string&, const V7Record&) { return ++bySysop > 0; }) !=
          V7Answer::Found) {
        status = 1;
      }
    }
    // The floor of 1 avoids dividing by zero when the index yields no names.
    const double sysopUs = since(start) / std::max<std::size_t>(nameKeys.size(), 1) * 1e6;
    start = Clock::now();
    std::size_t net = 0;
    unsigned nets = 0;
    // Samples at most 100 keys spread over the index: 10,000 keys give a step of 101 and 100
    // calls, 50 keys a step of 1 and 50 calls. A large net can be asked more than once.
    for (std::size_t i = 0; i < keys.size(); i += keys.size() / 100 + 1, ++nets) {
      db.findNet(static_cast<uint16_t>(keys[i].zone), static_cast<uint16_t>(keys[i].net),
                 [&](const V7Record&) { return ++net > 0; });
    }
    const double netUs = since(start) / nets * 1e6;
    start = Clock::now();
    const V7CheckReport report = checkV7Database(dat, ndx, sysop);
    const double checkSeconds = since(start);
    if (!report.faults.empty()) status = 1;
    // A missing program or a failed run shows as -1 in the last column and leaves the exit status
    // alone.
    const double ms = fs::exists(lookupBinary)
                          ? processMs(lookupBinary.string(), work, addressText(keys[keys.size() / 2]), 20)
                          : -1;
    std::printf("%9llu %9zu %11.2f %11.2f %11.2f %9.1f %9.3f %10.2f\n",
                static_cast<unsigned long long>(size), keys.size(), found, absent, sysopUs, netUs,
                checkSeconds, ms);
  }
  fs::remove_all(work);
  return status;
}
