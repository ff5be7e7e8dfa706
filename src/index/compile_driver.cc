// Compiles one Version7 definition: opens the data file and the entry
// collection (an EntryStore in memory mode, the temporary entry files in
// file mode), runs the nodelist reader over every list, builds the address
// index, the sysop index and the user list, moves a database built under
// temporary names into place and prints the statistics.
#include "index/compile_driver.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/build_profile.h"
#include "common/encoding.h"
#include "common/path.h"
#include "common/platform.h"
#include "common/stream.h"
#include "compile/compile_context.h"
#include "compile/entry_store.h"
#include "compile/nodelist_reader.h"
#include "compile/override_tables.h"
#include "index/entry_order.h"
#include "index/index_files.h"
#include "index/merge_sort.h"
#include "index/sysop_index.h"
#include "index/v7_index.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {

namespace {

// Another program may hold the old database open for a while.
constexpr int kDatabaseRetries = 15;

std::unique_ptr<OutputStream> openDataFile(const std::string& path) {
  std::unique_ptr<File> file;
  for (int attempt = 0;; ++attempt) {
    file = platform().open(path, Access::Write, Share::DenyAll);
    if (file || attempt == kDatabaseRetries) break;
    platform().sleepSeconds(1);
  }
  if (!file) {
    say("Error opening \"%s\"\n", path.c_str());
    endRun(kCannotOpen);
  }
  return std::make_unique<OutputStream>(std::move(file), buildProfile().streamBuffer, false);
}

std::unique_ptr<OutputStream> createEntryFile(const std::string& path) {
  OpenOptions options;
  options.temporary = true;
  auto file = platform().open(path, Access::Write, Share::DenyAll, options);
  if (!file) {
    say("Error opening \"%s\"\n", path.c_str());
    endRun(kCannotOpen);
  }
  return std::make_unique<OutputStream>(std::move(file), buildProfile().streamBuffer, false);
}

// Empties a file that is already closed.
void cutToZero(const std::string& path) {
  if (auto file = platform().open(path, Access::Write, Share::DenyAll)) file->close();
}

// Entries that never reached their file would make an index that silently
// lacks systems: treated like a failed write while reading the lists.
void closeEntryFiles(std::unique_ptr<OutputStream>& addresses, std::unique_ptr<OutputStream>& sysops,
                     OutputStream& data) {
  bool addressesOk = !addresses || addresses->close();
  bool sysopsOk = !sysops || sysops->close();
  if (addressesOk && sysopsOk) return;
  data.flush();
  data.file().truncate(0);
  if (!sysopsOk) {
    say("\nDisk Full writing SysOpLst.$$$\n\n");
  } else {
    say("\n\nDisk Full writing nodelist files !\n\n");
  }
  endRun(kDiskFull);
}

// Under killafter the data file stays open, with other access denied,
// until the new database is in its place or removed: a second run that
// compiles the same definition waits for it instead of rewriting the file
// this run is about to move.
void flushDataFile(OutputStream& data) {
  if (data.flush()) return;
  data.file().truncate(0);
  say("Disk Full\n");
  endRun(kDiskFull);
}

void closeDataFile(OutputStream& data, const std::string& path) {
  bool ok = data.flush();
  if (!ok) data.file().truncate(0);
  if (!data.close()) ok = false;
  if (ok) return;
  cutToZero(path);
  say("Disk Full\n");
  endRun(kDiskFull);
}

// A file that is to replace an old one must be on the disk first; a flush
// that fails means its contents may never get there.
bool reachesDisk(const std::string& path) {
  auto file = platform().open(path, Access::Read, Share::DenyNone);
  if (!file) return false;
  bool synced = file->sync();
  return file->close() && synced;
}

void cannotRename(const std::string& from, const std::string& to) {
  say("Cannot rename \"%s\" to \"%s\"\n", from.c_str(), to.c_str());
  runState().errorlevel = kCannotRename;
}

// One rename over the old file, so the database is never missing; the
// directory entry is flushed after it.
bool moveIntoPlace(const std::string& from, const std::string& to) {
  bool waitable = platform().exists(from);
  for (int attempt = 0;; ++attempt) {
    if (platform().rename(from, to)) {
      platform().syncDirectory(directoryPart(to));
      return true;
    }
    if (!waitable || attempt == kDatabaseRetries) break;
    platform().sleepSeconds(1);
  }
  cannotRename(from, to);
  return false;
}

// Every new file reaches the disk before the first of them replaces an old
// one, so a failed flush leaves the old database whole. Returns true when
// the new database is in place.
bool moveDatabase(const CompileDef& def) {
  std::vector<std::pair<std::string, std::string>> moves = {
      {dataFileName(def.databasePath, true), dataFileName(def.databasePath, false)},
      {indexFileName(def.databasePath, true), indexFileName(def.databasePath, false)}};
  if (!def.sysopIndexPath.empty()) {
    moves.emplace_back(indexFileName(def.sysopIndexPath, true),
                       indexFileName(def.sysopIndexPath, false));
  }
  for (const auto& [from, to] : moves) {
    if (!reachesDisk(from)) {
      cannotRename(from, to);
      return false;
    }
  }
  if (!moveIntoPlace(moves[0].first, moves[0].second)) return false;
  bool placed = true;
  for (std::size_t i = 1; i < moves.size(); ++i) {
    if (!moveIntoPlace(moves[i].first, moves[i].second)) placed = false;
  }
  return placed;
}

// The lists count as never maintained, so the next run compiles the
// definition again although nothing of it is new then.
void compileAgain(CompileDef& def) {
  for (auto& list : def.lists) list->state.listTime = 0;
}

// The index files this compilation writes, under the names they are
// written as.
std::vector<std::string> indexFilesOf(const CompileDef& def, bool killAfter) {
  std::vector<std::string> files = {indexFileName(def.databasePath, killAfter)};
  if (!def.sysopIndexPath.empty()) files.push_back(indexFileName(def.sysopIndexPath, killAfter));
  return files;
}

// The index writer goes on after an index or level file could not be
// created, leaving the index missing or empty; only a finished index has
// its control block (block size 512 in its first word), which is written
// last.
bool indexComplete(const std::string& path) {
  auto file = platform().open(path, Access::Read, Share::DenyNone);
  if (!file) return false;
  uint8_t control[2] = {0, 0};
  bool complete = file->size() >= 2 * static_cast<int64_t>(kV7BlockSize);
  if (complete && file->read(control, sizeof control) != 2) {
    say("Cannot read \"%s\"\n", path.c_str());
    complete = false;
  }
  file->close();
  return complete && getU16(control) == kV7BlockSize;
}

void printStatistics(const CompileContext& c, const GlobalConfig& global) {
  using ul = unsigned long;
  consolePrint("\n");
  say("┌───────────────────────────────────┐\n");
  say("│Total Systems              = %6lu│\n", ul(c.nodes) + c.points + c.down + c.unknown);
  say("├───────────────────────────────────┤\n");
  say("│Zone Coordinators          = %6lu│\n", ul(c.zoneCoordinators));
  say("│Regional Coordinators      = %6lu│\n", ul(c.regionalCoordinators));
  say("│Network Coordinators       = %6lu│\n", ul(c.networkCoordinators));
  say("│Hub Coordinators           = %6lu│\n", ul(c.hubCoordinators));
  say("├───────────────────────────────────┤\n");
  say("│Total Nodes                = %6lu│\n", ul(c.nodes));
  say("│Total Points               = %6lu│\n", ul(c.points));
  say("│Total Down Systems         = %6lu│\n", ul(c.down));
  if (c.unknown != 0) say("│Total Unknown Systems      = %6lu│\n", ul(c.unknown));
  say("╞═══════════════════════════════════╡\n");
  if (c.excluded != 0) say("│Excluded Systems           = %6lu│\n", ul(c.excluded));
  say("│Total Compiled Systems     = %6lu│\n", ul(c.nodes) + c.points - c.excluded);
  say("├───────────────────────────────────┤\n");
  if (!global.noRedir) say("│ReDirected Systems         = %6lu│\n", ul(c.redirected));
  say("│Null Phone Systems         = %6lu│\n", ul(c.nullPhone));
  say("├───────────────────────────────────┤\n");
  say("│Address Index Entries      = %6lu│\n", ul(c.addressIndexEntries));
  if (c.sysopIndexEntries != 0) say("│SysOp   Index Entries      = %6lu│\n", ul(c.sysopIndexEntries));
  say("└───────────────────────────────────┘\n");
}

}  // namespace

