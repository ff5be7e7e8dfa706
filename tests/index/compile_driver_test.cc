/*
 * Runs whole nodelist compilations in scratch directories and checks the files, console text,
 * return value and shared run state they leave behind. Each test sets up a DriverSetup, adds lists
 * to it and calls compile(); fault tests first put a FaultPlatform, or a class derived from it, in
 * force through a ScopedPlatform that covers little more than that call. A return of -1 means the
 * run was not ended early, though a failure may still stand in runState().errorlevel, so several
 * tests look at both. Memory mode and file mode must produce matching databases, which BothModes
 * and expectConsistentDatabase compare and then query through the index readers.
 */
#include "index/compile_driver.h"

#include <gtest/gtest.h>


#include <map>
#include <utility>
#include <set>

#include "common/path.h"
#include "index/driver_test_util.h"
#include "index/index_test_util.h"
#include "support/v7_reader.h"

namespace korvane::test {
namespace {

// Lines of the user list whose name part is not blank.
std::string namedLines(const std::string& userList) {
  // The user list is read as records of 62 bytes with no separators of its own; a shorter rest at
  // the end is left out of the result.
  std::string out;
  for (std::size_t at = 0; at + 62 <= userList.size(); at += 62) {
    std::string l = userList.substr(at, 62);
    // Keeps a line whose first non-blank stands before its last blank. If the first text is at
    // column 40 and the last blank at 39, 40 < 39 fails and the line is dropped. A line of blanks
    // alone gives npos on the left and is dropped as well.
    if (l.find_first_not_of(' ') < l.rfind(' ')) out += l;
  }
  return out;
}

// Checks that the database answers every lookup: each address of the data
// file leads to its last record, each listed sysop to a record of that
// name at that address.
void expectConsistentDatabase(const DriverSetup& s) {
  // The ASSERT macros in this helper leave the helper and not the calling test, so a caller goes
  // on after a fatal failure here.
  std::string data = s.data();
  std::vector<V7Record> records = decodeV7DataFile(data);
  uint32_t end = records.empty() ? 0 : records.back().offset + records.back().length;
  // The last record has to end exactly at the end of the file, so stray bytes behind it count as
  // an error. An empty file passes with 0 == 0.
  ASSERT_EQ(end, data.size());
  std::map<std::string, uint32_t> last;
  // Records are visited in file order and a later one overwrites the entry of an earlier one, so
  // the map ends up with the offset of the last record for each address.
  for (const V7Record& r : records) last[formatAddress(r.address)] = r.offset;

  V7IndexReader addresses;
  ASSERT_TRUE(addresses.open(s.def->databasePath + ".NDX", V7KeyType::Address));
  EXPECT_EQ(addresses.check(), "");
  // Duplicate addresses share one key: the index holds as many keys as there are distinct
  // addresses, which may be fewer than the records in the data file.
  EXPECT_EQ(addresses.leafKeys().size(), last.size());
  for (const V7Record& r : records) {
    // Earlier duplicates are looked up too. With records for one address at offsets 0 and 80, both
    // rounds expect 80.
    EXPECT_EQ(addresses.findAddress(r.address), last[formatAddress(r.address)]);
  }

  // An empty path marks a setup without a sysop index, and the address checks above are then all
  // there is to do.
  if (s.def->sysopIndexPath.empty()) return;
  V7IndexReader names;
  ASSERT_TRUE(names.open(s.def->sysopIndexPath + ".NDX", V7KeyType::Name));
  EXPECT_EQ(names.check(), "");
  // One name can belong to several records, so findName returns a list and the check is for
  // membership. Each key's own offset must be among the results, otherwise a duplicate name would
  // hide a system from lookups.
  for (const V7Key& k : names.leafKeys()) {
    auto record = decodeV7Record(data, k.dataOffset);
    ASSERT_TRUE(record.has_value());
    std::vector<uint32_t> found = names.findName(k.key);
    EXPECT_NE(std::find(found.begin(), found.end(), k.dataOffset), found.end()) << k.key;
  }
}

// Holds one setup per mode, the constructor argument true choosing memory mode, so that the same
// lists can be compiled twice and the results compared byte by byte.
struct BothModes {
  DriverSetup memory{true}, file{false};
  std::string memoryConsole, fileConsole;

  // Applies addLists to both setups, so the callback runs twice and must give each the same input.
  // The capture is cleared before each run to keep the two console texts apart. EXPECT is used so
  // that file mode still runs, and reports, when memory mode has failed.
  void compile(CapturedRun& run, const std::function<void(DriverSetup&)>& addLists) {
    addLists(memory);
    addLists(file);
    run.clear();
    EXPECT_EQ(memory.compile(), -1) << run.console();
    memoryConsole = run.console();
    run.clear();
    EXPECT_EQ(file.compile(), -1) << run.console();
    fileConsole = run.console();
  }

