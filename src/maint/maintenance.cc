// The maintenance of one list: unpack a new list archive, unpack, pack and
// apply the nodediffs in day order, pack the list, prune old generations;
// the test of whether a list has anything new; the kill phase and the
// removal of sources that have archives.
//
// The state of a list between runs is its ListState: ListTime (the list
// file's time when last maintained, 0 = never), ArcTime (the list archive
// last unpacked or packed), ListDay (the current generation, -1 = none) and
// RejectedDiffDay (a nodediff found not to fit, 0 = none). The run's name
// of a dated list (NODELIST.???) is resolved to the current generation.
//
// Lists arrive from other systems, plain or packed: while the current
// generation carries a CRC, a newer one replaces it only when it proves
// itself (list_proof.h), and nothing older is erased, nor an older list
// archive pruned, on behalf of one that did not.
#include "maint/maintenance.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/path.h"
#include "common/platform.h"
#include "maint/archive_ops.h"
#include "maint/export_finish.h"
#include "maint/generations.h"
#include "maint/list_proof.h"
#include "maint/nodediff.h"
#include "maint/retention.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// The dated pattern of a list, also after its name has been resolved.
std::string listPattern(const ListDef& list) {
  if (!list.variable || list.name.size() < 3) return list.name;
  return list.name.substr(0, list.name.size() - 3) + "???";
}

const ArchiverList& archiversOf(const Configuration& config) { return config.global.archivers; }

using Scan = ResultWith<GenerationScan>;

Scan scanList(const Configuration& config, const ListDef& list, const ListRun& run,
              int reference) {
  return scanGenerations(archiversOf(config), GenerationKind::ListFiles, listPattern(list),
                         {.reference = reference,
                          .listIsDated = list.variable,
                          .storedArcTime = run.state.arcTime});
}

Scan scanListArchives(const Configuration& config, const ListDef& list, const ListRun& run,
                      int reference) {
  return scanGenerations(archiversOf(config), GenerationKind::ListArchives, list.arcList,
                         {.reference = reference,
                          .listIsDated = list.variable,
                          .storedArcTime = run.state.arcTime,
                          .keepCount = list.arcListKeep});
}

Scan scanDiffs(const Configuration& config, const ListDef& list, const ListRun& run,
               int reference) {
  return scanGenerations(archiversOf(config), GenerationKind::DiffFiles, list.nodeDiff,
                         {.reference = reference,
                          .listIsDated = list.variable,
                          .storedArcTime = run.state.arcTime,
                          .rejectedDay = run.state.rejectedDiffDay});
}

Scan scanDiffArchives(const Configuration& config, const ListDef& list, const ListRun& run,
                      int reference) {
  return scanGenerations(archiversOf(config), GenerationKind::DiffArchives, list.arcDiff,
                         {.reference = reference,
                          .listIsDated = list.variable,
                          .storedArcTime = run.state.arcTime,
                          .rejectedDay = run.state.rejectedDiffDay,
                          .keepCount = list.arcDiffKeep});
}