int compileDatabase(const Configuration& config, CompileDef& def) {
  const GlobalConfig& global = config.global;
  const bool memoryMode = global.memoryMode && !buildProfile().smallMemory;
  const std::string& base = def.databasePath;
  const std::string& tmp = global.tmpPath;
  const bool withSysops = !def.sysopIndexPath.empty() || !def.userListPath.empty();

  CompileContext context;
  std::unique_ptr<OverrideTables> tables = buildOverrideTables(def.overrides);
  context.compileTables = tables.get();

  const std::string dataPath = dataFileName(base, global.killAfter);
  std::unique_ptr<OutputStream> data = openDataFile(dataPath);
  def.temporaryDatabase = global.killAfter;
  context.dataFile = data.get();

  std::unique_ptr<EntryStore> store;
  std::unique_ptr<OutputStream> addressEntries, sysopEntries;
  if (memoryMode) {
    store = std::make_unique<EntryStore>();
    context.store = store.get();
  } else {
    addressEntries = createEntryFile(tempFile(tmp, kAddressEntryFile));
    context.addressEntryFile = addressEntries.get();
    if (withSysops) {
      sysopEntries = createEntryFile(tempFile(tmp, kSysopEntryFile));
      context.sysopEntryFile = sysopEntries.get();
    }
  }

  sayAndReport(report(), "\nCompiling to \"%s\"\n\n", base.c_str());

  bool exportNeeded = false;
  bool aborted = false;
  for (auto& list : def.lists) {
    if (!compileList(config, *list, context, def, exportNeeded)) {
      aborted = true;
      break;
    }
  }

  context.compileTables = nullptr;
  freeOverrideTables(tables);
  consolePrint("%15s\n", "");

  if (memoryMode) {
    if (!aborted) store->buildPointerArray();
  } else {
    context.addressEntryFile = nullptr;
    context.sysopEntryFile = nullptr;
    if (aborted) {
      addressEntries->close();
      if (sysopEntries) sysopEntries->close();
    } else {
      closeEntryFiles(addressEntries, sysopEntries, *data);
    }
  }
  context.dataFile = nullptr;
  if (global.killAfter && !aborted) {
    flushDataFile(*data);
  } else {
    closeDataFile(*data, dataPath);
    data.reset();
  }

  if (aborted) {
    platform().erase(dataPath);
    def.temporaryDatabase = false;
    say("Processing of \"%s\" aborted\n\n", base.c_str());
    if (store) store->release();
    return exportNeeded ? 1 : 0;
  }

  // An index file left by an earlier run must not pass for this run's.
  const std::vector<std::string> indexes = indexFilesOf(def, global.killAfter);
  for (const std::string& index : indexes) {
    if (platform().exists(index)) platform().erase(index);
  }

  say("Nodelist Input Completed.\n\n");
  consolePrint("Sorting Address Data\n");

  if (memoryMode) {
    context.addressIndexEntries = buildAddressIndex(*store, base, global);
    context.sysopIndexEntries = buildSysopIndex(def, store.get(), global);
  } else {
    sortRecordFile(tempFile(tmp, kAddressEntryFile), kAddressEntrySize, compareAddressEntries, tmp);
    context.addressIndexEntries = buildAddressIndex(global);
    writeV7Index(tempFile(tmp, kUniqueAddressFile), kAddressKeyField, KeyKind::Address, base,
                 global);
    if (sysopEntries) {
      context.sysopIndexEntries = buildSysopIndex(def, nullptr, global);
      if (!def.sysopIndexPath.empty()) {
        writeV7Index(tempFile(tmp, kSysopLevelFile), kNameKeyField, KeyKind::Name,
                     def.sysopIndexPath, global);
      }
    }
  }

  // A database that did not reach its place is compiled again by the next
  // run. Under killafter the previous database stays as it was and an
  // incomplete new one is removed.
  bool complete = true;
  for (const std::string& index : indexes) complete = indexComplete(index) && complete;
  if (!complete && global.killAfter) {
    platform().erase(dataPath);
    for (const std::string& index : indexes) platform().erase(index);
    data.reset();
    def.temporaryDatabase = false;
    say("Processing of \"%s\" aborted\n\n", base.c_str());
    if (runState().errorlevel == kOk) runState().errorlevel = kCannotOpen;
    compileAgain(def);
    if (store) store->release();
    return exportNeeded ? 1 : 0;
  }
  if (!complete || (global.killAfter && !moveDatabase(def))) compileAgain(def);
  // Moved, or left under their temporary names after a failed move; either
  // way a second run may now have the data file.
  data.reset();
  def.temporaryDatabase = false;
  if (!global.noreport) printStatistics(context, global);
  sayAndReport(report(), "\nCompilation of \"%s\" Completed.\n\n", base.c_str());

  if (store) store->release();
  return exportNeeded ? 1 : 0;
}

}  // namespace korvane
