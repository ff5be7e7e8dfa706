// The section state machine of the configuration file:
//
//   Global --NoCompile--> NoCompile --NodeList--> NoCompile list
//   any    --Version7---> Version7  --NodeList--> Compile list --Export--> Export
//
// Each state has its settings objects; a line goes to the first handler of
// those objects that knows its keyword, in the order hooks, compile options,
// list settings, overrides, export archiving, export settings. A line that
// no handler takes is reported as unknown or out of sequence and skipped.
#include "config/configuration.h"

#include <memory>
#include <optional>

#include "common/build_profile.h"
#include "common/path.h"
#include "config/block_definitions.h"
#include "config/config_reader.h"
#include "config/global_settings.h"
#include "config/node_overrides.h"
#include "config/read_context.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

enum class Section { Global, NoCompile, NoCompileList, Version7, CompileList, Export };

// The pointers do not own: the Configuration holds each object by unique_ptr, so they stay valid
// while its vectors grow. Outer levels stay set in the inner sections, as in Export, where def,
// list and exportDef are all set, so that the next block line finds its parent. In the NoCompile
// sections def is null.
struct Position {
  Section section = Section::Global;
  CompileDef* def = nullptr;
  ListDef* list = nullptr;
  ExportDef* exportDef = nullptr;
};

// Offers the line to the settings objects of the current section.
bool applySettings(ReadContext& context, const Position& at, std::string_view keyword,
                   std::string_view& cursor) {
  GlobalConfig& global = context.config.global;
  MaintenanceHooks* hooks = nullptr;
  CompileOptions* options = nullptr;
  ListDef* list = nullptr;
  std::optional<OverrideLevel> overrides;
  ExportArchiving* archiving = nullptr;
  ExportDef* exportDef = nullptr;
  // Each section fills in just the objects its lines may change; what stays null is passed over
  // below. A BeforeEdit line after an Export line, for example, is not offered to the hooks of the
  // list around the export.
  switch (at.section) {
    case Section::Global:
      hooks = &global.defaultHooks;
      options = &global.defaultOptions;
      archiving = &global.defaultExportArchiving;
      break;
    case Section::NoCompile:
      hooks = &context.config.noCompile->hooks;
      break;
    case Section::NoCompileList:
      hooks = &at.list->hooks;
      list = at.list;
      break;
    case Section::Version7:
      hooks = &at.def->hooks;
      options = &at.def->options;
      overrides.emplace(OverrideLevel{at.def->overrides, at.def->options, at.def->databasePath,
                                      at.def->passwordFileTime});
      archiving = &at.def->exportDefaults;
      break;
    case Section::CompileList:
      hooks = &at.list->hooks;
      options = &at.list->options;
      list = at.list;
      overrides.emplace(OverrideLevel{at.list->overrides, at.list->options, at.list->name,
                                      at.list->passwordFileTime});
      archiving = &at.list->exportDefaults;
      break;
    case Section::Export:
      archiving = &at.exportDef->archiving;
      exportDef = at.exportDef;
      break;
  }
  // The chain stops at the first handler that returns true, so a keyword known to two of them
  // belongs to the earlier one.
  return (hooks && applyHooksKeyword(context, *hooks, keyword, cursor)) ||
         (options && applyCompileOptionsKeyword(context, *options, keyword, cursor)) ||
         (list && applyListKeyword(context, *list, keyword, cursor)) ||
         (overrides && applyOverrideKeyword(context, *overrides, keyword, cursor)) ||
         (archiving && applyExportArchivingKeyword(context, *archiving, keyword, cursor)) ||
         (exportDef && applyExportKeyword(context, *exportDef, keyword, cursor));
}

