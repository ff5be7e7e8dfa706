// Compiles one Version7 definition: opens the data file and the entry
// collection (an EntryStore in memory mode, the temporary entry files in
// file mode), runs the nodelist reader over every list, builds the address
// index, the sysop index and the user list, moves a database built under
// temporary names into place and prints the statistics.
#include "index/compile_driver.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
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
#include "compile/override_tables.h"
#include "index/entry_order.h"
#include "index/index_files.h"
#include "index/list_compile.h"
#include "index/merge_sort.h"
#include "index/sysop_index.h"
#include "index/v7_index.h"
#include "index/work_directory.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {

namespace {

// Another program may hold the old database open for a while.
constexpr int kDatabaseRetries = 15;

// The data file in place. The old file is opened without being cut, so its
// records stay until this compilation has records of its own to write over
// them; it is cut to the written length when it is closed. The database
// keeps the name as built: an old file of another spelling is left alone.
std::unique_ptr<File> openInPlace(const std::string& path) {
  const std::string exact = normalizeSeparators(path);
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<File> file = platform().open(path, Access::ReadWrite, Share::DenyAll);
    if (file && file->path() == exact) return file;
    if (file) {
      file->close();
    } else if (platform().lastError() != ENOENT) {
      return nullptr;
    }
    OpenOptions create;
    create.exclusiveCreate = true;
    file = platform().open(path, Access::Write, Share::DenyAll, create);
    if (file || platform().lastError() != EEXIST) return file;
  }
  return nullptr;
}

struct DataFile {
  std::unique_ptr<OutputStream> stream;
  int64_t oldLength = 0;  // in place: the length of the data file being replaced
};

// True while another run holds the data file in place: the run that has
// just moved its new data file there keeps it until its indexes have
// followed it.
bool heldByAnotherRun(const std::string& placed) {
  auto file = platform().open(placed, Access::Read, Share::DenyWrite);
  if (file) {
    file->close();
    return false;
  }
  return platform().lastError() == kSharingViolation;
}

// Under temporary names the data file is made afresh: a leftover of a
// stopped run, or a link planted under its name, is removed, never written
// through. A leftover that another run holds is a sharing violation, and
// waited for like a database a reader holds; so is a data file in place
// that another run has moved there and still holds, or this run's new
// files would take the names of that run's indexes before they are moved.
DataFile openDataFile(const std::string& path, bool temporaryName, const std::string& placed) {
  std::unique_ptr<File> file;
  for (int attempt = 0;; ++attempt) {
    if (temporaryName) {
      OpenOptions options;
      options.fresh = true;
      if (!file) file = platform().open(path, Access::Write, Share::DenyAll, options);
      if (file && !heldByAnotherRun(placed)) break;
    } else {
      file = openInPlace(path);
      if (file) break;
    }
    if (attempt == kDatabaseRetries) break;
    platform().sleepSeconds(1);
  }
  if (file && temporaryName && heldByAnotherRun(placed)) {
    file->close();
    file.reset();
    platform().erase(path);
  }
  if (!file) {
    say("Error opening \"%s\"\n", path.c_str());
    endRun(kCannotOpen);
  }
  DataFile data;
  if (!temporaryName) data.oldLength = std::max<int64_t>(file->size(), 0);
  data.stream = std::make_unique<OutputStream>(std::move(file), buildProfile().streamBuffer, false);
  return data;
}

// Entry files are read by this program alone, in the run's own directory.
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

// The directory for file mode's temporary files, or the end of the run.
std::string workDirectoryOrEnd(const std::string& tmpPath) {
  std::string directory = runWorkDirectory(tmpPath);
  if (!directory.empty()) return directory;
  const int error = platform().lastError();
  say("Error opening \"%s\"\n", tempFile(tmpPath, kAddressEntryFile).c_str());
  endRun(error == ENOSPC ? kDiskFull : kCannotOpen);
}

// Empties a data file in place that is already closed.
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

