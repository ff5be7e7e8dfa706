// Helpers of the end-to-end tests that run the real program over real
// nodelists: pinned dates, file times, the archiver definitions of a Debian
// system, archive members, the status log and the state file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/binary_runner.h"
#include "support/test_support.h"

namespace korvane::test {

// Seconds of a calendar time in UTC; every run below gets TZ=UTC, so this is
// the program's local time as well.
inline uint32_t utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<uint32_t>(::timegm(&t));
}

// A run in local time UTC on the pinned day of every run (kPinnedToday).
inline BinaryOptions utcClock() {
  BinaryOptions options;
  options.env = {"TZ=UTC"};
  return options;
}

// A run whose clock starts at `date` (UTC). faketime moves the clock only:
// file times are left as the kernel keeps them (NO_FAKE_STAT), so a time the
// program gives a file is the time it reads back. Files the program writes
// carry the real time of writing, which the tests never compare.
inline BinaryOptions pinnedAt(const std::string& date) {
  BinaryOptions options = utcClock();
  options.fakeTime = date;
  return options;
}

// The same pin set up in the program's own environment, without the
// faketime wrapper: the wrapper runs the program as its child and does not
// pass a break signal on, so a run that is to be interrupted needs this
// form. Empty when the library is not installed.
inline std::optional<BinaryOptions> pinnedInProcess(const std::string& date) {
  if (fakeTimeLibrary().empty()) return std::nullopt;
  return pinnedAt(date);
}

inline uint32_t mtimeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_mtime) : 0;
}

// A word for /bin/sh: every byte inside single quotes stands for itself.
inline std::string shellWord(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The member names of a ZIP archive, one per line as unzip lists them. A
// missing archive is a test failure naming it.
inline std::string zipMembers(const std::string& archive) {
  if (!std::filesystem::exists(archive)) ADD_FAILURE() << "no archive " << archive;
  return commandOutput("unzip -Z1 " + shellWord(archive) + " 2>/dev/null");
}

inline std::string zipMember(const std::string& archive, const std::string& member) {
  if (!std::filesystem::exists(archive)) ADD_FAILURE() << "no archive " << archive;
  return commandOutput("unzip -p " + shellWord(archive) + " " + shellWord(member) + " 2>/dev/null");
}

// Archiver definitions for the archivers of a Debian system, as a user would
// write them: stored paths are junked, unzip matches names without case.
inline const char* const kArchiverDefinitions =
    "; archivers of this system\n"
    "Archiver ZIP\n"
    "  Extension ZIP\n"
    "  Ident     0,504b0304\n"
    "  Add       zip -q -j %a %f\n"
    "  Extract   unzip -o -qq -j -C %a %f\n"
    "End\n"
    "\n"
    "Archiver ARJ\n"
    "  Extension ARJ\n"
    "  Ident     0,60ea\n"
    "  Add       arj a -y -e %a %f\n"
    "  Extract   arj e -y %a %f\n"
    "End\n";

// The lines of the status log without their time stamps ("  21 Dec 02:35:10
// KRVN " in front of each).
inline std::vector<std::string> logTexts(const std::string& log) {
  std::vector<std::string> texts;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    std::size_t tag = line.find(" KRVN ");
    if (tag != std::string::npos) texts.push_back(line.substr(tag + 6));
    at = end + 2;
  }
  return texts;
}

// True when every text occurs in `haystack`, each after the one before.
inline ::testing::AssertionResult inOrder(const std::string& haystack,
                                          const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const std::string& text : texts) {
    std::size_t found = haystack.find(text, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing (in this order): \"" << text << "\"\nin:\n"
                                           << haystack;
    }
    at = found + text.size();
  }
  return ::testing::AssertionSuccess();
}

inline std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The list records of a state file: the version byte and configuration time,
// then per compile definition its 4-byte PasswordFile time and 16 bytes per
// list (PasswordFile time, list time, archive time, list day, rejected day).
struct StoredListState {
  uint32_t listTime = 0, arcTime = 0;
  int16_t listDay = 0, rejectedDiffDay = 0;
};

inline StoredListState storedState(const std::string& stateFile, std::size_t offset) {
  std::string b = readFile(stateFile);
  StoredListState s;
  if (b.size() < offset + 16) return s;
  auto u16 = [&](std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
  };
  auto u32 = [&](std::size_t at) { return static_cast<uint32_t>(u16(at)) | (static_cast<uint32_t>(u16(at + 2)) << 16); };
  s.listTime = u32(offset + 4);
  s.arcTime = u32(offset + 8);
  s.listDay = static_cast<int16_t>(u16(offset + 12));
  s.rejectedDiffDay = static_cast<int16_t>(u16(offset + 14));
  return s;
}

// The first list of the first compile definition of a configuration without
// a NoCompile section.
inline StoredListState firstListState(const std::string& stateFile) {
  return storedState(stateFile, 5 + 4);
}

// Every regular file below a directory with its size and time, to show
// that a run changed nothing.
inline std::map<std::string, std::pair<uintmax_t, uint32_t>> snapshot(const std::string& root) {
  std::map<std::string, std::pair<uintmax_t, uint32_t>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string path = e.path().string();
    files[path.substr(root.size())] = {e.file_size(), mtimeOf(path)};
  }
  return files;
}

// Any file of that name anywhere below a directory.
inline bool foundBelow(const std::string& root, const std::string& name) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().filename() == name) return true;
  }
  return false;
}

}  // namespace korvane::test
