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

GenerationScan scanList(const Configuration& config, const ListDef& list, const ListRun& run,
                        int reference) {
  return scanGenerations(archiversOf(config), GenerationKind::ListFiles, listPattern(list),
                         reference, list.variable, run.state.arcTime, 0, INT32_MAX);
}

GenerationScan scanListArchives(const Configuration& config, const ListDef& list,
                                const ListRun& run, int reference) {
  return scanGenerations(archiversOf(config), GenerationKind::ListArchives, list.arcList,
                         reference, list.variable, run.state.arcTime, 0, list.arcListKeep);
}

GenerationScan scanDiffs(const Configuration& config, const ListDef& list, const ListRun& run,
                         int reference) {
  return scanGenerations(archiversOf(config), GenerationKind::DiffFiles, list.nodeDiff, reference,
                         list.variable, run.state.arcTime, run.state.rejectedDiffDay,
                         INT32_MAX);
}

GenerationScan scanDiffArchives(const Configuration& config, const ListDef& list,
                                const ListRun& run, int reference) {
  return scanGenerations(archiversOf(config), GenerationKind::DiffArchives, list.arcDiff,
                         reference, list.variable, run.state.arcTime,
                         run.state.rejectedDiffDay, list.arcDiffKeep);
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

// Weighs the generations of a dated list that are on disk and returns the
// day of the one that is current now (-1 when there is none). The one in use
// so far is the generation of currentDay when it is there, else the oldest.
// From the newest down, the first newer generation that may replace it
// (mayReplaceList) becomes current; the generations older than that one are
// erased. Newer ones that were refused stay where they are: they never cost
// the current list, are refused again (and so reported) by every later
// maintenance, and go when a sound generation of their day or a later one
// takes over, or when -r takes them.
int settleGenerations(const Configuration& config, const ListDef& list, const ListRun& run,
                      int currentDay, Verdicts& verdicts) {
  GenerationScan scan = scanList(config, list, run, -1);
  if (scan.entries.empty()) return -1;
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
      verdict = verdicts.emplace(day, mayReplaceList(name, quoted(name), currentName)).first;
    }
    if (verdict->second) {
      chosen = i;
      break;
    }
  }
  for (std::size_t i = 0; i < chosen; ++i) eraseFile(entryName(scan, i), false);
  return scan.entries[chosen].day;
}

// Prunes the list archives to the keep count. With a current list of a
// known day, only the archives up to that day count: one of a newer day did
// not give the current list (its list was refused, or it could not be
// unpacked), so it must not cost an older archive its place.
void pruneListArchives(const Configuration& config, const ListDef& list, const ListRun& run,
                       int currentDay) {
  GenerationScan archives = scanListArchives(config, list, run, currentDay >= 0 ? currentDay : -1);
  if (currentDay >= 0) archives.entries.resize(archives.firstNewer);
  pruneGenerations(archives);
}

// Unpacks the nodediff archives newer than the list, packs the plain
// nodediffs into them and applies the nodediffs in day order; returns the
// day of the list afterwards.
int bringUpToDate(const Configuration& config, const ListDef& list, ListRun& run, int day) {
  const MaintenanceHooks& hooks = list.hooks;
  if (!list.arcDiff.empty()) {
    GenerationScan archives = scanDiffArchives(config, list, run, day);
    if (!list.nodeDiff.empty()) {
      for (auto i = nextNewer(archives, true); i; i = nextNewer(archives, false)) {
        unpackArchive(archiversOf(config), entryName(archives, *i), list.nodeDiff,
                      hooks.beforeUnArcDiff, hooks.afterUnArcDiff);
      }
    }
    pruneGenerations(archives);
  }
  if (list.nodeDiff.empty()) return day;

  GenerationScan diffs = scanDiffs(config, list, run, day);
  // The nodediffs not newer than the list were applied before.
  pruneGenerations(diffs);
  if (!list.arcDiff.empty()) {
    for (auto i = nextNewer(diffs, true); i; i = nextNewer(diffs, false)) {
      packGeneration(list.arcDiff, entryName(diffs, *i), diffs.entries[*i].day,
                     hooks.arcDiffMethod, hooks.beforeArcDiff, hooks.afterArcDiff,
                     list.arcDiffDesc, 0);
    }
  }
  int current = day;
  for (auto i = nextNewer(diffs, true); i; i = nextNewer(diffs, false)) {
    DiffJob job;
    job.beforeCommand = hooks.beforeEdit;
    job.afterCommand = hooks.afterEdit;
    job.listPattern = listPattern(list);
    job.diffPattern = list.nodeDiff;
    job.oldDay = current;
    job.diffDay = diffs.entries[*i].day;
    int result = applyNodediff(job);
    if (result == kDiffApplied) {
      current = job.diffDay;
      run.state.rejectedDiffDay = 0;
      continue;
    }
    run.state.rejectedDiffDay =
        result == kDiffDoesNotFit ? static_cast<int16_t>(job.diffDay) : int16_t{0};
    break;
  }
  if (current != day) run.flags.verifyCrc = false;
  return current;
}

