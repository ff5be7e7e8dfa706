// Pruning generations, erasing files and archives, files.bbs descriptions.
//
// A files.bbs line is the file name, blanks up to column 13 (at least one)
// and the description, at most 254 characters before its CR LF. Only the
// lines of archives this program makes or erases are touched; while lines
// are removed, the file is copied to files.bak beside it.
#include "maint/retention.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/path.h"
#include "common/platform.h"
#include "common/stream.h"
#include "run/output.h"

namespace korvane {
namespace {

constexpr std::size_t kDescriptionBuffer = 8192;
constexpr std::size_t kDescriptionLine = 2047;  // 2046 characters and the NUL
constexpr std::size_t kMaxExpansion = 255;
constexpr int kLockedRetries = 10;

void eraseEntry(const GenerationScan& scan, std::size_t index) {
  std::string name = *generationName(scan, static_cast<long>(index));
  if (scan.isArchive) {
    eraseArchive(name);
  } else {
    eraseFile(name, false);
  }
}

std::string descriptionBase(const std::string& archive) {
  return directoryPart(archive) + "files";
}

// A files.bbs that is a symbolic link is left alone: the archive
// directory may be one where others can write, and through a link planted
// there a description would be appended to a file elsewhere, and that
// file copied beside the archives as files.bak.
bool isLinkedDescription(const std::string& base) {
  return platform().isSymbolicLink(base + ".bbs");
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

void pruneGenerations(const GenerationScan& scan) {
  const std::size_t count = scan.entries.size();
  switch (scan.kind) {
    case GenerationKind::ListFiles:
      for (std::size_t i = 0; i + 1 < count; ++i) eraseEntry(scan, i);
      break;
    case GenerationKind::DiffFiles:
      for (std::size_t i = 0; i < scan.firstNewer && i < count; ++i) eraseEntry(scan, i);
      break;
    case GenerationKind::ListArchives:
    case GenerationKind::DiffArchives: {
      if (scan.keepCount < 0) break;
      // Newest to oldest, counting distinct days: the first keepCount days
      // stay with all their archives.
      int32_t days = 0;
      int lastDay = -1;
      for (std::size_t i = count; i-- > 0;) {
        if (scan.entries[i].day != lastDay) {
          lastDay = scan.entries[i].day;
          ++days;
        }
        if (days > scan.keepCount) eraseEntry(scan, i);
      }
      break;
    }
  }
}

void eraseAllGenerations(const GenerationScan& scan) {
  for (std::size_t i = 0; i < scan.entries.size(); ++i) eraseEntry(scan, i);
}

void eraseFile(const std::string& name, bool onlyIfExists) {
  if (onlyIfExists && !platform().exists(name)) return;
  if (platform().erase(name)) {
    say("Erased \"%s\"\n", name.c_str());
  } else {
    say("Cannot erase \"%s\" (%s)\n", name.c_str(), lastFailureReason().c_str());
  }
}

void eraseWithRetries(const std::string& name, int retries) {
  int tries = 0;
  while (!platform().erase(name)) {
    if (tries >= retries) {
      say("Cannot erase \"%s\" (%s)\n", name.c_str(), lastFailureReason().c_str());
      return;
    }
    ++tries;
    platform().sleepSeconds(1);
  }
}

void eraseArchive(const std::string& archive) {
  eraseFile(archive, false);
  if (removeDescription(fileNamePart(archive), descriptionBase(archive)) == -2) {
    say("Error deleting description for \"%s\"\n", archive.c_str());
  }
}

int removeDescription(const std::string& fileName, const std::string& base) {
  if (isLinkedDescription(base)) return -1;
  auto inFile = platform().open(base + ".bbs", Access::Read, Share::DenyWrite);
  if (!inFile) return -1;
  InputStream in(std::move(inFile), kDescriptionBuffer);
  // The name as it is on disk, so that the copy takes its place exactly.
  const std::string bbsPath = in.path();
  // The copy is a work file: whatever stands under its name is cleared, a
  // link is never written through.
  OpenOptions fresh;
  fresh.fresh = true;
  auto outFile = platform().open(base + ".bak", Access::Write, Share::DenyAll, fresh);
  if (!outFile) {
    in.close();
    return -2;
  }
  OutputStream out(std::move(outFile), kDescriptionBuffer, true);

  int result = -1;
  char buffer[kDescriptionLine];
  long n;
  while ((n = in.readLine(buffer, sizeof buffer)) > 0) {
    std::string_view line(buffer, std::strlen(buffer));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (startsWithIgnoreCase(line, fileName)) {
      result = 0;
      continue;
    }
    if (!out.write(line) || !out.write("\n")) {
      result = -2;
      break;
    }
  }
  if (n < 0) result = -2;  // a copy that stopped early must not replace the file
  in.close();
  if (!out.close()) result = -2;
  if (result == 0 && !platform().rename(base + ".bak", bbsPath)) result = -2;
  return result;
}

std::string expandDescription(const std::string& templateText, int day,
                              const std::string& archiverName) {
  std::string out;
  bool dated = day != -1;
  std::tm date{};
  if (dated) date = platform().localTime(dayToTime(day));
  for (std::size_t i = 0; i < templateText.size(); ++i) {
    char c = templateText[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= templateText.size()) break;
    char e = templateText[i];
    char buffer[64];
    if (e == 'D' && dated) {
      // The program does not call setlocale, so these are the C locale's
      // English month names.
      std::size_t n = std::strftime(buffer, 13, "%b %d, %Y", &date);
      out.append(buffer, n);
    } else if (e == 'L' && dated) {
      std::size_t n = std::strftime(buffer, 30, "%x", &date);
      out.append(buffer, n);
    } else if (e == 'd' && dated) {
      std::snprintf(buffer, sizeof buffer, "%03d", day);
      out += buffer;
    } else if (e == 'a') {
      out += archiverName;
    } else {
      out += e;
    }
  }
  if (out.size() > kMaxExpansion) out.resize(kMaxExpansion);
  return out;
}

void addDescription(const std::string& archive, const std::string& templateText, int day,
                    const std::string& archiverName) {
  std::string text = expandDescription(templateText, day, archiverName);
  const std::string base = descriptionBase(archive);
  const std::string name = fileNamePart(archive);
  removeDescription(name, base);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }

  if (isLinkedDescription(base)) return;
  std::unique_ptr<File> file;
  for (int attempt = 0;; ++attempt) {
    file = platform().open(base + ".bbs", Access::Append, Share::DenyAll);
    if (file || attempt >= kLockedRetries || platform().lastError() != kSharingViolation) break;
    platform().sleepSeconds(1);
  }
  if (!file) return;

  // A last line without its line end (a file edited by hand) is ended
  // first, so that the new line does not run on from it.
  bool endLastLine = false;
  if (file->size() > 0) {
    if (auto reader = platform().open(file->path(), Access::Read, Share::DenyNone)) {
      char last = '\n';
      endLastLine = reader->seekFromEnd(-1) && reader->read(&last, 1) == 1 && last != '\n';
    }
  }

  std::size_t blanks = name.size() < 13 ? 13 - name.size() : 1;
  std::size_t room = 254 > name.size() + blanks ? 254 - name.size() - blanks : 0;
  if (text.size() > room) text.resize(room);
  OutputStream out(std::move(file), 512, true);
  if (endLastLine) out.write("\n");
  out.write(name);
  out.write(std::string(blanks, ' '));
  out.write(text);
  out.write("\n");
  out.close();
}

}  // namespace korvane