  // Data files and address indexes must match byte for byte. User lists are compared through
  // namedLines, so the modes may differ in lines without a name; when they do, the sysop indexes
  // are not compared with each other and are covered by the consistency check alone. Neither mode
  // may leave temporary files after a successful run.
  void expectSameDatabase() {
    EXPECT_EQ(memory.data(), file.data());
    EXPECT_TRUE(memory.index() == file.index()) << "address indexes differ";
    EXPECT_EQ(namedLines(memory.userList()), namedLines(file.userList()));
    if (memory.userList() == file.userList()) {
      EXPECT_TRUE(memory.sysopIndex() == file.sysopIndex()) << "sysop indexes differ";
    }
    EXPECT_EQ(memory.temporaryFiles(), std::vector<std::string>{});
    EXPECT_EQ(file.temporaryFiles(), std::vector<std::string>{});
    expectConsistentDatabase(memory);
    expectConsistentDatabase(file);
  }
};

TEST(CompileDriver, RealNodelistGivesTheSameDatabaseInBothModes) {
  NEEDS_REAL_FIXTURES();
  CapturedRun run;
  BothModes both;
  both.compile(run, [](DriverSetup& s) {
    s.addExistingList(fixturePath("fidonet/NODELIST.122"), 122);
  });
  both.expectSameDatabase();
  // Two equally empty databases would pass the comparison, so a lower bound on the size proves
  // that the list was really compiled.
  EXPECT_GT(both.memory.data().size(), 100000u);
  for (const std::string* console : {&both.memoryConsole, &both.fileConsole}) {
    EXPECT_NE(console->find("Nodelist Input Completed.\n\nSorting Address Data\n"), std::string::npos);
    EXPECT_NE(console->find("Unique SysOp Entries\n"), std::string::npos);
    EXPECT_NE(console->find("NODEX\" Completed.\n\n"), std::string::npos);
  }
}

TEST(CompileDriver, SyntheticListWithSeveralMergeLevelsGivesTheSameDatabase) {
  CapturedRun run;
  BothModes both;
  // The small capacity forces file mode through repeated merging: taken eight at a time, 141 runs
  // become 18, then 3, then 1. The memory setup keeps its own capacity, and its console must not
  // mention merging at all.
  both.file.sort.capacity = 64;  // 9,000 address entries make 141 runs
  std::string list = syntheticNodelist(9000, 3);
  both.compile(run, [&](DriverSetup& s) { s.addList("SYNTH.005", list); });
  both.expectSameDatabase();
  EXPECT_EQ(both.memoryConsole.find("Way Merging"), std::string::npos);
  EXPECT_NE(both.fileConsole.find("8 Way Merging\n"), std::string::npos);
  V7IndexReader r;
  ASSERT_TRUE(r.open(both.file.def->databasePath + ".NDX", V7KeyType::Address));
  // The list is long enough for an index of three levels, so the lookups made in
  // expectSameDatabase also pass through an inner level between root and leaves.
  EXPECT_EQ(r.control().levels, 3);
}

// Eleven lines, chosen so that each counter in the box has a known source: one of each
// coordinator, a point, a down system, an unknown keyword, an unpublished number and address 101
// twice with the same sysop. A line added or changed here alters the totals expected below.
const char* const kStatsList =
    "Zone,2,Zone_Two,Europe,Zed_Coord,49-1-1,9600,CM\r\n"
    "Region,24,Region_24,Germany,Rex_Region,49-2-2,9600\r\n"
    "Host,241,Net_241,Berlin,Hank_Host,49-3-3,9600\r\n"
    "Hub,100,Hub_100,Berlin,Hugo_Hub,49-4-4,9600\r\n"
    ",101,Node_101,Berlin,Nina_Node,49-5-5,9600\r\n"
    "Pvt,102,Node_102,Berlin,Nina_Node,-Unpublished-,9600\r\n"
    "Point,1,Point_1,Berlin,Pete_Point,49-6-6,9600\r\n"
    "Down,103,Node_103,Berlin,Dan_Down,49-7-7,9600\r\n"
    "Weird,104,Node_104,Berlin,Wes_Weird,49-8-8,9600\r\n"
    ",105,Node_105,Berlin,Nina_Node,49-9-9,9600\r\n"
    ",101,Node_101_Again,Berlin,Nina_Node,49-5-5,9600\r\n";

TEST(CompileDriver, StatisticsBoxCountsEverySystem) {
  CapturedRun run;
  DriverSetup s(true);
  // Excludes the line for node 105 in net 241, which supplies the single excluded system in the
  // box.
  s.def->overrides.excAddr.push_back({2, 241, 105, -1});
  s.addList("STATS.005", withCrcHeader(kStatsList)).options.incCoord = kLevelAboveZone;
  ASSERT_EQ(s.compile(), -1) << run.console();
  // The totals follow from the list: 11 systems less 1 point, 1 down and 1 unknown leave 8 nodes.
  // 11 less 1 excluded, 1 down and 1 unknown leave 8 compiled systems, the point among them. Node
  // 101 appears twice, so those 8 give 7 address entries, and 7 sysop entries since the repeated
  // line has the same name and address.
  const std::string box =
      "\n"
      "┌───────────────────────────────────┐\n"
      "│Total Systems              =     11│\n"
      "├───────────────────────────────────┤\n"
      "│Zone Coordinators          =      1│\n"
      "│Regional Coordinators      =      1│\n"
      "│Network Coordinators       =      1│\n"
      "│Hub Coordinators           =      1│\n"
      "├───────────────────────────────────┤\n"
      "│Total Nodes                =      8│\n"
      "│Total Points               =      1│\n"
      "│Total Down Systems         =      1│\n"
      "│Total Unknown Systems      =      1│\n"
      "╞═══════════════════════════════════╡\n"
      "│Excluded Systems           =      1│\n"
      "│Total Compiled Systems     =      8│\n"
      "├───────────────────────────────────┤\n"
      "│ReDirected Systems         =      1│\n"
      "│Null Phone Systems         =      0│\n"
      "├───────────────────────────────────┤\n"
      "│Address Index Entries      =      7│\n"
      "│SysOp   Index Entries      =      7│\n"
      "└───────────────────────────────────┘\n"
      "\nCompilation of \"" + s.def->databasePath + "\" Completed.\n\n";
  // Guards the subtraction below, which is unsigned: a console shorter than the box would wrap to
  // a huge position and make substr throw.
  ASSERT_GE(run.console().size(), box.size());
  EXPECT_EQ(run.console().substr(run.console().size() - box.size()), box);
}

TEST(CompileDriver, ConditionalStatisticsLinesAndNoReport) {
  CapturedRun run;
  // The second argument false gives a setup with neither a sysop index nor a user list, so the
  // sysop sorting step and its counter both drop out of the console.
  DriverSetup s(true, false);
  s.config.global.noRedir = true;
  s.addList("PLAIN.005", withCrcHeader("Host,241,Net,Berlin,Hank,49-3-3,9600\r\n"));
  ASSERT_EQ(s.compile(), -1);
  std::string console = run.console();
  EXPECT_EQ(console.find("Unknown"), std::string::npos);
  EXPECT_EQ(console.find("Excluded"), std::string::npos);
  EXPECT_EQ(console.find("ReDirected"), std::string::npos);
  EXPECT_EQ(console.find("SysOp   Index"), std::string::npos);
  EXPECT_EQ(console.find("Sorting SysOp Name Data"), std::string::npos)
      << "no sysop step without a sysop index or a user list";
  // Unlike the lines tested above, this counter is printed even at zero.
  EXPECT_NE(console.find("│Null Phone Systems         =      0│\n"), std::string::npos);

  // The same setup is compiled again with the report turned off. The box disappears, while the
  // completion line still has to be printed.
  s.config.global.noreport = true;
  run.clear();
  ASSERT_EQ(s.compile(), -1);
  EXPECT_EQ(run.console().find("┌"), std::string::npos);
  EXPECT_NE(run.console().find("\nCompilation of \"" + s.def->databasePath + "\" Completed.\n\n"),
            std::string::npos);
}

TEST(CompileDriver, ListsWithoutSystemsGiveAnEmptyDatabase) {
  for (bool memory : {true, false}) {
    CapturedRun run;
    DriverSetup s(memory);
    s.addList("EMPTY.005", withCrcHeader(";S nothing here\r\n"));
    ASSERT_EQ(s.compile(), -1) << run.console();
    EXPECT_EQ(s.data(), "");
    V7IndexReader r;
    ASSERT_TRUE(r.open(s.def->databasePath + ".NDX", V7KeyType::Address));
    // An index without keys still has a root: node 1 exists and holds zero entries, so a reader
    // can open it and search without a special case.
    EXPECT_EQ(r.control().root, 1u);
    EXPECT_EQ(r.node(1).count, 0);
    // Compares two truth values: the message must appear in file mode and must be absent in memory
    // mode.
    EXPECT_EQ(run.console().find("0 Unique Addresses\n") != std::string::npos, !memory);
    EXPECT_EQ(s.temporaryFiles(), std::vector<std::string>{});
  }
}

// Without killafter the user list is written in place: nothing of the old
// list stays past the new one's end.
TEST(CompileDriver, AUserListInPlaceShrinksToTheNewList) {
  const std::string longer = syntheticNodelist(300, 1);
  const std::string shorter = syntheticNodelist(40, 2);
  for (bool memory : {true, false}) {
    CapturedRun run;
    // A setup that never saw the longer list supplies the expected bytes, so leftovers of the
    // first compilation in the other setup would show up as a difference.
    DriverSetup clean(memory);
    clean.addList("NODELIST.005", shorter);
    ASSERT_EQ(clean.compile(), -1) << run.console();

    DriverSetup s(memory);
    s.addList("NODELIST.005", longer);
    ASSERT_EQ(s.compile(), -1) << run.console();
    const std::size_t before = s.userList().size();
    // Overwrites the list file already registered with the setup. Calling addList again would add
    // a second list instead of replacing the first.
    s.dir.write("lists/NODELIST.005", shorter);
    ASSERT_EQ(s.compile(), -1) << run.console();
    EXPECT_LT(s.userList().size(), before);
    EXPECT_EQ(s.userList(), clean.userList());
    EXPECT_EQ(s.data(), clean.data());
  }
}

TEST(CompileDriver, CrcErrorInTheSecondListAbortsWithoutReadingTheThird) {
  for (bool memory : {true, false}) {
    CapturedRun run;
    DriverSetup s(memory);
    writeFile(s.def->databasePath + ".NDX", "old index");
    s.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n"));
    std::string bad = withCrcHeader(",2,Two,Here,Bob,1-2,9600\r\n");
    // The byte is changed after the header was made, so the checksum in the header no longer fits
    // the text.
    bad[bad.size() - 5] = 'X';
    s.addList("TWO.005", bad);
    s.addList("THREE.005", withCrcHeader(",3,Three,Here,Cy,1-3,9600\r\n"));
    // An aborted compilation also returns -1; what tells it apart is the errorlevel in the run
    // state, checked below. The old index survives because the error is met before the step that
    // erases old indexes.
    ASSERT_EQ(s.compile(), -1);
    EXPECT_FALSE(s.dir.exists("db/NODEX.DAT"));
    EXPECT_EQ(s.index(), "old index");
    EXPECT_NE(run.console().find("Processing of \"" + s.def->databasePath + "\" aborted\n\n"),
              std::string::npos);
    EXPECT_EQ(run.console().find("THREE.005"), std::string::npos);
    EXPECT_EQ(runState().errorlevel, kListCrcError);
    // In file mode the two files of collected entries stay behind after the abort; these are the
    // names of the address and the sysop entries.
    if (!memory) {
      EXPECT_EQ(s.temporaryFiles(), (std::vector<std::string>{"NodexNdx.$$$", "SysOpLst.$$$"}));
    }
  }
}

// Renames or erases of paths that contain the text fail every time.
class StuckFiles : public FaultPlatform {
 public:
  StuckFiles(std::string kind, std::string part) : kind_(std::move(kind)), part_(std::move(part)) {}
  bool rename(const std::string& from, const std::string& to) override {
    // The source path alone is matched, so a case names the file that is to be moved and not its
    // target. The flag is set anew on each rename or erase, which lets lastError return to the
    // base class's answer once a call gets through.
    stuck_ = kind_ == "rename" && from.find(part_) != std::string::npos;
    if (stuck_) return false;
    return FaultPlatform::rename(from, to);
  }
  bool erase(const std::string& path) override {
    stuck_ = kind_ == "erase" && path.find(part_) != std::string::npos;
    if (stuck_) return false;
    return FaultPlatform::erase(path);
  }
  // A file in use stays where it is.
  int lastError() const override { return stuck_ ? EBUSY : FaultPlatform::lastError(); }