// With KillSource the current generation lives only in its archive between
// runs. When a newer list has arrived, plain or packed, the archive of the
// current day is unpacked first, so that the newer list has a current one
// to prove itself against.
void unpackCurrentGeneration(const Configuration& config, const ListDef& list,
                             const ListRun& run) {
  const int current = run.state.listDay;
  if (current < 0 || platform().exists(generationOf(list, current))) return;
  GenerationScan archives = scanListArchives(config, list, run, current);
  GenerationScan lists = scanList(config, list, run, current);
  if (!nextNewer(archives, true) && !hasNewGeneration(lists)) return;
  for (std::size_t i = archives.firstNewer; i-- > 0;) {
    if (archives.entries[i].day != current) continue;
    const std::string pattern = fileNamePart(listPattern(list));
    auto ofTheDay = [&](const std::string&, const std::string& destination) {
      return generationDay(fileNamePart(destination), pattern) == current;
    };
    unpackArchive(archiversOf(config), entryName(archives, i), listPattern(list),
                  list.hooks.beforeUnArcList, list.hooks.afterUnArcList, ofTheDay);
    return;
  }
}

void maintainDatedList(const Configuration& config, const ListDef& list, ListRun& run,
                       bool* changed) {
  const MaintenanceHooks& hooks = list.hooks;
  Verdicts verdicts;
  if (!list.arcList.empty()) unpackCurrentGeneration(config, list, run);
  int day = settleGenerations(config, list, run, run.state.listDay, verdicts);
  if (!list.arcList.empty()) {
    GenerationScan archives = scanListArchives(config, list, run, day);
    if (hasNewGeneration(archives)) {
      ArchiveChoice chosen = newestArchive(archives);
      run.state.arcTime = chosen.time;
      const std::string current = day == -1 ? std::string() : generationOf(list, day);
      const std::string pattern = fileNamePart(listPattern(list));
      // A member takes its place when it is a generation not older than the
      // current one and proves itself against it; one of the current day
      // would replace the current list under its own name.
      auto check = [&](const std::string& unpacked, const std::string& destination) {
        const std::string name = fileNamePart(destination);
        int memberDay = generationDay(name, pattern);
        if (memberDay < 0 || (day >= 0 && dayIsNewer(day, memberDay))) return false;
        const bool replacing = platform().exists(destination);
        bool taken = mayReplaceList(unpacked, quoted(name) + " of " + quoted(chosen.name), current);
        // A member taken over a file of its day (one refused before) is
        // weighed again on disk, in case it could not take its place.
        if (taken && replacing) {
          verdicts.erase(memberDay);
        } else {
          verdicts[memberDay] = taken;
        }
        return taken;
      };
      unpackArchive(archiversOf(config), chosen.name, listPattern(list), hooks.beforeUnArcList,
                    hooks.afterUnArcList, check);
    }
    day = settleGenerations(config, list, run, day, verdicts);
    pruneListArchives(config, list, run, day);
  }
  if (day == -1) return;  // no generation: "Cannot find" with the pattern
  // A nodediff refused as not fitting was refused for the generation that
  // was current then: another one (a new day, or the file replaced) may be
  // the one it needs.
  if (day != run.state.listDay || fileTime(generationOf(list, day)) != run.state.listTime) {
    run.state.rejectedDiffDay = 0;
  }
  day = bringUpToDate(config, list, run, day);
  setDayExtension(run.name, day);
  if (day != run.state.listDay) {
    run.state.listDay = static_cast<int16_t>(day);
    if (changed) *changed = true;
  }
}

void maintainFixedList(const Configuration& config, const ListDef& list, ListRun& run) {
  if (list.arcList.empty()) return;
  // A missing list makes any existing archive count as new.
  const bool present = platform().exists(run.name);
  GenerationScan archives = scanListArchives(config, list, run, present ? -2 : -1);
  if (hasNewGeneration(archives)) {
    ArchiveChoice chosen = newestArchive(archives);
    run.state.arcTime = chosen.time;
    const std::string current = present ? platform().nameOnDisk(run.name) : std::string();
    auto check = [&](const std::string& unpacked, const std::string& destination) {
      return mayReplaceList(unpacked, quoted(fileNamePart(destination)) + " of " +
                                          quoted(chosen.name),
                            current);
    };
    unpackArchive(archiversOf(config), chosen.name, run.name, list.hooks.beforeUnArcList,
                  list.hooks.afterUnArcList, check);
  }
  pruneGenerations(archives);
}

}  // namespace