std::string entryName(const GenerationScan& scan, std::size_t index) {
  return *generationName(scan, static_cast<long>(index));
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

bool hasDay(const GenerationScan& scan, int day) {
  return std::any_of(scan.entries.begin(), scan.entries.end(),
                     [day](const GenerationEntry& e) { return e.day == day; });
}

// The name of a dated list's generation of that day.
std::string generationOf(const ListDef& list, int day) {
  std::string name = listPattern(list);
  setDayExtension(name, day);
  return name;
}

// What one maintenance of a list decided about the generations it weighed,
// by day, so that a refused generation is reported once.
using Verdicts = std::map<int, bool>;

// Weighs the generations of a dated list that are on disk and gives the
// day of the one that is current now (-1 when there is none). The one in use
// so far is the generation of currentDay when it is there, else the oldest.
// From the newest down, the first newer generation that may replace it
// (mayReplaceList) becomes current; the generations older than that one are
// erased. Newer ones that were refused stay where they are: they never cost
// the current list, are refused again (and so reported) by every later
// maintenance, and go when a sound generation of their day or a later one
// takes over, or when -r takes them.
ResultWith<int> settleGenerations(const Configuration& config, const ListDef& list,
                                  const ListRun& run, int currentDay, Verdicts& verdicts) {
  Scan scanned = scanList(config, list, run, -1);
  if (!scanned.ok()) return {-1, scanned.result};
  const GenerationScan& scan = scanned.value;
  if (scan.entries.empty()) return {-1, {}};
  std::size_t current = 0;
  for (std::size_t i = 0; i < scan.entries.size(); ++i) {
    if (scan.entries[i].day == currentDay) current = i;
  }
  const std::string currentName = entryName(scan, current);
  std::size_t chosen = current;
  for (std::size_t i = scan.entries.size(); i-- > current + 1;) {
    const int day = scan.entries[i].day;
    auto verdict = verdicts.find(day);
    if (verdict == verdicts.end()) {
      const std::string name = entryName(scan, i);
      const ResultWith<bool> taken = mayReplaceList(name, quoted(name), currentName);
      if (!taken.ok()) return {-1, taken.result};
      verdict = verdicts.emplace(day, taken.value).first;
    }
    if (verdict->second) {
      chosen = i;
      break;
    }
  }
  for (std::size_t i = 0; i < chosen; ++i) eraseFile(entryName(scan, i));
  return {scan.entries[chosen].day, {}};
}

// Prunes the list archives to the keep count. With a current list of a
// known day, only the archives up to that day count: one of a newer day did
// not give the current list (its list was refused, or it could not be
// unpacked), so it must not cost an older archive its place.
Result pruneListArchives(const Configuration& config, const ListDef& list, const ListRun& run,
                         int currentDay) {
  Scan archives = scanListArchives(config, list, run, currentDay >= 0 ? currentDay : -1);
  if (!archives.ok()) return archives.result;
  if (currentDay >= 0) archives.value.entries.resize(archives.value.firstNewer);
  pruneGenerations(archives.value);
  return {};
}

// Unpacks the nodediff archives newer than the list and prunes them.
Result unpackDiffArchives(const Configuration& config, const ListDef& list, const ListRun& run,
                          int day) {
  const MaintenanceHooks& hooks = list.hooks;
  Scan scanned = scanDiffArchives(config, list, run, day);
  if (!scanned.ok()) return scanned.result;
  GenerationScan& archives = scanned.value;
  if (!list.nodeDiff.empty()) {
    for (auto i = firstNewer(archives); i; i = nextNewer(archives)) {
      Result unpacked = unpackArchive(archiversOf(config), entryName(archives, *i),
                                      list.nodeDiff, hooks.beforeUnArcDiff, hooks.afterUnArcDiff)
                            .result;
      if (!unpacked.ok()) return unpacked;
    }
  }
  pruneGenerations(archives);
  return {};
}

// Applies the nodediffs newer than the list in day order; gives the day
// of the list afterwards.
ResultWith<int> applyNodediffs(const ListDef& list, ListRun& run, GenerationScan& diffs,
                               int day) {
  const MaintenanceHooks& hooks = list.hooks;
  int current = day;
  for (auto i = firstNewer(diffs); i; i = nextNewer(diffs)) {
    DiffJob job;
    job.beforeCommand = hooks.beforeEdit;
    job.afterCommand = hooks.afterEdit;
    job.listPattern = listPattern(list);
    job.diffPattern = list.nodeDiff;
    job.oldDay = current;
    job.diffDay = diffs.entries[*i].day;
    const ResultWith<int> applied = applyNodediff(job);
    if (!applied.ok()) return {current, applied.result};
    if (applied.value == kDiffApplied) {
      current = job.diffDay;
      run.state.rejectedDiffDay = 0;
      continue;
    }
    run.state.rejectedDiffDay =
        applied.value == kDiffDoesNotFit ? static_cast<int16_t>(job.diffDay) : int16_t{0};
    break;
  }
  return {current, {}};
}

// Unpacks the nodediff archives newer than the list, packs the plain
// nodediffs into them and applies the nodediffs in day order; gives the
// day of the list afterwards.
ResultWith<int> bringUpToDate(const Configuration& config, const ListDef& list, ListRun& run,
                              int day) {
  const MaintenanceHooks& hooks = list.hooks;
  if (!list.arcDiff.empty()) {
    if (Result unpacked = unpackDiffArchives(config, list, run, day); !unpacked.ok()) {
      return {day, unpacked};
    }
  }
  if (list.nodeDiff.empty()) return {day, {}};

  Scan scanned = scanDiffs(config, list, run, day);
  if (!scanned.ok()) return {day, scanned.result};
  GenerationScan& diffs = scanned.value;
  // The nodediffs not newer than the list were applied before.
  pruneGenerations(diffs);
  if (!list.arcDiff.empty()) {
    for (auto i = firstNewer(diffs); i; i = nextNewer(diffs)) {
      const Result packed =
          packGeneration(list.arcDiff, entryName(diffs, *i), diffs.entries[*i].day,
                         hooks.arcDiffMethod, hooks.beforeArcDiff, hooks.afterArcDiff,
                         list.arcDiffDesc, 0)
              .result;
      if (!packed.ok()) return {day, packed};
    }
  }
  ResultWith<int> current = applyNodediffs(list, run, diffs, day);
  if (current.value != day) run.flags.verifyCrc = false;
  return current;
}

// With KillSource the current generation lives only in its archive between
// runs. When a newer list has arrived, plain or packed, the archive of the
// current day is unpacked first, so that the newer list has a current one
// to prove itself against.
Result unpackCurrentGeneration(const Configuration& config, const ListDef& list,
                               const ListRun& run) {
  const int current = run.state.listDay;
  if (current < 0 || platform().exists(generationOf(list, current))) return {};
  Scan archives = scanListArchives(config, list, run, current);
  if (!archives.ok()) return archives.result;
  Scan lists = scanList(config, list, run, current);
  if (!lists.ok()) return lists.result;
  if (!firstNewer(archives.value) && !hasNewGeneration(lists.value)) return {};
  for (std::size_t i = archives.value.firstNewer; i-- > 0;) {
    if (archives.value.entries[i].day != current) continue;
    const std::string pattern = fileNamePart(listPattern(list));
    auto ofTheDay = [&](const std::string&, const std::string& destination) {
      return ResultWith<bool>{generationDay(fileNamePart(destination), pattern) == current, {}};
    };
    return unpackArchive(archiversOf(config), entryName(archives.value, i), listPattern(list),
                         list.hooks.beforeUnArcList, list.hooks.afterUnArcList, ofTheDay)
        .result;
  }
  return {};
}

// Unpacks the newest list archive when it holds something new. A member
// takes its place when it is a generation not older than the current one
// (day, -1: none) and proves itself against it; one of the current day
// would replace the current list under its own name.
Result unpackNewListArchive(const Configuration& config, const ListDef& list, ListRun& run,
                            int day, Verdicts& verdicts) {
  Scan archives = scanListArchives(config, list, run, day);
  if (!archives.ok()) return archives.result;
  if (!hasNewGeneration(archives.value)) return {};
  ArchiveChoice chosen = newestArchive(archives.value);
  run.state.arcTime = chosen.time;
  const std::string current = day == -1 ? std::string() : generationOf(list, day);
  const std::string pattern = fileNamePart(listPattern(list));
  auto check = [&](const std::string& unpacked, const std::string& destination) {
    const std::string name = fileNamePart(destination);
    int memberDay = generationDay(name, pattern);
    if (memberDay < 0 || (day >= 0 && dayIsNewer(day, memberDay))) return ResultWith<bool>{};
    const bool replacing = platform().exists(destination);
    ResultWith<bool> taken =
        mayReplaceList(unpacked, quoted(name) + " of " + quoted(chosen.name), current);
    if (!taken.ok()) return taken;
    // A member taken over a file of its day (one refused before) is
    // weighed again on disk, in case it could not take its place.
    if (taken.value && replacing) {
      verdicts.erase(memberDay);
    } else {
      verdicts[memberDay] = taken.value;
    }
    return taken;
  };
  return unpackArchive(archiversOf(config), chosen.name, listPattern(list),
                       list.hooks.beforeUnArcList, list.hooks.afterUnArcList, check)
      .result;
}

Result maintainDatedList(const Configuration& config, const ListDef& list, ListRun& run,
                         bool* changed) {
  Verdicts verdicts;
  if (!list.arcList.empty()) {
    if (Result unpacked = unpackCurrentGeneration(config, list, run); !unpacked.ok()) {
      return unpacked;
    }
  }
  ResultWith<int> day = settleGenerations(config, list, run, run.state.listDay, verdicts);
  if (!day.ok()) return day.result;
  if (!list.arcList.empty()) {
    Result unpacked = unpackNewListArchive(config, list, run, day.value, verdicts);
    if (!unpacked.ok()) return unpacked;
    day = settleGenerations(config, list, run, day.value, verdicts);
    if (!day.ok()) return day.result;
    if (Result pruned = pruneListArchives(config, list, run, day.value); !pruned.ok()) {
      return pruned;
    }
  }
  if (day.value == -1) return {};  // no generation: "Cannot find" with the pattern
  // A nodediff refused as not fitting was refused for the generation that
  // was current then: another one (a new day, or the file replaced) may be
  // the one it needs.
  if (day.value != run.state.listDay ||
      fileTime(generationOf(list, day.value)) != run.state.listTime) {
    run.state.rejectedDiffDay = 0;
  }
  day = bringUpToDate(config, list, run, day.value);
  if (!day.ok()) return day.result;
  setDayExtension(run.name, day.value);
  if (day.value != run.state.listDay) {
    run.state.listDay = static_cast<int16_t>(day.value);
    if (changed) *changed = true;
  }
  return {};
}

Result maintainFixedList(const Configuration& config, const ListDef& list, ListRun& run) {
  if (list.arcList.empty()) return {};
  // A missing list makes any existing archive count as new.
  const bool present = platform().exists(run.name);
  Scan archives = scanListArchives(config, list, run, present ? -2 : -1);
  if (!archives.ok()) return archives.result;
  if (hasNewGeneration(archives.value)) {
    ArchiveChoice chosen = newestArchive(archives.value);
    run.state.arcTime = chosen.time;
    const std::string current = present ? platform().nameOnDisk(run.name) : std::string();
    auto check = [&](const std::string& unpacked, const std::string& destination) {
      return mayReplaceList(unpacked, quoted(fileNamePart(destination)) + " of " +
                                          quoted(chosen.name),
                            current);
    };
    Result unpacked = unpackArchive(archiversOf(config), chosen.name, run.name,
                                    list.hooks.beforeUnArcList, list.hooks.afterUnArcList, check)
                          .result;
    if (!unpacked.ok()) return unpacked;
  }
  pruneGenerations(archives.value);
  return {};
}

// Whether the scan holds something new, or the failure that ended it.
ResultWith<bool> holdsNew(Scan scan) {
  if (!scan.ok()) return {false, scan.result};
  return {hasNewGeneration(scan.value), {}};
}

ResultWith<bool> findNewFiles(const Configuration& config, const ListDef& list,
                              const ListRun& run) {
  const ListState& state = run.state;
  if (state.listTime == 0) return {true, {}};
  ResultWith<bool> found;
  if (list.variable) {
    found = holdsNew(scanList(config, list, run, state.listDay));
    if (found.value || !found.ok()) return found;
  } else {
    if (platform().exists(run.name) && fileTime(run.name) != state.listTime) return {true, {}};
  }
  if (!list.nodeDiff.empty()) {
    found = holdsNew(scanDiffs(config, list, run, state.listDay));
    if (found.value || !found.ok()) return found;
  }
  if (!list.arcList.empty()) {
    found = holdsNew(scanListArchives(config, list, run, list.variable ? state.listDay : -2));
    if (found.value || !found.ok()) return found;
  }
  if (!list.arcDiff.empty()) {
    found = holdsNew(scanDiffArchives(config, list, run, state.listDay));
    if (found.value || !found.ok()) return found;
  }
  return {false, {}};
}

// Packs the list that changed and prunes its archives.
Result packChangedList(const Configuration& config, const ListDef& list, ListRun& run,
                       uint32_t arcTimeOnEntry) {
  const MaintenanceHooks& hooks = list.hooks;
  if (list.arcListKeep > 0) {
    const ResultWith<uint32_t> packed =
        packGeneration(list.arcList, run.name, run.state.listDay, hooks.arcMethod,
                       hooks.beforeArcList, hooks.afterArcList, list.arcListDesc, arcTimeOnEntry);
    if (!packed.ok()) return packed.result;
    run.state.arcTime = std::max(packed.value, run.state.arcTime);
  }
  return pruneListArchives(config, list, run, list.variable ? run.state.listDay : -1);
}

// maintainList, with what ends the run given back.
Result maintain(const Configuration& config, const ListDef& list, ListRun& run,
                MaintenancePhase phase, bool* changed) {
  const MaintenanceHooks& hooks = list.hooks;
  if (run.flags.maintained || (phase == MaintenancePhase::KillPhase && !hooks.neededBeforeKill)) {
    return {};
  }
  const uint32_t arcTimeOnEntry = run.state.arcTime;

  Result brought = list.variable ? maintainDatedList(config, list, run, changed)
                                 : maintainFixedList(config, list, run);
  if (!brought.ok()) return brought;

  uint32_t listTime = fileTime(run.name);
  if (listTime == 0) return Result::failed(Failure::kListNotFound, run.name);
  if (listTime != run.state.listTime) {
    if (!list.arcList.empty()) {
      Result packed = packChangedList(config, list, run, arcTimeOnEntry);
      if (!packed.ok()) return packed;
    }
    run.state.listTime = listTime;
    if (changed) *changed = true;
  }
  run.flags.maintained = true;
  return {};
}

// The maintenance of the lists is one of the three drivers that end the
// run: a failure that ends it, met on the way, is told here and ends it.
void endRunOnFailure(const Result& step) {
  if (!step.ok()) {
    tellFailure(step);
    endRun(errorlevelOf(step.failure));
  }
}

template <typename T>
T endRunOnFailure(const ResultWith<T>& step) {
  endRunOnFailure(step.result);
  return step.value;
}

}  // namespace

