// The nodelist reader and entry parser on arbitrary list bytes, driven
// through a whole compilation (data file, address index, sysop index and
// user list), once in memory mode and once in file mode.
//
// Input: one option byte, then the list.
//   bit 0  German point list        bit 4  no redirection (NoRedir)
//   bit 1  sysop index, user list   bit 5  address filters and IncCoord
//   bit 2  FidoTxt and FidoPrn      bit 6  continue after a CRC error (-r)
//   bit 3  an export of zone 2      bit 7  killafter and V7BugFix
// A dial table with costs, overrides of every kind and a SysDup address are
// always in force.
//
// Both modes must end alike (errorlevel, end of the run), and write the
// same data file, listings and export; the same address index unless it
// has a node without keys (whose key area starts at 0 in memory mode and
// at 512 in file mode); the same user list once the lines of entries
// without a sysop name are left out (file mode keeps them, memory mode
// drops them). Read back independently, the data file is a run of whole
// records, and both indexes are consistent trees whose every key is found
// from the root and names a record of the data file (an address key, the
// record of that address); an index the same byte for byte in both modes
// is read back once.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/platform.h"
#include "config/config_types.h"
#include "config/run_plan.h"
#include "fuzz_support.h"
#include "index/compile_driver.h"
#include "support/v7_reader.h"

namespace {

using namespace korvane;

struct Outcome {
  int errorlevel = 0;
  int ended = -1;  // errorlevel of an end of the run, -1 when it returned
};

Configuration makeConfiguration(unsigned options, const std::string& dir, bool memoryMode) {
  Configuration config;
  GlobalConfig& global = config.global;
  global.memoryMode = memoryMode;
  global.tmpPath = dir + "tmp/";
  global.noRedir = options & 0x10;
  global.killAfter = options & 0x80;
  global.v7BugFix = options & 0x80;
  global.noreport = false;
  DialTable dial;
  dial.carriesCosts = true;
  dial.entries.reserve(3);
  dial.entries.push_back({"49-", "0", "", CostEntry{"49-", 10, 2, std::string("V32B")}});
  dial.entries.push_back({"1-", "001", "#", CostEntry{"1-", 30, 3, std::nullopt}});
  dial.entries.push_back({"", "00", "", CostEntry{"", 50, 5, std::nullopt}});
  dial.localExchanges.push_back("49-30-");
  global.dialTable = std::move(dial);
  global.typeTable.reserve(2);
  global.typeTable.push_back({"V34", 4});
  global.typeTable.push_back({"ISDN", 8});

  auto def = std::make_unique<CompileDef>();
  def->databasePath = dir + "NODEX";
  if (options & 0x02) {
    def->sysopIndexPath = dir + "SYSOP";
    def->userListPath = dir + "USERS.LST";
  }
  def->sysDup.push_back({2, 240, 5, 0});
  def->overrides.costs.push_back({{2, 240, 1, 0}, 5, 5});
  def->overrides.passwords.push_back({{2, 240, 2, 0}, "SECRET"});
  def->overrides.phones.push_back({{2, 240, 3, 0}, "49-30-1234"});
  def->overrides.nodeFlags.push_back({{2, 240, 4, 0}, "CM,XA,V34"});
  def->overrides.flags.push_back({{2, 240, 6, 0}, 0x0002});
  if (options & 0x20) {
    def->overrides.excAddr.push_back({2, 241, -1, -1});
    def->overrides.incSysOp.push_back({2, -1, -1, -1});
  }

  auto list = std::make_unique<ListDef>();
  list->compileList = true;
  list->name = "NODELIST.001";
  list->defaultAddress = {2, 240, -1, -1};
  list->options.germanPointList = options & 0x01;
  list->options.sysOpLst = true;
  list->options.msgLog = kLogNullPhone | kLogRedirected | kLogPoints;
  list->options.msgRem = std::string();
  if (options & 0x04) {
    list->options.fidoTxt = dir + "NODELIST.TXT";
    list->options.fidoPrn = dir + "NODELIST.PRN";
  }
  if (options & 0x20) {
    list->overrides.incAddr.push_back({2, -1, -1, -1});
    list->options.incCoord = kLevelHost;
  }
  if (options & 0x08) {
    auto exportDef = std::make_unique<ExportDef>();
    exportDef->name = dir + "ZONE2.???";
    exportDef->variable = true;
    exportDef->selection.push_back({2, -1, -1, -1});
    list->exports.push_back(std::move(exportDef));
  }
  def->lists.push_back(std::move(list));
  config.compileDefs.push_back(std::move(def));
  return config;
}

Outcome compileIn(unsigned options, const std::string& dir, bool memoryMode) {
  resetRunState();
  runState().options.continueOnCrcError = options & 0x40;
  if (!platform().makeDirectory(dir) || !platform().makeDirectory(dir + "tmp")) std::abort();
  Configuration config = makeConfiguration(options, dir, memoryMode);
  Outcome outcome;
  try {
    // The list's state of this run: day 1 maintained.
    RunPlan plan = makeRunPlan(config);
    CompileRun& run = plan.compiles.front();
    run.lists.front().state.listDay = 1;
    WorkDirectory work;
    compileDatabase(config, *config.compileDefs.front(), run, work);
  } catch (const RunEnded& ended) {
    outcome.ended = ended.errorlevel;
  }
  outcome.errorlevel = runState().errorlevel;
  return outcome;
}

std::string contents(const std::string& name) {
  std::string text;
  if (!fuzz::readFile(name, text)) return "<missing>";
  return text;
}

// The user list without the lines of entries that carry no sysop name
// (a name part of blanks only: the address is the line's only word).
std::string namedUsers(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    std::size_t word = line.find_first_not_of(' ');
    std::size_t after = word == std::string_view::npos ? word : line.find(' ', word);
    if (word != 0 && after == std::string_view::npos) {
      // blanks and the address only
    } else {
      kept.append(line);
    }
    start = end;
  }
  return kept;
}