bool hasNewFiles(const Configuration& config, const ListDef& list, const ListRun& run) {
  const ListState& state = run.state;
  if (state.listTime == 0) return true;
  if (list.variable) {
    GenerationScan scan = scanList(config, list, run, state.listDay);
    if (hasNewGeneration(scan)) return true;
  } else {
    if (platform().exists(run.name) && fileTime(run.name) != state.listTime) return true;
  }
  if (!list.nodeDiff.empty()) {
    GenerationScan scan = scanDiffs(config, list, run, state.listDay);
    if (hasNewGeneration(scan)) return true;
  }
  if (!list.arcList.empty()) {
    GenerationScan scan = scanListArchives(config, list, run, list.variable ? state.listDay : -2);
    if (hasNewGeneration(scan)) return true;
  }
  if (!list.arcDiff.empty()) {
    GenerationScan scan = scanDiffArchives(config, list, run, state.listDay);
    if (hasNewGeneration(scan)) return true;
  }
  return false;
}

bool maintainList(const Configuration& config, const ListDef& list, ListRun& run, bool killPhase,
                  bool* changed) {
  const MaintenanceHooks& hooks = list.hooks;
  if (run.flags.maintained || (killPhase && !hooks.neededBeforeKill)) {
    return hooks.neededBeforeKill;
  }
  const uint32_t arcTimeOnEntry = run.state.arcTime;

  if (list.variable) {
    maintainDatedList(config, list, run, changed);
  } else {
    maintainFixedList(config, list, run);
  }

  uint32_t listTime = fileTime(run.name);
  if (listTime == 0) {
    say("Cannot find \"%s\"\n", run.name.c_str());
    endRun(kListMissing);
  }
  if (listTime != run.state.listTime) {
    if (!list.arcList.empty()) {
      if (list.arcListKeep > 0) {
        uint32_t packed = packGeneration(list.arcList, run.name, run.state.listDay,
                                         hooks.arcMethod, hooks.beforeArcList,
                                         hooks.afterArcList, list.arcListDesc, arcTimeOnEntry);
        run.state.arcTime = std::max(packed, run.state.arcTime);
      }
      pruneListArchives(config, list, run, list.variable ? run.state.listDay : -1);
    }
    run.state.listTime = listTime;
    if (changed) *changed = true;
  }
  run.flags.maintained = true;
  return hooks.neededBeforeKill;
}

void runKillPhase(const Configuration& config, RunPlan& plan) {
  if (config.noCompile) {
    const auto& lists = config.noCompile->lists;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      maintainList(config, *lists[i], plan.noCompile[i], true, nullptr);
    }
  }
  for (std::size_t d = 0; d < config.compileDefs.size(); ++d) {
    const auto& lists = config.compileDefs[d]->lists;
    std::vector<ListRun>& runs = plan.compiles[d].lists;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      maintainList(config, *lists[i], runs[i], true, nullptr);
    }
    for (std::size_t i = 0; i < lists.size(); ++i) restoreNeededExports(config, *lists[i], runs[i]);
  }
}

void killSources(const Configuration& config, const ListDef& list, const ListRun& run,
                 bool inVersion7) {
  // A source goes only when an archive holds it: packing it may have
  // failed (a full disk, something else under the archive's name), and
  // nothing else brings it back.
  if (!list.arcList.empty() && list.arcListKeep > 0 &&
      (list.nodeDiff.empty() || !list.hooks.arcMethod.empty())) {
    // A list that was not maintained in this run still has its dated
    // pattern, which names no file.
    if (!list.variable || run.flags.maintained) {
      GenerationScan archives = scanListArchives(config, list, run, -1);
      if (list.variable ? hasDay(archives, run.state.listDay) : archives.fixedTime != 0) {
        eraseFile(run.name, true);
      }
    }
  }
  if (!list.arcDiff.empty() && !list.hooks.arcDiffMethod.empty() && !list.nodeDiff.empty()) {
    GenerationScan diffs = scanDiffs(config, list, run, -1);
    GenerationScan archives = scanDiffArchives(config, list, run, -1);
    std::erase_if(diffs.entries, [&](const GenerationEntry& e) { return !hasDay(archives, e.day); });
    eraseAllGenerations(diffs);
  }
  if (!inVersion7) return;
  for (const auto& exportDef : list.exports) {
    if (exportDef->arcExport.empty() || exportDef->archiving.arcExportMethod.empty()) continue;
    if (exportDef->variable) {
      eraseAllGenerations(scanExportGenerations(archiversOf(config), GenerationKind::ListFiles,
                                                exportDef->name, INT32_MAX));
    } else {
      eraseFile(exportDef->name, true);
    }
  }
}

}  // namespace korvane