 private:
  // kind_ selects the operation that fails, part_ the paths. stuck_ tells whether the latest
  // rename or erase was refused here, since such a call never reaches the base class and leaves no
  // error there.
  std::string kind_, part_;
  bool stuck_ = false;
};

// The operations of a compilation on the database files, in order: their
// kind and file name ("erase NODEX.NDX"), and the waits.
class DatabaseLog : public FaultPlatform {
 public:
  // Installs a callback that filters by directory and kind before it records. It captures this to
  // reach seen, so the object has to stay where it was built; a copy would go on logging into the
  // first one.
  explicit DatabaseLog(std::vector<std::string> kinds) : kinds_(kinds) {
    fakeSync = true;
    onOperation = [this, kinds](const char* kind, int, const std::string& path) {
      if (path.find("/db/") == std::string::npos) return;
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return;
      const std::string entry = std::string(kind) + " " + fileNamePart(path);
      // One line for a run of writes to the same file.
      if (seen.empty() || seen.back() != entry || entry.rfind("write", 0) != 0) seen.push_back(entry);
    };
  }
  void sleepMilliseconds(unsigned milliseconds) override {
    // Waits are recorded whatever kinds were asked for, so a log of renames alone also shows
    // whether the run paused between them.
    seen.push_back("wait");
    FaultPlatform::sleepMilliseconds(milliseconds);
  }
  bool syncDirectory(const std::string& path) override {
    const bool logged = std::find(kinds_.begin(), kinds_.end(), "sync") != kinds_.end();
    // A directory path may come without a trailing slash, hence the shorter pattern than in the
    // callback. The entry is a fixed text, which keeps the scratch directory's name out of the
    // expected sequences.
    if (logged && path.find("/db") != std::string::npos) seen.push_back("sync db");
    return FaultPlatform::syncDirectory(path);
  }

