// Dated generations of one name and their order on the day circle.
#include "maint/generations.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/path.h"
#include "common/platform.h"
#include "config/archiver_defs.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// Reads the day out of the last three characters of file names and puts the files matching one
// pattern in age order. A scan turns each day into a signed key, negative when the day lies in the
// previous cycle, sorts by it and then restores the plain days. The GenerationScan it fills feeds
// the functions that rebuild names, choose the newest archive and walk the newer entries. That
// walk keeps its place in the scan itself, so firstNewer has to run before nextNewer.
constexpr int kCircle = 367;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int todayDay() { return dayOfYear(platform().now()); }

// The latest day that still belongs to the current cycle.
int windowEnd(int today) { return (today + 10) % kCircle; }

std::size_t baseLength(const std::string& pattern) {
  return pattern.size() >= 3 ? pattern.size() - 3 : 0;
}

// The day of a dated archive extension "Xnn": the two digits give the day
// modulo 100, the century of days comes from the file's own date.
int archiveDay(int twoDigits, int fileDay) {
  // The window is taken from the file's own date, not from today. File day 125 gives b = 135:
  // digits 30 are day 130, while 40 lies beyond 35 and falls back to day 40.
  int b = (fileDay + 10) % kCircle;
  int hundreds = b - b % 100;
  int low = b % 100;
  if (twoDigits <= low) return hundreds + twoDigits;
  if (hundreds != 0) return hundreds - 100 + twoDigits;
  // Below 100 the step back crosses the turn of the year. With file day 5, b is 15: digits 60 mean
  // day 360, but 70 would be 370, which no year has, so it becomes 270.
  return 300 + twoDigits > 366 ? 200 + twoDigits : 300 + twoDigits;
}

// A directory that cannot be listed looks like one without files, and
// whatever arrives there would go unseen for good: that is told as a
// failure, once per directory and run. A directory of nodediffs that is
// missing is a mistake as well; one of archives is made when the first
// archive is written, and a missing list is told as such.
void checkUnlistedDirectory(const std::string& pattern, GenerationKind kind) {
  std::string directory = directoryPart(pattern);
  if (directory.empty()) directory = "./";
  int error = 0;
  if (platform().isDirectory(directory)) {
    if (platform().mayUse(directory, Permission::Read)) return;
    error = EACCES;
  } else if (platform().exists(directory.substr(0, directory.size() - 1))) {
    error = ENOTDIR;
  } else if (kind == GenerationKind::DiffFiles) {
    error = ENOENT;
  } else {
    return;
  }
  if (!runState().unreadableDirectories.insert(directory).second) return;
  sayFailure(Failure::kDirectoryUnreadable, directory.c_str(), failureReason(error).c_str());
}

}  // namespace

// Only the length and the three digits are compared; the part of the name before them is the
// caller's to match.
int generationDay(const std::string& name, const std::string& pattern) {
  if (name.size() != pattern.size() || name.size() < 3) return -1;
  const char* x = name.c_str() + name.size() - 3;
  if (!isDigit(x[0]) || !isDigit(x[1]) || !isDigit(x[2])) return -1;
  int day = (x[0] - '0') * 100 + (x[1] - '0') * 10 + (x[2] - '0');
  return day < kCircle ? day : -1;
}

bool dayIsNewer(int a, int b) {
  int w = windowEnd(todayDay());
  // On day 360 the window ends at 3, so day 364 becomes -3 and day 2 stays 2, which makes day 2
  // the newer one.
  auto key = [w](int day) { return day > w ? day - kCircle : day; };
  return key(a) > key(b);
}

int dayOfYear(uint32_t time) { return platform().localTime(time).tm_yday + 1; }