// The block lines; false when the line is none of them in this section.
bool applyBlockLine(ReadContext& context, Position& at, std::string_view keyword,
                    std::string_view& cursor) {
  Configuration& config = context.config;
  // No block line leads back to Global, so one reading makes the group at most once, and pointers
  // into its lists are not left dangling by a second one.
  if (at.section == Section::Global && equalsIgnoreCase(keyword, "NoCompile")) {
    config.noCompile = std::make_unique<NoCompileGroup>();
    config.noCompile->hooks = config.global.defaultHooks;
    at = Position{Section::NoCompile};
    return true;
  }
  if (equalsIgnoreCase(keyword, "Version7")) {
    auto def = std::make_unique<CompileDef>();
    def->hooks = config.global.defaultHooks;
    def->options = config.global.defaultOptions;
    def->exportDefaults = config.global.defaultExportArchiving;
    // The address is taken before the move, which hands over ownership and leaves the object in
    // place. The position changes before the rest of the line is read, so when a check goes on
    // after an error in that rest, the lines below still go to the new block.
    at = Position{Section::Version7, def.get()};
    config.compileDefs.push_back(std::move(def));
    readVersion7Line(context, *at.def, cursor);
    return true;
  }
  if (equalsIgnoreCase(keyword, "NodeList") && at.section != Section::Global) {
    // Refused before a list exists, so a NodeList line without a name changes neither the
    // configuration nor the position.
    if (cursor.empty()) configLineError(context.reader);
    auto list = std::make_unique<ListDef>();
    ListDef* added = list.get();
    // A NodeList line inside a list opens a sibling, whose hooks come from the group again: a
    // BeforeEdit given in the first list does not reach the second.
    if (at.section == Section::NoCompile || at.section == Section::NoCompileList) {
      list->hooks = config.noCompile->hooks;
      config.noCompile->lists.push_back(std::move(list));
      at = Position{Section::NoCompileList, nullptr, added};
    } else {
      // Version7, CompileList and Export come here, and def is set in all three. Overrides are not
      // copied: the list starts with empty ones, and those of the block stay in def.
      list->compileList = true;
      list->hooks = at.def->hooks;
      list->options = at.def->options;
      list->exportDefaults = at.def->exportDefaults;
      at.def->lists.push_back(std::move(list));
      at = Position{Section::CompileList, at.def, added};
    }
    readNodeListLine(context, *added, cursor);
    return true;
  }
  if (equalsIgnoreCase(keyword, "Export") &&
      (at.section == Section::CompileList || at.section == Section::Export)) {
    // A second Export line starts again from the defaults of the list, not from the export before
    // it. def and list keep their values, since a following NodeList or Export line needs them.
    auto exportDef = std::make_unique<ExportDef>();
    exportDef->archiving = at.list->exportDefaults;
    at.exportDef = exportDef.get();
    at.section = Section::Export;
    at.list->exports.push_back(std::move(exportDef));
    readExportLine(context, *at.list, *at.exportDef, cursor);
    return true;
  }
  return false;
}

}  // namespace

const std::vector<std::string_view>& configurationKeywords() {
  // Built on the first call and kept; the views point at string literals, so they stay valid. The
  // list does not decide what is accepted: a keyword added to a handler must be added here too
  // before it can be suggested.
  static const std::vector<std::string_view> keywords = {
      "tmppath", "StatePath", "FileMode", "Priority", "CompressCfg", "statuslog", "InputPath", "ArcPath",
      "killafter", "KillSource", "BeforeKillSource", "dash2comma", "nodash", "noreport",
      "V7BugFix", "cost", "dial", "NoRedir", "typedef", "BitType", "MsgLogArea", "MsgRemArea",
      "MsgSize", "MsgFromNode", "MsgToNode", "MsgTo", "MsgAttr", "CostNullPhone",
      "NoCompile", "Version7", "NodeList", "Export",
      "NeededBeforeKill", "BeforeArcList", "AfterArcList", "BeforeUnArcList", "AfterUnArcList",
      "BeforeArcDiff", "AfterArcDiff", "BeforeUnArcDiff", "AfterUnArcDiff", "BeforeEdit",
      "AfterEdit", "ArcMethod", "ArcDiffMethod",
      "MsgRem", "MsgLog", "GermanPointList", "BeforeCompile", "AfterCompile", "SysOpLst",
      "FidoTxt", "FidoPrn", "IncCoord",
      "NodeDiff", "ArcList", "ArcDiff", "ArcListDesc", "ArcDiffDesc",
      "ArcExportMethod", "BeforeArcExport", "AfterArcExport", "ExportNeededBeforeKill",
      "ArcExport", "ArcExportDesc", "SysDup", "FidoUserLst", "V7Plus", "BinkdNodes",
      "PasswordFile", "IncAddr", "ExcAddr", "IncSysOp", "Password", "Phone", "NodeFlags",
      "Flags",
  };
  return keywords;
}