bool hasEmptyNode(const std::string& index) {
  test::V7IndexReader reader;
  if (!reader.load(index, test::V7KeyType::Address)) return false;
  for (uint32_t b = 1; b <= reader.control().highest; ++b) {
    if (reader.node(b).count == 0) return true;
  }
  return false;
}

// Read back independently, the data file is a run of whole records.
void checkDataFile(const std::string& data) {
  uint32_t at = 0;
  while (at < data.size()) {
    std::optional<uint32_t> length = test::v7RecordLength(data, at);
    if (!length) break;
    at += *length;
  }
  if (at != data.size()) std::abort();
}

// An index is a consistent tree whose every key is found from the root and
// names a record of the data file (an address key, the record of that
// address).
void checkIndex(const std::string& data, const std::string& bytes, test::V7KeyType type) {
  test::V7IndexReader index;
  if (!index.load(bytes, type)) std::abort();
  if (!index.check().empty()) std::abort();
  for (uint32_t block : index.leafBlocks()) {
    for (const test::V7Key& key : index.node(block).entries) {
      std::optional<FidoAddress> address = test::v7RecordAddress(data, key.dataOffset);
      if (!address) std::abort();
      if (type == test::V7KeyType::Address && !(*address == test::v7KeyAddress(key.key))) {
        std::abort();
      }
    }
  }
}

// The index of both modes checked; an index byte for byte the same as the
// other mode's is checked once (the check would find the same). False when
// the two differ.
bool checkIndexes(const std::string& data, const std::string& memoryIndex,
                  const std::string& fileIndex, test::V7KeyType type) {
  const std::string memoryBytes = contents(memoryIndex);
  const std::string fileBytes = contents(fileIndex);
  checkIndex(data, memoryBytes, type);
  if (memoryBytes == fileBytes) return true;
  checkIndex(data, fileBytes, type);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input;
  if (size < 1) return 0;
  const unsigned options = data[0];
  fuzz::writeBytes("NODELIST.001", data + 1, size - 1);

  // Names relative to the input's directory, as a configuration may give
  // them: short enough that most of the program's paths fit in a string
  // without memory of its own (each allocation costs under the address
  // checks).
  const std::string memoryDir = "M/";
  const std::string fileDir = "F/";
  Outcome memory = compileIn(options, memoryDir, true);
  Outcome file = compileIn(options, fileDir, false);
  if (memory.ended != file.ended || memory.errorlevel != file.errorlevel) std::abort();
  if (memory.ended != -1) return 0;

  // With killafter the files built under temporary names were moved into
  // place, so the names are the same either way.
  const char* dat = "NODEX.DAT";
  const char* ndx = "NODEX.NDX";
  const std::string memoryData = contents(memoryDir + dat);
  if (memoryData != contents(fileDir + dat)) std::abort();
  // A list that failed its CRC check (without -r) leaves no database.
  if (memoryData == "<missing>") return 0;
  checkDataFile(memoryData);
  if (!checkIndexes(memoryData, memoryDir + ndx, fileDir + ndx, test::V7KeyType::Address) &&
      !hasEmptyNode(contents(memoryDir + ndx))) {
    std::abort();
  }
  if (options & 0x02) {
    (void)checkIndexes(memoryData, memoryDir + "SYSOP.NDX", fileDir + "SYSOP.NDX",
                       test::V7KeyType::Name);
  }
  for (const char* listing : {"NODELIST.TXT", "NODELIST.PRN", "ZONE2.001"}) {
    if (contents(memoryDir + listing) != contents(fileDir + listing)) std::abort();
  }
  if (options & 0x02) {
    std::string memoryUsers = contents(memoryDir + "USERS.LST");
    std::string fileUsers = contents(fileDir + "USERS.LST");
    // Memory mode leaves no user list when no entry has a name.
    if (memoryUsers == "<missing>") memoryUsers.clear();
    if (fileUsers == "<missing>") fileUsers.clear();
    if (namedUsers(memoryUsers) != namedUsers(fileUsers)) std::abort();
  }
  return 0;
}