uint32_t dayToTime(int day) {
  uint32_t now = platform().now();
  std::tm today = platform().localTime(now);
  int t = today.tm_yday + 1;
  int w = windowEnd(t);
  int year = today.tm_year;
  // A window that ends before today has wrapped, so its low days belong to next year. On day 360,
  // day 2 falls in next year, and day 364, above the window end of 3, is taken back to this year.
  if (w < t) ++year;
  if (day > w) --year;
  std::tm first{};
  first.tm_year = year;
  first.tm_mon = 0;
  first.tm_mday = 1;
  first.tm_isdst = 0;
  return platform().makeLocalTime(first) + static_cast<uint32_t>((day - 1) * 86400);
}

uint32_t datedArchiveTime(uint32_t fileTime, int day) {
  // Asks the same function that a later scan uses to read the name. A file of day 100 packed as
  // day 200 has digits 00, which would read back as day 100, so it gets the date of day 200.
  if (fileTime == 0 || archiveDay(day % 100, dayOfYear(fileTime)) == day) return fileTime;
  return dayToTime(day);
}

void setDayExtension(std::string& name, int day) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", day);
  if (name.size() < 3) return;
  name.replace(name.size() - 3, 3, digits, 3);
}

ResultWith<GenerationScan> scanGenerations(const ArchiverList& archivers, GenerationKind kind,
                                           const std::string& pattern,
                                           const GenerationQuery& query) {
  const int reference = query.reference;
  ResultWith<GenerationScan> scanned;
  GenerationScan& scan = scanned.value;
  scan.kind = kind;
  scan.pattern = pattern;
  scan.isArchive = isArchiveKind(kind);
  scan.keepCount = query.keepCount;
  scan.listIsDated = query.listIsDated;
  scan.storedArcTime = query.storedArcTime;
  scan.referenceMissing = reference == -1;
  scan.rejectedDay = isDiffKind(kind) ? query.rejectedDay : 0;

  std::size_t slash = pattern.find_last_of("/\\");
  std::size_t nameLength = slash == std::string::npos ? pattern.size() : pattern.size() - slash - 1;
  int w = windowEnd(todayDay());

  const std::vector<DirEntry> files = platform().findFiles(pattern);
  if (files.empty()) checkUnlistedDirectory(pattern, kind);
  // Names that fit neither a dated form nor a known archiver extension are passed over without a
  // message.
  for (const DirEntry& found : files) {
    // "?" also matches shorter names.
    if (found.name.size() != nameLength || nameLength < 3) continue;
    const char* x = found.name.c_str() + nameLength - 3;
    int day;
    char letter = 0;
    if (!scan.isArchive) {
      if (!isDigit(x[0]) || !isDigit(x[1]) || !isDigit(x[2])) continue;
      day = (x[0] - '0') * 100 + (x[1] - '0') * 10 + (x[2] - '0');
      if (day >= kCircle) continue;
    } else if (!isDigit(x[0]) && isDigit(x[1]) && isDigit(x[2])) {
      day = archiveDay((x[1] - '0') * 10 + (x[2] - '0'), dayOfYear(found.time));
      letter = x[0];
    } else {
      const ArchiverDef* archiver = findArchiverByExtension(archivers, std::string_view(x, 3));
      // With equal times the archive listed later wins. The extension is kept as the definition
      // spells it, not as found on disk.
      if (archiver && found.time >= scan.fixedTime) {
        scan.fixedTime = found.time;
        scan.fixedExtension = archiver->extension.value_or("");
      }
      continue;
    }
    // Checked before adding, so 400 entries pass and the next one fails. The entries gathered so
    // far are then unsorted and their days still signed keys.
    if (scan.entries.size() >= kMaxGenerations) {
      scanned.result = Result::failed(Failure::kTooManyFiles, pattern);
      return scanned;
    }
    int key = day > w ? day - kCircle : day;
    scan.entries.push_back({static_cast<int16_t>(key), letter});
  }
  if (scan.entries.empty()) return scanned;

  // A stable sort leaves archives of one day, differing only in their letter, in the order the
  // directory gave them; the last of them stands for that day from here on.
  std::stable_sort(scan.entries.begin(), scan.entries.end(),
                   [](const GenerationEntry& a, const GenerationEntry& b) { return a.day < b.day; });
  if (reference >= 0) {
    int r = reference > w ? reference - kCircle : reference;
    // An entry of the reference day itself counts as not newer. Without a reference (-1 or -2) the
    // index stays 0 and every entry is newer.
    while (scan.firstNewer < scan.entries.size() && scan.entries[scan.firstNewer].day <= r) {
      ++scan.firstNewer;
    }
  }
  // Only now may the keys become days again, since the sort and the reference comparison both need
  // the signed form.
  for (GenerationEntry& entry : scan.entries) {
    if (entry.day < 0) entry.day = static_cast<int16_t>(entry.day + kCircle);
  }
  scan.newestTime = fileTime(*generationName(scan, static_cast<long>(scan.entries.size()) - 1));
  return scanned;
}

