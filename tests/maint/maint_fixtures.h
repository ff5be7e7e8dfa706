// Helpers of the list maintenance tests: archiver definitions for the real
// archivers, dates on the local clock, nodelists with a correct CRC.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/nodelist_crc.h"
#include "config/config_types.h"
#include "support/test_support.h"

namespace korvane::test {

// Local time of a calendar date (noon, so that no zone shift changes the day).
inline uint32_t localDate(int year, int month, int day, int hour = 12, int minute = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return static_cast<uint32_t>(std::mktime(&t));
}

// Noon of day-of-year `day` of `year`.
inline uint32_t dayOfYearDate(int year, int day) { return localDate(year, 1, day); }

inline std::shared_ptr<ArchiverDef> makeArchiver(const std::string& name, const std::string& ext,
                                                 int32_t offset, std::vector<uint8_t> signature,
                                                 const std::string& add,
                                                 const std::string& extract) {
  auto def = std::make_shared<ArchiverDef>();
  def->name = name;
  if (!ext.empty()) def->extension = ext;
  def->identOffset = offset;
  def->signature = std::move(signature);
  if (!add.empty()) def->addCommand = add;
  if (!extract.empty()) def->extractCommand = extract;
  return def;
}

// The real archivers of the system, latest definition first. The Extract
// commands junk stored paths; unzip matches names without regard to case.
// lhasa gives the names of DOS archives in lower case and matches names
// with case, so its command extracts every member (a nodelist archive
// holds one).
inline ArchiverList realArchivers() {
  ArchiverList list;
  list.push_back(makeArchiver("ZIP", "ZIP", 0, {'P', 'K', 3, 4}, "zip -j -q %a %f",
                              "unzip -o -j -C -qq %a %f"));
  list.push_back(makeArchiver("ARJ", "ARJ", 0, {0x60, 0xEA}, "arj a -y -e %a %f",
                              "arj e -y %a %f"));
  list.push_back(makeArchiver("LHA", "LZH", 2, {'-', 'l', 'h'}, "",
                              "lha -efi %a"));
  return list;
}

inline const ArchiverDef* archiverNamed(const ArchiverList& list, const std::string& name) {
  for (const auto& a : list) {
    if (a->name == name) return a.get();
  }
  return nullptr;
}

inline bool programAvailable(const std::string& name) {
  std::string command = "command -v " + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

#define SKIP_WITHOUT(program)                                                  \
  do {                                                                         \
    if (!::korvane::test::programAvailable(program)) {                         \
      GTEST_SKIP() << program << " is not installed";                          \
    }                                                                          \
  } while (0)

// A nodelist: the header line "...Day number DDD : CCCCC" with the CRC of
// the body lines, then the body, then the end-of-file character.
inline std::string makeNodelist(int day, const std::vector<std::string>& body,
                                bool withEof = true) {
  std::string text;
  for (const std::string& line : body) text += line + "\r\n";
  uint16_t crc = updateNodelistCrc(text, 0);
  char header[128];
  std::snprintf(header, sizeof header,
                ";A Testnet Nodelist for Friday, Day number %03d : %05u\r\n", day, crc);
  return header + text + (withEof ? std::string("\x1A") : std::string());
}

inline std::string headerOf(const std::string& list) { return list.substr(0, list.find('\n') + 1); }

// An executable script that writes each of its arguments on its own line, in
// brackets, to `out` (appending), then exits with `code`.
inline std::string writeArgsRecorder(const ScratchDir& dir, const std::string& name,
                                     const std::string& out, int code = 0, bool shebang = true) {
  std::string script = shebang ? "#!/bin/sh\n" : "";
  script += "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '" + out +
            "'\necho --- >> '" + out + "'\nexit " + std::to_string(code) + "\n";
  dir.write(name, script);
  changeMode(dir.file(name), 0755);
  return dir.file(name);
}

// An LHA archive (level-0 header, method -lh0-: stored) holding one file,
// as DOS archivers wrote them; lhasa can unpack but not make archives.
inline std::string makeLh0Archive(const std::string& name, const std::string& data) {
  auto crc16 = [](const std::string& bytes) {
    uint16_t crc = 0;
    for (unsigned char b : bytes) {
      crc ^= b;
      for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                                                  : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
  };
  auto u16 = [](std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  std::string body = "-lh0-";
  u16(body, static_cast<uint32_t>(data.size()));
  u16(body, static_cast<uint32_t>(data.size()) >> 16);
  u16(body, static_cast<uint32_t>(data.size()));
  u16(body, static_cast<uint32_t>(data.size()) >> 16);
  u16(body, 0);                                // time 00:00:00
  u16(body, (46u << 9) | (1u << 5) | 1u);      // 1 January 2026
  body += '\x20';                              // attribute
  body += '\0';                                // header level 0
  body += static_cast<char>(name.size());
  body += name;
  u16(body, crc16(data));
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  std::string archive;
  archive += static_cast<char>(body.size());
  archive += static_cast<char>(sum & 0xFF);
  return archive + body + data + std::string(1, '\0');
}

// Changes the current directory for one test and back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer)) previous_ = buffer;
    if (::chdir(dir.c_str()) != 0) previous_.clear();
  }
  ~ScopedCwd() {
    if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) {
    }
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string previous_;
};

}  // namespace korvane::test
