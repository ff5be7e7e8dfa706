// The configuration objects. They are built once by the configuration
// reader and live until the program ends; a run does not change them (what
// it keeps while it goes is in its plan, run_plan.h). Settings are inherited by copy:
// a block gets copies of the records of the level above as they stand when
// the block line is read, and later keywords change only the copy.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/entry_level.h"
#include "config/message_area_type.h"

namespace korvane {

// ---- Archivers (archiver definitions file) --------------------------------

struct ArchiverDef {
  std::string name;
  std::optional<std::string> extension;  // without the dot
  int32_t identOffset = 0;               // from the end when negative
  std::vector<uint8_t> signature;        // 0 to 64 bytes
  std::optional<std::string> addCommand;
  std::optional<std::string> extractCommand;
};

// Search order: the most recently defined archiver first.
using ArchiverList = std::vector<std::shared_ptr<const ArchiverDef>>;

struct PackMethod {
  const ArchiverDef* archiver = nullptr;
  char letter = 'a';  // first character of dated archive extensions
};

// ---- Inherited settings records -------------------------------------------

// A command text; empty means none (the reader refuses empty commands).
using Command = std::string;

struct MaintenanceHooks {
  bool neededBeforeKill = false;
  Command beforeArcList, afterArcList, beforeUnArcList, afterUnArcList;
  Command beforeArcDiff, afterArcDiff, beforeUnArcDiff, afterUnArcDiff;
  Command beforeEdit, afterEdit;
  std::vector<PackMethod> arcMethod;
  std::vector<PackMethod> arcDiffMethod;
};

enum MsgLogBits : unsigned { kLogNullPhone = 1, kLogRedirected = 2, kLogPoints = 4 };

struct CompileOptions {
  std::optional<std::string> msgRem;  // absent: no comments; empty: all kinds
  unsigned msgLog = 0;                // MsgLogBits
  bool germanPointList = false;
  Command beforeCompile, afterCompile;
  bool sysOpLst = false;
  std::string fidoTxt;  // full path, empty = none
  std::string fidoPrn;
  // Filtered entries of this level or above stay; IncAddr and ExcAddr make
  // an unset one kLevelAboveZone.
  EntryLevel incCoord = kLevelPlain;
};

struct ExportArchiving {
  std::vector<PackMethod> arcExportMethod;
  Command beforeArcExport, afterArcExport;
  bool exportNeededBeforeKill = false;
};

// ---- Overrides and filters --------------------------------------------------

struct PasswordOverride { FidoAddress address; std::string password; };
struct PhoneOverride { FidoAddress address; std::string phone; };
struct NodeFlagsOverride { FidoAddress address; std::string flags; };
struct FlagsOverride { FidoAddress address; uint16_t bits = 0; };
struct CostOverride { FidoAddress address; int16_t cost = -1; int16_t fee = -1; };

// Entries stay in configuration order (PasswordFile entries at the place of
// the PasswordFile line). An empty pattern list is an absent filter.
struct NodeOverrides {
  std::vector<AddressPattern> incAddr, excAddr, incSysOp;
  std::vector<PasswordOverride> passwords;
  std::vector<PhoneOverride> phones;
  std::vector<NodeFlagsOverride> nodeFlags;
  std::vector<FlagsOverride> flags;
  std::vector<CostOverride> costs;
  bool hasPasswordFile = false;
};

// ---- Lists, exports and definitions -----------------------------------------

struct ExportDef {
  ExportArchiving archiving;
  std::string name;        // configured (full path)
  bool variable = false;   // ends in ".???"
  bool append = false;     // "+ " before the name
  std::vector<AddressPattern> selection;  // empty: the whole list
  std::string arcExport;                  // empty = none
  int32_t arcExportKeep = INT32_MAX;
  std::optional<std::string> arcExportDesc;
};

struct ListDef {
  bool compileList = false;  // in a Version7 block (else NoCompile)
  MaintenanceHooks hooks;
  std::string name;  // full path, as configured (a dated one ends in ".???")
  bool variable = false;
  AddressPattern defaultAddress = kAnyAddress;
  std::string nodeDiff;  // empty = none
  std::string arcList;
  int32_t arcListKeep = INT32_MAX;
  std::optional<std::string> arcListDesc;
  std::string arcDiff;
  int32_t arcDiffKeep = INT32_MAX;
  std::optional<std::string> arcDiffDesc;
  int32_t passwordFileTime = 0;  // of the list's PasswordFile
  // Compile lists only:
  CompileOptions options;
  NodeOverrides overrides;
  ExportArchiving exportDefaults;
  std::vector<std::unique_ptr<ExportDef>> exports;
};

struct NoCompileGroup {
  MaintenanceHooks hooks;
  std::vector<std::unique_ptr<ListDef>> lists;
};

struct CompileDef {
  MaintenanceHooks hooks;
  std::vector<std::unique_ptr<ListDef>> lists;
  CompileOptions options;
  NodeOverrides overrides;
  ExportArchiving exportDefaults;
  std::string databasePath;   // without extension
  std::string sysopIndexPath; // empty = none
  std::string userListPath;   // empty = none
  std::vector<FidoAddress> sysDup;
  int32_t passwordFileTime = 0;
  // Version 7+: NODEX.DTP beside the data file, and the link to it in
  // every data record whose texts leave room for it.
  bool v7Plus = false;
  std::string binkdNodesPath;  // BinkdNodes FILE; empty = none
  std::string binkdDomain;     // its DOMAIN; empty: the addresses go without one
};

// ---- Dial, cost and type tables ---------------------------------------------

struct CostEntry {
  std::string prefix;  // empty for the final "-"
  int16_t cost = -1;
  int16_t fee = -1;
  std::optional<std::string> flagsToRemove;  // upper case
};

struct DialEntry {
  std::string prefix;
  std::string replacement;
  std::string suffix;
  std::optional<CostEntry> costPart;  // present when the dial table carries costs
};

struct DialTable {
  std::vector<DialEntry> entries;
  bool carriesCosts = false;
  std::optional<DialEntry> localValues;  // prefix holds the match text
  std::vector<std::string> localExchanges;
};

struct CostTable {
  std::vector<CostEntry> entries;
};

struct TypeDef {
  std::string name;  // at most 9 characters, upper case
  uint8_t value = 0;
};

// ---- Global settings ----------------------------------------------------------

struct MessageArea {
  std::string path;  // empty = not configured
  MessageAreaType type = MessageAreaType::StoredMessages;
};

struct GlobalConfig {
  std::string tmpPath;  // empty or ending in "/"
  // Directory of the state file and the serial file: empty (beside the
  // configuration) or ending in "/".
  std::string statePath;
  std::string statusLogPath;  // empty = none
  bool memoryMode = true;
  ArchiverList archivers;
  bool archiversLoaded = false;  // CompressCfg was given
  // Definitions of an earlier CompressCfg, kept for the pack methods that
  // were read while they were in force.
  ArchiverList retiredArchivers;
  std::string inputPath;
  std::string arcPath;
  bool killAfter = false;
  bool killSource = false;
  Command beforeKillSource;
  bool dash2comma = false;
  bool nodash = false;
  bool noreport = false;
  bool v7BugFix = false;
  std::optional<CostTable> costTable;
  std::optional<DialTable> dialTable;
  bool noRedir = false;
  std::vector<TypeDef> typeTable;
  bool bitType = false;
  MessageArea msgLogArea;
  MessageArea msgRemArea;
  uint32_t msgSize = 7168;
  FidoAddress msgFromNode;
  FidoAddress msgToNode;
  std::optional<std::string> msgTo = std::string("SysOp");
  uint16_t msgAttr = 0;
  int16_t costNullPhoneCost = -1;
  int16_t costNullPhoneFee = 0;
  // Defaults copied into the blocks opened after them.
  MaintenanceHooks defaultHooks;
  CompileOptions defaultOptions;
  ExportArchiving defaultExportArchiving;
};

// Whether a run makes a directory that is missing.
enum class DirectoryMaking {
  No,        // it must be there
  AtStart,   // made as the run starts (tmppath, InputPath, Version7)
  WhenUsed,  // made when something is first written there (archives, message areas)
};

// A directory the configuration names, and where it names it.
struct ConfiguredDirectory {
  std::string path;     // ends in "/"
  std::string keyword;  // the keyword that names it
  std::string file;     // the configuration file and line of that keyword
  int32_t line = 0;
  DirectoryMaking making = DirectoryMaking::No;
};

struct Configuration {
  GlobalConfig global;
  std::vector<ConfiguredDirectory> directories;  // configuration order
  std::unique_ptr<NoCompileGroup> noCompile;  // absent without a NoCompile section
  std::vector<std::unique_ptr<CompileDef>> compileDefs;  // file order
};

}  // namespace korvane
