// File generations: dated names whose extension carries the day of the year
// (NODELIST.123, NODEDIFF.130, NODELIST.Z23), the scan of a directory for the
// generations of one name, their order across the turn of the year, and the
// time operations the list maintenance shares.
//
// Day numbers lie on a circle: with today's day of the year T the latest
// possible day is W = (T + 10) mod 367; a day greater than W belongs to the
// previous cycle and is older than every day of the current one. So a
// generation may be dated up to ten days ahead, and NODELIST.360 is older than
// NODELIST.005 at the turn of the year. "Today" is platform().now().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "run/failures.h"

namespace korvane {

enum class GenerationKind {
  ListFiles,     // NodeList name (also export names)
  ListArchives,  // ArcList name (also ArcExport names)
  DiffFiles,     // NodeDiff name
  DiffArchives,  // ArcDiff name
};

inline bool isArchiveKind(GenerationKind kind) {
  return kind == GenerationKind::ListArchives || kind == GenerationKind::DiffArchives;
}
inline bool isDiffKind(GenerationKind kind) {
  return kind == GenerationKind::DiffFiles || kind == GenerationKind::DiffArchives;
}

// At most this many dated generations of one pattern
// (Failure::kTooManyFiles beyond it).
inline constexpr std::size_t kMaxGenerations = 400;

struct GenerationEntry {
  int16_t day = 0;   // 0..366
  char letter = 0;   // archives: first extension character as found on disk
};

struct GenerationScan {
  GenerationKind kind = GenerationKind::ListFiles;
  std::string pattern;  // the configured dated name, with its directory
  bool isArchive = false;
  int32_t keepCount = INT32_MAX;  // days of archives to keep
  bool listIsDated = false;       // false for export scans
  uint32_t storedArcTime = 0;     // the list's ArcTime; 0 for export scans
  bool referenceMissing = false;  // the reference day was -1
  int16_t rejectedDay = 0;        // RejectedDiffDay for diff kinds, else 0
  std::vector<GenerationEntry> entries;  // oldest first
  std::size_t firstNewer = 0;  // first entry newer than the reference day
  uint32_t newestTime = 0;     // time of the newest entry's file, 0 = none
  uint32_t fixedTime = 0;      // time of the newest fixed-name archive, 0 = none
  std::string fixedExtension;  // the archiver Extension of that archive
  std::size_t position = 0;    // iteration position of nextNewer

  // Day of the newest entry, -1 when there is none.
  int newestDay() const { return entries.empty() ? -1 : entries.back().day; }
};

// What a scan is measured against (the GenerationScan fields of the same
// names). reference: the reference day, or -1 / -2 when there is none (-2
// leaves referenceMissing unset).
struct GenerationQuery {
  int reference = -1;
  bool listIsDated = false;
  uint32_t storedArcTime = 0;
  int16_t rejectedDay = 0;
  int32_t keepCount = INT32_MAX;
};

// Scans the pattern's directory. The archivers are needed to recognise
// fixed-name archives (archive kinds only). More than kMaxGenerations
// dated entries are Failure::kTooManyFiles, which ends the run.
ResultWith<GenerationScan> scanGenerations(const ArchiverList& archivers, GenerationKind kind,
                                           const std::string& pattern,
                                           const GenerationQuery& query);

// A scan of export files or export archives: reference -1, not dated,
// reference missing, no stored time.
ResultWith<GenerationScan> scanExportGenerations(const ArchiverList& archivers,
                                                 GenerationKind kind, const std::string& pattern,
                                                 int32_t keepCount);

// The file name of entry index (with the pattern's directory), or of the
// fixed-name archive for index -1; none when out of range or absent.
std::optional<std::string> generationName(const GenerationScan& scan, long index);

// Whether the scan holds something new for its list (see the .cc).
bool hasNewGeneration(GenerationScan& scan);

struct ArchiveChoice {
  std::string name;  // empty when the scan holds no archive at all
  uint32_t time = 0;
};
// The archive to unpack: the fixed-name archive when it is not older than the
// newest dated one, otherwise the newest dated archive.
ArchiveChoice newestArchive(const GenerationScan& scan);

// The entries newer than the reference day, one at a time (their index in
// entries), from the first on; none after the last. Archive kinds offer
// each day once; a diff kind whose first candidate is the rejected day
// yields nothing.
std::optional<std::size_t> firstNewer(GenerationScan& scan);
std::optional<std::size_t> nextNewer(GenerationScan& scan);

// The day of a plain generation name of the pattern's file name (same
// length, three digits below 367 in place of "???"), or -1.
int generationDay(const std::string& name, const std::string& pattern);
// True when day a comes after day b on the day circle of today.
bool dayIsNewer(int a, int b);

// Local day of the year of a time, 1..366.
int dayOfYear(uint32_t time);
// Local midnight starting that day, in the year chosen by the day window.
uint32_t dayToTime(int day);
// The time to give a dated archive of that day made from a file of that
// time. A dated archive carries only the last two digits of its day; the
// hundreds come from its own file date, which must therefore lie at most
// ten days before the day and less than ninety after it. A list re-issued
// unchanged under a new day keeps the date of its first issue, so its
// archive would read as a day a hundred days older and be pruned as the
// oldest: such an archive gets local midnight of its day instead.
uint32_t datedArchiveTime(uint32_t fileTime, int day);
// Writes the day as three digits over the last three characters of name.
void setDayExtension(std::string& name, int day);

}  // namespace korvane