  std::vector<std::string> seen;

 private:
  const std::vector<std::string> kinds_;
};

// Needs a setup that has a sysop index and a user list. The contents are plain markers, not valid
// files, so a test can tell by simple comparison whether an old file is still in place.
void writeOldDatabase(const DriverSetup& s) {
  writeFile(s.def->databasePath + ".DAT", "old data");
  writeFile(s.def->databasePath + ".NDX", "old index");
  writeFile(s.def->sysopIndexPath + ".NDX", "old sysop index");
  writeFile(s.def->userListPath, "old users");
}

// Every new file is on the disk before anything of the old database goes;
// then the old indexes go, and the address index is the last to take its
// name, so that no reader ever finds an index over another generation's
// data file. A reader that is between its opens of an index and the data
// file is waited for where an old file went.
TEST(CompileDriver, KillAfterReplacesTheDatabaseInAnOrderNoReaderCanMisread) {
  CapturedRun run;
  DriverSetup s(false);
  s.config.global.killAfter = true;
  writeOldDatabase(s);
  s.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n,2,Two,Here,Bob,1-2,9600\r\n"));
  DatabaseLog log({"sync", "erase", "rename"});
  {
    ScopedPlatform scoped(log);
    ASSERT_EQ(s.compile(), -1) << run.console();
  }
  // Each rename or erasure is followed by a directory sync before the next step, so a stop in
  // between cannot bring back an older state out of order. The first wait follows the loss of the
  // indexes, the second the replacement of the data file. The user list has no index over it and
  // takes its name without a wait of its own.
  EXPECT_EQ(log.seen,
            (std::vector<std::string>{
                "sync NODEX.DA$", "sync NODEX.ND$", "sync SYSOP.ND$", "sync USERS.LS$",
                "erase NODEX.NDX", "sync db", "erase SYSOP.NDX", "sync db", "wait",
                "rename NODEX.DA$", "sync db", "wait", "rename SYSOP.ND$", "sync db",
                "rename USERS.LS$", "sync db", "rename NODEX.ND$", "sync db"}));
  EXPECT_EQ(s.dir.list("db"), (std::vector<std::string>{"NODEX.DAT", "NODEX.NDX", "SYSOP.NDX",
                                                        "USERS.LST"}));
  EXPECT_EQ(s.userList().substr(0, 3), "Ann");
  expectConsistentDatabase(s);
  // sleeps counts the pauses of a second between retries, which are separate from the millisecond
  // waits for readers. Two waits of up to 100 ms each give the 200 below.
  EXPECT_EQ(log.sleeps, 0);
  EXPECT_GE(log.sleptMilliseconds, 200u) << "readers held up to 100 ms at each wait";
  EXPECT_LE(log.sleptMilliseconds, 1000u);

  // Where no old database stood, no reader can be between its opens.
  DriverSetup fresh(true);
  fresh.config.global.killAfter = true;
  fresh.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n"));
  DatabaseLog first({"rename"});
  {
    ScopedPlatform scoped(first);
    ASSERT_EQ(fresh.compile(), -1) << run.console();
  }
  EXPECT_EQ(first.sleptMilliseconds, 0u);
  // Data file, sysop index, user list and address index make four renames. As waits would be
  // logged too, the count also shows that there were none.
  EXPECT_EQ(first.seen.size(), 4u);
}

// In place the old indexes go before the first write to the data file,
// each erasure on the disk before the next step: a stop at any moment
// leaves no index over the data of another generation.
TEST(CompileDriver, InPlaceTheOldIndexesGoBeforeTheDataFileChanges) {
  for (bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory mode" : "file mode");
    CapturedRun run;
    DriverSetup s(memory);
    writeOldDatabase(s);
    s.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n,2,Two,Here,Bob,1-2,9600\r\n"));
    DatabaseLog log({"erase", "write", "sync"});
    {
      ScopedPlatform scoped(log);
      ASSERT_EQ(s.compile(), -1) << run.console();
    }
    ASSERT_GE(log.seen.size(), 5u);
    // Just the opening steps are fixed: both indexes gone and synced, then the first write to the
    // data file. The order of the later writes is left open.
    EXPECT_EQ(std::vector<std::string>(log.seen.begin(), log.seen.begin() + 5),
              (std::vector<std::string>{"erase NODEX.NDX", "sync db", "erase SYSOP.NDX", "sync db",
                                        "write NODEX.DAT"}));
    EXPECT_EQ(log.sleptMilliseconds, 0u) << "nothing to wait for in place";
    expectConsistentDatabase(s);
  }
}

// An old index that does not go ends the run before anything of the data
// file has changed.
TEST(CompileDriver, InPlaceAnOldIndexThatStaysEndsTheRunWithTheDataFileWhole) {
  for (const char* stuck : {"NODEX.NDX", "SYSOP.NDX"}) {
    SCOPED_TRACE(stuck);
    CapturedRun run;
    DriverSetup s(true);
    writeOldDatabase(s);
    s.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n"));
    StuckFiles faults("erase", stuck);
    {
      ScopedPlatform scoped(faults);
      // In place, a stuck index ends the run with kCannotOpen, whereas the replacement under
      // killAfter returns -1 and records its failure in the errorlevel.
      EXPECT_EQ(s.compile(), kCannotOpen);
    }
    EXPECT_NE(run.console().find("Cannot erase \"" + s.dir.file(std::string("db/") + stuck) +
                                 "\" (Device or resource busy)\n"),
              std::string::npos)
        << run.console();
    // There is no pause after the last try, so 16 tries make 15 sleeps.
    EXPECT_EQ(faults.sleeps, 15) << "16 tries a second apart";
    EXPECT_EQ(s.data(), "old data");
    EXPECT_EQ(s.sysopIndex(), "old sysop index");
    // NODEX.NDX is erased first. If it is the stuck one, nothing has gone; if SYSOP.NDX is stuck,
    // the address index has already been erased by then.
    EXPECT_EQ(s.dir.exists("db/NODEX.NDX"), std::string(stuck) == "NODEX.NDX");
    EXPECT_EQ(s.userList(), "old users");
  }
}

// A step of the replacement that fails leaves a database that is either
// the old one or has no address index; the steps after a failed data-file
// move are skipped, a failed sysop index move does not hold back the
// address index.
TEST(CompileDriver, FailedMovesSetErrorlevelTwelveAndLeaveNoMixedDatabase) {
  // The expected listings show how far each run got. A stuck old index stops it before any move,
  // so all eight files remain. A stuck data file comes after the old indexes have gone, so no .NDX
  // is left. A stuck sysop index costs that index alone. A stuck address index leaves new data
  // without an address index.
  struct Case {
    const char* kind;
    const char* stuck;   // the file that does not go or move
    const char* target;  // the name it was to take
    std::vector<std::string> expected;
    bool oldData;
  } cases[] = {
      {"erase", "NODEX.NDX", "NODEX.NDX",
       {"NODEX.DA$", "NODEX.DAT", "NODEX.ND$", "NODEX.NDX", "SYSOP.ND$", "SYSOP.NDX", "USERS.LS$",
        "USERS.LST"},
       true},
      {"rename", "NODEX.DA$", "NODEX.DAT",
       {"NODEX.DA$", "NODEX.DAT", "NODEX.ND$", "SYSOP.ND$", "USERS.LS$", "USERS.LST"}, true},
      {"rename", "SYSOP.ND$", "SYSOP.NDX",
       {"NODEX.DAT", "NODEX.NDX", "SYSOP.ND$", "USERS.LST"}, false},
      {"rename", "NODEX.ND$", "NODEX.NDX", {"NODEX.DAT", "NODEX.ND$", "SYSOP.NDX", "USERS.LST"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.stuck);
    CapturedRun run;
    DriverSetup s(true);
    s.config.global.killAfter = true;
    writeFile(s.def->databasePath + ".DAT", "old data");
    writeFile(s.def->databasePath + ".NDX", "old index");
    writeFile(s.def->sysopIndexPath + ".NDX", "old sysop index");
    writeFile(s.def->userListPath, "old users");
    s.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n"));
    StuckFiles faults(c.kind, c.stuck);
    {
      ScopedPlatform scoped(faults);
      // The failed move does not change the return value; it is the errorlevel checked below that
      // reports it.
      ASSERT_EQ(s.compile(), -1);
    }
    EXPECT_EQ(s.dir.list("db"), c.expected);
    EXPECT_EQ(runState().errorlevel, kCannotRename);
    std::string target = s.dir.file(std::string("db/") + c.target);
    // When an old index cannot be erased, the message names the move that was thereby prevented,
    // from NODEX.ND$ to NODEX.NDX, and the erase error is printed in addition.
    std::string from = std::string(c.kind) == "erase" ? s.dir.file("db/NODEX.ND$")
                                                      : s.dir.file(std::string("db/") + c.stuck);
    const std::string busy = " (Device or resource busy)\n";
    EXPECT_NE(run.console().find("Cannot rename \"" + from + "\" to \"" + target + "\"" + busy),
              std::string::npos)
        << run.console();
    EXPECT_EQ(run.console().find("Cannot erase \"" + target + "\"" + busy) != std::string::npos,
              std::string(c.kind) == "erase");
    EXPECT_EQ(faults.sleeps, 15) << "16 tries a second apart";
    EXPECT_EQ(s.data() == "old data", c.oldData);
    EXPECT_EQ(s.userList() == "old users", c.oldData);
    // An address index in place is the one of the data file beside it.
    if (s.dir.exists("db/NODEX.NDX")) {
      // Old index with old data or new index with new data are both accepted; a mixture of the two
      // is what this rules out.
      EXPECT_EQ(s.index() == "old index", c.oldData);
    }
  }
}

TEST(CompileDriver, MoveIsRetriedUntilTheRenameSucceeds) {
  CapturedRun run;
  DriverSetup s(true, false);
  s.config.global.killAfter = true;
  s.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n"));
  FaultPlatform faults;
  // Just the first rename fails. One pause and a second try complete the move, and a failure that
  // was overcome leaves the errorlevel at 0.
  faults.failRenameAt = 1;
  {
    ScopedPlatform scoped(faults);
    ASSERT_EQ(s.compile(), -1);
  }
  EXPECT_EQ(faults.sleeps, 1);
  EXPECT_EQ(runState().errorlevel, 0);
  EXPECT_EQ(s.dir.list("db"), (std::vector<std::string>{"NODEX.DAT", "NODEX.NDX"}));
}

// The data file, and an old index that a reader holds, are waited for.
TEST(CompileDriver, HeldDatabaseFilesAreRetriedFifteenTimes) {
  struct Case {
    const char* held;
    int lockedTries;
    int errorlevel;
    // Three refused tries cost three pauses and the fourth try succeeds. Sixteen refusals use up
    // all the tries with 15 pauses between them, and the run ends.
    int sleeps;
  } cases[] = {{"NODEX.DAT", 3, -1, 3}, {"NODEX.DAT", 16, 2, 15}, {"NODEX.NDX", 3, -1, 3}};
  for (const Case& c : cases) {
    CapturedRun run;
    DriverSetup s(true);
    s.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n"));
    FaultPlatform faults;
    faults.lockedPath = c.held;
    faults.lockedTries = c.lockedTries;
    {
      ScopedPlatform scoped(faults);
      EXPECT_EQ(s.compile(), c.errorlevel) << c.held;
    }
    EXPECT_EQ(faults.sleeps, c.sleeps) << c.held;
    bool failed = c.errorlevel == kCannotOpen;
    // The message is tied to the outcome in both directions: it must appear when the tries run out
    // and must not appear when a retry succeeded.
    EXPECT_EQ(run.console().find("Error opening \"" + s.def->databasePath +
                                 ".DAT\" (locked by another program)\n") !=
                  std::string::npos,
              failed);
  }
}

// A run being stopped does not wait out the tries: the break ends it at
// the first pause.
TEST(CompileDriver, ABreakEndsTheWaitForAHeldDatabaseFile) {
  struct StoppedWhileWaiting : FaultPlatform {
    void sleepSeconds(unsigned seconds) override {
      // The base class counts the pause first and the break is set afterwards, so the run sees it
      // on waking. One sleep in total proves that no further try was waited for.
      FaultPlatform::sleepSeconds(seconds);
      runState().userBreak = true;
    }
  };
  for (const char* held : {"NODEX.DAT", "NODEX.NDX"}) {
    CapturedRun run;
    DriverSetup s(true);
    s.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n"));
    StoppedWhileWaiting faults;
    faults.lockedPath = held;
    {
      ScopedPlatform scoped(faults);
      EXPECT_EQ(s.compile(), kUserBreak) << held;
    }
    EXPECT_EQ(faults.sleeps, 1) << held;
  }
}

TEST(CompileDriver, HeldByARealLockTheDataFileCannotBeOpened) {
  CapturedRun run;
  DriverSetup s(true);
  s.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n"));
  writeFile(s.def->databasePath + ".DAT", "in use");
  // The lock is taken through the base platform and kept by holder until the test ends, so it
  // outlasts every retry of the compilation.
  auto holder = test::basePlatform().open(s.def->databasePath + ".DAT", Access::Read, Share::DenyWrite);
  ASSERT_TRUE(holder);
  FaultPlatform faults;  // real files, instant waits
  {
    ScopedPlatform scoped(faults);
    EXPECT_EQ(s.compile(), kCannotOpen);
  }
  EXPECT_EQ(faults.sleeps, 15);
  // The old content must still be there: a failed open may not truncate the file.
  EXPECT_EQ(readFile(s.def->databasePath + ".DAT"), "in use");
}

// Faults in the file mode steps end the run with their message.
TEST(CompileDriver, FileModeFaultsEndTheRun) {
  // failWriteAt counts the writes whose path matches writeFilter. The two sort cases share a
  // filter and differ in the count: the first write belongs to a sort run, the third to the merge
  // of the two runs.
  struct Case {
    const char* name;
    const char* writeFilter;
    int failWriteAt;
    int errorlevel;
    const char* message;
  } cases[] = {
      {"sort run", "SORT", 1, kDiskFull, "\nDisk full writing \""},
      {"merge", "SORT", 3, kDiskFull, "\nDisk Full while merging !\n\n"},
      {"unique addresses", "NODEXNDX.$$1", 1, kDiskFull, "\nDisk Full writing \""},
      {"address index", "NODEX.NDX", 1, kDiskFull, "\nDisk Full building \""},
      {"sysop level file", "SYSOPNDX.$$$", 1, kDiskFull, "\nDisk Full writing sysop name index !\n\n"},
      {"sysop index", "SYSOP.NDX", 1, kDiskFull, "\nDisk Full building \""},
      {"entry file", "NodexNdx.$$$", 1, kDiskFull, "\n\nDisk Full writing nodelist files !\n\n"},
  };
  for (const Case& c : cases) {
    CapturedRun run;
    DriverSetup s(false);
    // 3,000 entries at 2,000 per run give one run of 2,000 and one of 1,000, the least that makes
    // a merge necessary.
    s.sort.capacity = 2000;  // two runs of address entries
    s.addList("SYNTH.005", syntheticNodelist(3000, 5));
    FaultPlatform faults;
    faults.writeFilter = c.writeFilter;
    faults.failWriteAt = c.failWriteAt;
    {
      ScopedPlatform scoped(faults);
      EXPECT_EQ(s.compile(), c.errorlevel) << c.name;
    }
    EXPECT_NE(run.console().find(c.message), std::string::npos) << c.name << run.console();
    // Other temporary files may remain after a fault, but the sort's own files and those named
    // NDXTMP have to be removed on every one of these paths.
    for (const std::string& name : s.temporaryFiles()) {
      EXPECT_EQ(name.find("SORT"), std::string::npos) << c.name;
      EXPECT_EQ(name.find("NDXTMP"), std::string::npos) << c.name;
    }
  }
}

// A disk that is full for both entry files: both are closed, and the
// sysop entries' file is the one named.
TEST(CompileDriver, EntryFilesThatCannotBeClosedEndTheRunNamingTheSysopFile) {
  CapturedRun run;
  DriverSetup s(false);
  s.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n"));
  FaultPlatform faults;
  faults.writeFilter = ".$$$";  // the entry files' only writes are their flushes at close
  faults.failWriteAt = 1;
  // With sticky set, later matching writes fail as well, so the second entry file meets the full
  // disk too.
  faults.sticky = true;
  {
    ScopedPlatform scoped(faults);
    EXPECT_EQ(s.compile(), kDiskFull);
  }
  // Two writes show that the second file was still closed after the first had failed; stopping at
  // the first error would leave a count of 1.
  EXPECT_EQ(faults.writes, 2);
  EXPECT_NE(run.console().find("\nDisk Full writing SysOpLst.$$$\n\n"), std::string::npos)
      << run.console();
  // This is the text printed when the address entry file alone fails, as in the "entry file" case
  // above. With both failing, the sysop file's message takes its place.
  EXPECT_EQ(run.console().find("nodelist files"), std::string::npos);
  EXPECT_EQ(s.data(), "");
}

TEST(CompileDriver, DataFileThatCannotBeClosedIsEmptied) {
  CapturedRun run;
  DriverSetup s(true);
  s.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n"));
  FaultPlatform faults;
  faults.writeFilter = "NODEX.DAT";
  faults.failWriteAt = 1;  // the data file's only write is its flush at close
  {
    ScopedPlatform scoped(faults);
    EXPECT_EQ(s.compile(), kDiskFull);
  }
  EXPECT_NE(run.console().find("Disk Full\n"), std::string::npos);
  // A data file cut short by a failed flush must not be left looking usable, so it ends up with no
  // content.
  EXPECT_EQ(s.data(), "");
}

// The work directory is a record of the run, which hands it to each of its
// compilations: the configuration keeps naming the temporary directory,
// and two runs in one process hold one work directory each, neither
// taking the other's.
TEST(CompileDriver, EachRunHoldsItsOwnWorkDirectory) {
  CapturedRun run;
  DriverSetup first(false), second(false);
  // Lists the directories below a setup's temporary directory through the base platform; a missing
  // temporary directory counts as holding none.
  auto workDirectories = [](const DriverSetup& s) {
    std::vector<std::string> names;
    std::unique_ptr<Directory> tmp = basePlatform().openDirectory(s.dir.file("tmp"));
    if (!tmp) return names;
    for (const DirItem& item : tmp->list()) {
      if (item.kind == EntryKind::Directory) names.push_back(item.name);
    }
    return names;
  };
  first.addList("ONE.005", withCrcHeader(",1,One,Here,Ann,1-1,9600\r\n"));
  second.addList("TWO.005", withCrcHeader(",2,Two,There,Bob,1-2,9600\r\n"));
  ASSERT_EQ(first.compile(), -1) << run.console();
  const std::vector<std::string> held = workDirectories(first);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.front().rfind("KRVN", 0), 0u) << held.front();
  ASSERT_EQ(second.compile(), -1) << run.console();
  // The first run compiles a second time after the other run has made its directory. Finding the
  // same single name again shows that the directory is reused within a run and not created for
  // each compilation.
  ASSERT_EQ(first.compile(), -1) << run.console();
  EXPECT_EQ(workDirectories(first), held) << "the first run's directory stays its own";
  EXPECT_EQ(workDirectories(second).size(), 1u);
  EXPECT_EQ(first.config.global.tmpPath, first.dir.path() + "/tmp/");
  // Removing one run's work directory must leave the other run's in place.
  first.work.remove();
  EXPECT_TRUE(workDirectories(first).empty());
  EXPECT_EQ(workDirectories(second).size(), 1u);
}

}  // namespace
}  // namespace korvane::test