void settleWorkingMode(Configuration& config, bool toggle) {
  GlobalConfig& global = config.global;
  bool small = buildProfile().smallMemory;
  // A small-memory build ignores the toggle. Elsewhere it reverses what the configuration chose:
  // after a FileMode line the toggle brings back memory mode, and no temporary directory is looked
  // up.
  if (!small && toggle) global.memoryMode = !global.memoryMode;
  if ((small || !global.memoryMode) && global.tmpPath.empty()) {
    for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
      std::optional<std::string> value = platform().getEnv(variable);
      if (value && !value->empty()) {
        global.tmpPath = applyPathMode(*value, PathMode::Directory, "");
        // The name comes from the environment, so there is no file or line to give.
        // makeConfiguredDirectories has to run after this function, or it misses this entry.
        config.directories.push_back({global.tmpPath, variable, "", 0, DirectoryMaking::AtStart});
        break;
      }
    }
  }
}

void makeConfiguredDirectories(const Configuration& config) {
  for (const ConfiguredDirectory& directory : config.directories) {
    if (directory.making == DirectoryMaking::AtStart) makeDirectories(directory.path);
  }
}

Result parseConfiguration(const std::string& name, std::string text, Configuration& out,
                          ConfigCheck* check) {
  out.global.memoryMode = !buildProfile().smallMemory;
  ConfigReader reader;
  reader.secrets = SecretLines::PasswordKeyword;
  reader.check = check;
  startConfigText(reader, name, std::move(text));
  ReadContext context{reader, out};
  Position at;
  std::string keyword;
  std::string_view cursor;
  Result read = readUntilStopped([&] {
    while (nextConfigLine(reader, keyword, cursor)) {
      // A return inside this lambda ends the line, not the loop. Global keywords are tried only
      // until the first block opens, so the defaults copied into the blocks no longer change from
      // then on.
      handleConfigLine([&] {
        if (at.section == Section::Global && applyGlobalKeyword(context, keyword, cursor)) return;
        if (applyBlockLine(context, at, keyword, cursor)) return;
        if (at.section == Section::Version7 &&
            applyVersion7Keyword(context, *at.def, keyword, cursor)) {
          return;
        }
        if (applySettings(context, at, keyword, cursor)) return;
        reportUnknownLine(reader, configurationKeywords());
      });
    }
  });
  if (!read.ok()) return read;

  // Only after the last line is it certain that no dial table came. A check counts this as an
  // error yet still gives back success, so its caller has to look at check->errors too.
  if (!out.global.dialTable) {
    Result missing = Result::failed(Failure::kDialTableMissing);
    if (!check) return missing;
    ++check->errors;
    consolePrint("%s: %s", name.c_str(), failureText(missing).c_str());
  }
  return {};
}

Result readConfiguration(const std::string& path, Configuration& out, ConfigCheck* check) {
  std::string text;
  int error = 0;
  if (!loadConfigText(path, text, error)) {
    return Result::failed(Failure::kConfigCannotOpen, path, error);
  }
  return parseConfiguration(path, std::move(text), out, check);
}

}  // namespace korvane