// In place the file is cut to what this compilation wrote.
void closeDataFile(OutputStream& data, const std::string& path, bool inPlace) {
  bool ok = data.flush();
  if (ok && inPlace) ok = data.file().truncate(static_cast<int64_t>(data.written()));
  if (!ok) data.file().truncate(0);
  if (!data.close()) ok = false;
  if (ok) return;
  // A data file under its temporary name goes at the end of the run.
  if (inPlace) cutToZero(path);
  say("Disk Full\n");
  endRun(kDiskFull);
}

// The length of a file, 0 when it is missing or cannot be read.
int64_t lengthOf(const std::string& path) {
  auto file = platform().open(path, Access::Read, Share::DenyNone);
  if (!file) return 0;
  int64_t length = file->size();
  file->close();
  return std::max<int64_t>(length, 0);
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
  recordFailure(kCannotRename);
}

// One rename, over the old file where it is still there; the directory
// entry is flushed after it.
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

struct Move {
  std::string from, to;
};

// The old file goes before the new one may take its name; a file that
// cannot be erased keeps the new one from moving.
bool eraseOld(const Move& move) {
  for (int attempt = 0;; ++attempt) {
    if (!platform().exists(move.to) || platform().erase(move.to)) return true;
    if (attempt == kDatabaseRetries) break;
    platform().sleepSeconds(1);
  }
  say("Cannot erase \"%s\"\n", move.to.c_str());
  cannotRename(move.from, move.to);
  return false;
}

// A reader that looks up a system goes through the address index to the
// data file, and through the sysop index to the data file too. Whatever
// moment a stop of this run falls on, the files in place are the old
// database whole, the new one whole, or a database without an address
// index, which readers refuse to open; never an index over the data file
// of another generation:
//   1. every new file reaches the disk;
//   2. the old address index goes, then the old sysop index;
//   3. the data file, the sysop index and the user list take their names;
//   4. the address index takes its name last.
// Each step is on the disk (its directory synced) before the next. The
// state file is written only after this, so a run stopped on the way leaves
// the lists new for the next run, which compiles again. Returns true when
// the new database is in place.
bool replaceDatabase(const CompileDef& def) {
  const Move data = {dataFileName(def.databasePath, true), dataFileName(def.databasePath, false)};
  const Move address = {indexFileName(def.databasePath, true),
                        indexFileName(def.databasePath, false)};
  std::optional<Move> sysops, users;
  if (!def.sysopIndexPath.empty()) {
    sysops = Move{indexFileName(def.sysopIndexPath, true), indexFileName(def.sysopIndexPath, false)};
  }
  // No user list is written when there is no sysop to list (memory mode);
  // the old one then stays.
  const std::string newUsers = userListFileName(def.userListPath, true);
  if (!def.userListPath.empty() && platform().exists(newUsers)) {
    users = Move{newUsers, def.userListPath};
  }

  std::vector<const Move*> moves = {&data, &address};
  if (sysops) moves.push_back(&*sysops);
  if (users) moves.push_back(&*users);
  for (const Move* move : moves) {
    if (!reachesDisk(move->from)) {
      cannotRename(move->from, move->to);
      return false;
    }
  }

  if (!eraseOld(address)) return false;
  platform().syncDirectory(directoryPart(address.to));
  if (sysops) {
    if (!eraseOld(*sysops)) return false;
    platform().syncDirectory(directoryPart(sysops->to));
  }
  if (!moveIntoPlace(data.from, data.to)) return false;
  bool placed = true;
  if (sysops && !moveIntoPlace(sysops->from, sysops->to)) placed = false;
  if (users && !moveIntoPlace(users->from, users->to)) placed = false;
  if (!moveIntoPlace(address.from, address.to)) placed = false;
  return placed;
}

// Removes what this compilation made under temporary names beside the
// database.
void removeNewFiles(const CompileDef& def) {
  for (const std::string& name : temporaryDatabaseFiles(def)) {
    if (platform().exists(name)) platform().erase(name);
  }
}