bool hasNewFiles(const Configuration& config, const ListDef& list, const ListRun& run) {
  return endRunOnFailure(findNewFiles(config, list, run));
}

void maintainList(const Configuration& config, const ListDef& list, ListRun& run,
                  MaintenancePhase phase, bool* changed) {
  endRunOnFailure(maintain(config, list, run, phase, changed));
}

Result runKillPhase(const Configuration& config, RunPlan& plan) {
  if (config.noCompile) {
    const auto& lists = config.noCompile->lists;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      Result maintained =
          maintain(config, *lists[i], plan.noCompile[i], MaintenancePhase::KillPhase, nullptr);
      if (!maintained.ok()) return maintained;
    }
  }
  for (std::size_t d = 0; d < config.compileDefs.size(); ++d) {
    const auto& lists = config.compileDefs[d]->lists;
    std::vector<ListRun>& runs = plan.compiles[d].lists;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      Result maintained = maintain(config, *lists[i], runs[i], MaintenancePhase::KillPhase, nullptr);
      if (!maintained.ok()) return maintained;
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
      Result restored = restoreNeededExports(config, *lists[i], runs[i]);
      if (!restored.ok()) return restored;
    }
  }
  return {};
}

Result killSources(const Configuration& config, const ListDef& list, const ListRun& run,
                   ListOwner owner) {
  // A source goes only when an archive holds it: packing it may have
  // failed (a full disk, something else under the archive's name), and
  // nothing else brings it back.
  if (!list.arcList.empty() && list.arcListKeep > 0 &&
      (list.nodeDiff.empty() || !list.hooks.arcMethod.empty())) {
    // A list that was not maintained in this run still has its dated
    // pattern, which names no file.
    if (!list.variable || run.flags.maintained) {
      Scan archives = scanListArchives(config, list, run, -1);
      if (!archives.ok()) return archives.result;
      if (list.variable ? hasDay(archives.value, run.state.listDay)
                        : archives.value.fixedTime != 0) {
        eraseFileIfThere(run.name);
      }
    }
  }
  if (!list.arcDiff.empty() && !list.hooks.arcDiffMethod.empty() && !list.nodeDiff.empty()) {
    Scan diffs = scanDiffs(config, list, run, -1);
    if (!diffs.ok()) return diffs.result;
    Scan archives = scanDiffArchives(config, list, run, -1);
    if (!archives.ok()) return archives.result;
    std::erase_if(diffs.value.entries,
                  [&](const GenerationEntry& e) { return !hasDay(archives.value, e.day); });
    eraseAllGenerations(diffs.value);
  }
  if (owner != ListOwner::Version7) return {};
  for (const auto& exportDef : list.exports) {
    if (exportDef->arcExport.empty() || exportDef->archiving.arcExportMethod.empty()) continue;
    if (exportDef->variable) {
      Scan exports = scanExportGenerations(archiversOf(config), GenerationKind::ListFiles,
                                           exportDef->name, INT32_MAX);
      if (!exports.ok()) return exports.result;
      eraseAllGenerations(exports.value);
    } else {
      eraseFileIfThere(exportDef->name);
    }
  }
  return {};
}

}  // namespace korvane