ResultWith<GenerationScan> scanExportGenerations(const ArchiverList& archivers,
                                                 GenerationKind kind, const std::string& pattern,
                                                 int32_t keepCount) {
  return scanGenerations(archivers, kind, pattern, {.keepCount = keepCount});
}

std::optional<std::string> generationName(const GenerationScan& scan, long index) {
  std::string base = scan.pattern.substr(0, baseLength(scan.pattern));
  if (index == -1) {
    if (scan.fixedTime == 0) return std::nullopt;
    return base + scan.fixedExtension;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= scan.entries.size()) return std::nullopt;
  const GenerationEntry& entry = scan.entries[static_cast<std::size_t>(index)];
  char tail[16];
  // The hundreds of the day are lost in the name: day 130 with letter Z gives "Z30".
  if (scan.isArchive) {
    std::snprintf(tail, sizeof tail, "%c%02d", entry.letter, entry.day % 100);
  } else {
    std::snprintf(tail, sizeof tail, "%03d", static_cast<int>(entry.day));
  }
  return base + tail;
}

namespace {

// Moves to the last entry of the current day (archive kinds); false when
// the entries are used up.
bool atLastOfDay(GenerationScan& scan) {
  const std::vector<GenerationEntry>& entries = scan.entries;
  if (scan.isArchive) {
    while (scan.position + 1 < entries.size() &&
           entries[scan.position + 1].day == entries[scan.position].day) {
      ++scan.position;
    }
  }
  return scan.position < entries.size();
}

}  // namespace

std::optional<std::size_t> firstNewer(GenerationScan& scan) {
  scan.position = scan.firstNewer;
  if (!atLastOfDay(scan)) return std::nullopt;
  // A nodediff found not to fit blocks the series while it is the first
  // candidate (0 means no day is remembered).
  if (isDiffKind(scan.kind) && scan.rejectedDay != 0 &&
      scan.entries[scan.position].day == scan.rejectedDay) {
    // Moving to the end makes a following nextNewer yield nothing as well.
    scan.position = scan.entries.size();
    return std::nullopt;
  }
  return scan.position++;
}

// Goes on from the position firstNewer left; on a fresh scan it would start at the oldest entry,
// newer or not.
std::optional<std::size_t> nextNewer(GenerationScan& scan) {
  if (!atLastOfDay(scan)) return std::nullopt;
  return scan.position++;
}

bool hasNewGeneration(GenerationScan& scan) {
  if (scan.fixedTime != 0 || !scan.listIsDated) {
    uint32_t latest = std::max(scan.fixedTime, scan.newestTime);
    if (latest == 0) return false;
    if (scan.referenceMissing) return true;
    // Any difference counts, so an archive replaced by an older one is new too.
    return latest != scan.storedArcTime;
  }
  // This restarts the walk and moves the position past the first candidate; call firstNewer again
  // before using nextNewer.
  return firstNewer(scan).has_value();
}

ArchiveChoice newestArchive(const GenerationScan& scan) {
  if (scan.fixedTime != 0 && scan.newestTime <= scan.fixedTime) {
    return {*generationName(scan, -1), scan.fixedTime};
  }
  if (scan.entries.empty()) return {};
  return {*generationName(scan, static_cast<long>(scan.entries.size()) - 1), scan.newestTime};
}

}  // namespace korvane