// The lists count as never maintained, so the next run compiles the
// definition again although nothing of it is new then.
void compileAgain(CompileRun& run) {
  for (ListRun& list : run.lists) list.state.listTime = 0;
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

int compileDatabase(const Configuration& config, const CompileDef& def, CompileRun& run) {
  const bool memoryMode = config.global.memoryMode && !buildProfile().smallMemory;
  const bool killAfter = config.global.killAfter;
  const std::string& base = def.databasePath;
  const bool withSysops = !def.sysopIndexPath.empty() || !def.userListPath.empty();

  CompileContext context;
  std::unique_ptr<OverrideTables> tables = buildOverrideTables(def.overrides);
  context.compileTables = tables.get();

  const std::string dataPath = dataFileName(base, killAfter);
  DataFile opened = openDataFile(dataPath, killAfter, dataFileName(base, false));
  std::unique_ptr<OutputStream> data = std::move(opened.stream);
  run.temporaryDatabase = killAfter;
  context.dataFile = data.get();

  // File mode's temporary files go to the run's own directory: the index
  // steps find it as the temporary directory of this copy of the settings.
  GlobalConfig global = config.global;
  if (!memoryMode) global.tmpPath = workDirectoryOrEnd(config.global.tmpPath);
  const std::string& tmp = global.tmpPath;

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
  for (std::size_t i = 0; i < def.lists.size(); ++i) {
    if (!compileList(config, *def.lists[i], run.lists[i], context, def, exportNeeded)) {
      aborted = true;
      break;
    }
  }

  context.compileTables = nullptr;
  freeOverrideTables(tables);
  consolePrint("%15s\n", "");

  const uint64_t entries =
      memoryMode ? store->count() : addressEntries->written() / kAddressEntrySize;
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

  // Lists that yield no system at all (a file of junk taken for a list)
  // must not wipe out a database that has systems. In place nothing has
  // been written over the old data file yet.
  if (!aborted && entries == 0 &&
      (killAfter ? lengthOf(dataFileName(base, false)) > 0 : opened.oldLength > 0)) {
    data->close();
    data.reset();
    if (killAfter) platform().erase(dataPath);
    run.temporaryDatabase = false;
    sayAndReport(report(), "\nNo system compiled for \"%s\": the database stays as it was\n\n",
                 base.c_str());
    // The failure that led here (a list refused or forced with -r) keeps
    // its own errorlevel.
    recordFailure(kListMissing);
    if (store) store->release();
    return exportNeeded ? 1 : 0;
  }

  if (killAfter && !aborted) {
    flushDataFile(*data);
  } else {
    closeDataFile(*data, dataPath, !killAfter);
    data.reset();
  }

  if (aborted) {
    platform().erase(dataPath);
    run.temporaryDatabase = false;
    say("Processing of \"%s\" aborted\n\n", base.c_str());
    if (store) store->release();
    return exportNeeded ? 1 : 0;
  }

  // An index file or a user list left by an earlier run must not pass for
  // this run's.
  const std::vector<std::string> indexes = indexFilesOf(def, killAfter);
  std::vector<std::string> leftovers = indexes;
  if (killAfter && !def.userListPath.empty()) {
    leftovers.push_back(userListFileName(def.userListPath, true));
  }
  for (const std::string& name : leftovers) {
    if (platform().exists(name)) platform().erase(name);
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
  if (!complete && killAfter) {
    removeNewFiles(def);
    data.reset();
    run.temporaryDatabase = false;
    say("Processing of \"%s\" aborted\n\n", base.c_str());
    recordFailure(kCannotOpen);
    compileAgain(run);
    if (store) store->release();
    return exportNeeded ? 1 : 0;
  }
  if (!complete || (killAfter && !replaceDatabase(def))) compileAgain(run);
  // Moved, or left under their temporary names after a failed move; either
  // way a second run may now have the data file.
  data.reset();
  run.temporaryDatabase = false;
  if (!global.noreport) printStatistics(context, global);
  sayAndReport(report(), "\nCompilation of \"%s\" Completed.\n\n", base.c_str());

  if (store) store->release();
  return exportNeeded ? 1 : 0;
}

}  // namespace korvane
