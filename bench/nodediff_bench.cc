// Applying a nodediff to a list of 100,000 lines, against copying the list
// with cp. The application reads the old list and the nodediff, checks the
// CRC, writes and syncs the new list, renames it into place and erases the
// old files; it must take no more than twice as long as a copy that is as
// safe against a power cut, cp followed by a sync of the copy. Against cp
// alone (which leaves the copy in the page cache) the ratio is shown too:
// on a real disk it is mostly what the flush costs.
//
//   nodediff_bench [lines] [rounds]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/nodelist_crc.h"
#include "maint/nodediff.h"
#include "run/output.h"
#include "run/run_state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string nodeLine(int i) {
  char line[160];
  std::snprintf(line, sizeof line,
                ",%d,Example_BBS_%d,Some_Town_ST,Sysop_Name_%d,1-555-%03d-%04d,33600,CM,XA,V34,"
                "INA:bbs%d.example.org,IBN,ITN\r\n",
                i % 30000, i, i, i % 1000, i % 10000, i);
  return line;
}

std::string header(int day, uint16_t crc) {
  char line[128];
  std::snprintf(line, sizeof line,
                ";A Benchnet Nodelist for Friday, March 6, 2026 -- Day number %03d : %05u\r\n",
                day, crc);
  return line;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;

  // Old list: lines 0..n-1. New list: lines 10..19 dropped, ten new lines
  // after the middle, everything else copied.
  std::string body;
  for (int i = 0; i < lines; ++i) body += nodeLine(i);
  std::string oldList = header(65, korvane::updateNodelistCrc(body, 0)) + body + "\x1A";
  std::string added;
  for (int i = 0; i < 10; ++i) added += nodeLine(lines + i);
  const int half = lines / 2;
  std::string newBody;
  for (int i = 0; i < lines; ++i) {
    if (i >= 10 && i < 20) continue;
    newBody += nodeLine(i);
    if (i == half) newBody += added;
  }
  std::string newHeader = header(72, korvane::updateNodelistCrc(newBody, 0));
  std::string diff = header(65, korvane::updateNodelistCrc(body, 0)) + "D1\r\nA1\r\n" + newHeader +
                     "C10\r\nD10\r\nC" + std::to_string(half + 1 - 20) + "\r\nA10\r\n" + added +
                     "C" + std::to_string(lines - half - 1) + "\r\n\x1A";

  fs::path dir = fs::temp_directory_path() / ("korvane-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string source = (dir / "SOURCE.LST").string();
  writeText(source, oldList);
  writeText((dir / "DIFF.SRC").string(), diff);

  std::string console;
  korvane::setConsoleSink(&console);

  // Interleaved rounds; the medians are compared.
  std::vector<double> applyTimes, copyTimes, durableTimes;
  for (int round = 0; round < rounds; ++round) {
    fs::copy_file(source, dir / "NODELIST.065", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "DIFF.SRC", dir / "NODEDIFF.072", fs::copy_options::overwrite_existing);
    fs::remove(dir / "NODELIST.072");
    korvane::DiffJob job;
    job.listPattern = (dir / "NODELIST.???").string();
    job.diffPattern = (dir / "NODEDIFF.???").string();
    job.oldDay = 65;
    job.diffDay = 72;
    auto start = Clock::now();
    int result = korvane::applyNodediff(job).value;
    applyTimes.push_back(seconds(Clock::now() - start));
    if (result != korvane::kDiffApplied || korvane::runState().errorlevel != 0) {
      korvane::setConsoleSink(nullptr);
      std::fprintf(stderr, "nodediff not applied (%d):\n%s", result, console.c_str());
      return 2;
    }
    console.clear();

    fs::remove(dir / "COPY.LST");
    std::string command = "cp '" + source + "' '" + (dir / "COPY.LST").string() + "'";
    start = Clock::now();
    if (std::system(command.c_str()) != 0) return 2;
    copyTimes.push_back(seconds(Clock::now() - start));

    // The application flushes the new list to disk before the old one goes;
    // a copy that is as safe against a power cut is cp followed by a sync.
    fs::remove(dir / "COPY.LST");
    std::string durable = command + " && sync '" + (dir / "COPY.LST").string() + "'";
    start = Clock::now();
    if (std::system(durable.c_str()) != 0) return 2;
    durableTimes.push_back(seconds(Clock::now() - start));
  }
  korvane::setConsoleSink(nullptr);

  std::ifstream check(dir / "NODELIST.072", std::ios::binary);
  std::string produced((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>());
  bool exact = produced == newHeader + newBody + "\x1A";
  fs::remove_all(dir);

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double applyMedian = median(applyTimes);
  const double copyMedian = median(copyTimes);
  const double durableMedian = median(durableTimes);
  double ratio = applyMedian / durableMedian;
  std::printf("list: %d lines, %zu bytes; nodediff %zu bytes\n", lines, oldList.size(),
              diff.size());
  std::printf("applyNodediff: %.2f ms (median of %d)\n", applyMedian * 1e3, rounds);
  std::printf("cp of the list: %.2f ms (median of %d)\n", copyMedian * 1e3, rounds);
  std::printf("cp and sync of the copy: %.2f ms (median of %d)\n", durableMedian * 1e3, rounds);
  std::printf("ratio to cp alone: %.2f\n", applyMedian / copyMedian);
  std::printf("ratio to cp and sync: %.2f (limit 2.00) %s; result %s\n", ratio,
              ratio <= 2.0 ? "PASS" : "FAIL", exact ? "exact" : "WRONG");
  return ratio <= 2.0 && exact ? 0 : 1;
}
