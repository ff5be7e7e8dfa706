/*
 * Fills the compile, list and export records from configuration lines, one line per call. The
 * caller passes a keyword and a cursor on the text after it; an apply function that knows the
 * keyword consumes its arguments and returns true, and otherwise returns false with the cursor
 * untouched, so another handler can be tried. The functions for the Version7, NodeList and Export
 * lines come first in a block, because they set facts that later keywords are tested against, such
 * as list.variable. Paths, killSource and the archiver definitions are taken from the global
 * settings in the context, so those must be complete by then. Directories, commands and pack
 * methods are also noted along the way, which is what the configuration check works from.
 */
#include "config/block_definitions.h"

#include <climits>
#include <string>

#include "common/address.h"
#include "common/entry_level.h"
#include "common/path.h"
#include "config/archiver_defs.h"
#include "config/binkd_domain.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

void skipBlanks(std::string_view& cursor) {
  while (!cursor.empty() && cursor.front() == ' ') cursor.remove_prefix(1);
}

// A command is the rest of the line and must not be empty.
void readCommand(const ConfigReader& reader, std::string_view& cursor, Command& command) {
  command = readRestOfLine(cursor);
  if (command.empty()) configLineError(reader);
  noteCommand(reader, command);
}

// The rest of the line as a number of days to keep; all when nothing follows.
int32_t readKeepCount(const ConfigReader& reader, std::string_view& cursor) {
  // The count is read from the whole remainder of the line: "30" gives 30, and an empty remainder
  // gives INT32_MAX, which no real number of days reaches. A count of 0 is passed on as it is;
  // applyListKeyword decides whether it is acceptable.
  std::string rest = readRestOfLine(cursor);
  return rest.empty() ? INT32_MAX : readNumberToken(reader, rest);
}

// An archive name (ArcList, ArcDiff, ArcExport) with its keep count; the
// archiver definitions must be loaded. Its directory is made when the first
// archive is packed there.
void readArchiveName(ReadContext& context, std::string_view keyword, std::string_view& cursor,
                     std::string& name, int32_t& keep) {
  std::string path;
  if (!readPathToken(context.reader, cursor, PathMode::File, context.config.global.arcPath, path)) {
    configLineError(context.reader);
  }
  // Tested on each archive line, so CompressCfg has to stand before the first ArcList, ArcDiff or
  // ArcExport.
  if (!context.config.global.archiversLoaded) {
    configMessage(context.reader, "Error: CompressCfg not defined\n");
    configLineError(context.reader);
  }
  name = path;
  keep = readKeepCount(context.reader, cursor);
  noteDirectory(context, directoryPart(name), keyword, DirectoryMaking::WhenUsed);
}

// A file name that may be left out: then the default name in the current
// directory.
std::string readOptionalFile(const ConfigReader& reader, std::string_view& cursor,
                             const char* defaultName) {
  std::string path;
  // A false return means that no name was given. The default then goes through the same path mode
  // with the same empty base directory, so both cases yield a path of the same form.
  if (!readPathToken(reader, cursor, PathMode::File, "", path)) {
    path = applyPathMode(defaultName, PathMode::File, "");
  }
  return path;
}

// BinkdNodes FILE [DOMAIN]: the name is required, and the domain is a
// word binkd reads whole in the address of a node line; nothing may follow.
void readBinkdNodes(ReadContext& context, CompileDef& def, std::string_view& cursor) {
  if (!readPathToken(context.reader, cursor, PathMode::File, "", def.binkdNodesPath)) {
    configLineError(context.reader);
  }
  // readToken gives an empty string at the end of the line, which stands for "no domain" and
  // passes. A word that is present must satisfy isBinkdDomain, so 33 letters or a character such
  // as '@' are refused.
  def.binkdDomain = readToken(cursor);
  if (!def.binkdDomain.empty() && !isBinkdDomain(def.binkdDomain)) configLineError(context.reader);
  if (!readRestOfLine(cursor).empty()) configLineError(context.reader);
  // The keyword text is more than a label: the configuration check compares it with a list of
  // keywords whose directories are only written in, and does not demand read permission for those.
  // FidoTxt, FidoPrn and FidoUserLst depend on the same match.
  noteDirectory(context, directoryPart(def.binkdNodesPath), "BinkdNodes", DirectoryMaking::No);
}

// Ties a keyword to a member of MaintenanceHooks rather than to an object, so one constant table
// serves whichever hooks record the caller passes.
struct CommandKeyword {
  const char* keyword;
  Command MaintenanceHooks::*field;
};

// Searched from top to bottom by applyHooksKeyword with a comparison of the whole word, so the
// order of the rows does not matter and a further command hook needs just its member and a row
// here.
const CommandKeyword kHookCommands[] = {
    {"BeforeArcList", &MaintenanceHooks::beforeArcList},
    {"AfterArcList", &MaintenanceHooks::afterArcList},
    {"BeforeUnArcList", &MaintenanceHooks::beforeUnArcList},
    {"AfterUnArcList", &MaintenanceHooks::afterUnArcList},
    {"BeforeArcDiff", &MaintenanceHooks::beforeArcDiff},
    {"AfterArcDiff", &MaintenanceHooks::afterArcDiff},
    {"BeforeUnArcDiff", &MaintenanceHooks::beforeUnArcDiff},
    {"AfterUnArcDiff", &MaintenanceHooks::afterUnArcDiff},
    {"BeforeEdit", &MaintenanceHooks::beforeEdit},
    {"AfterEdit", &MaintenanceHooks::afterEdit},
};

}  // namespace

bool isDatedName(std::string_view name) {
  return fileNamePart(name).size() >= 5 && name.ends_with(".???") &&
         name.find('*') == std::string_view::npos;
}

void readPackMethods(ReadContext& context, std::vector<PackMethod>& methods,
                     std::string_view& cursor) {
  // Items are taken until the line is used up and are appended, so a second line with the same
  // keyword adds to the methods of the first.
  for (std::string item = readToken(cursor); !item.empty(); item = readToken(cursor)) {
    std::string name = item;
    std::string letters;
    std::size_t comma = item.find(',');
    // "ZIP,s" splits into the name "ZIP" and the letter "s". "ZIP" and "ZIP," both leave the
    // letters empty and get the letter from the archiver, while "ZIP,st" has two letters and is an
    // error.
    if (comma != std::string::npos) {
      name = item.substr(0, comma);
      letters = item.substr(comma + 1);
    }
    if (letters.size() > 1) {
      configMessage(context.reader, "Error: only first character of extension allowed\n");
      configLineError(context.reader);
    }
    // The lookup also gives null for an archiver whose latest definition lacks an Add command or
    // an Extension, so such a name is reported just like an unknown one.
    const ArchiverDef* archiver = findArchiverByName(context.config.global.archivers, name);
    if (!archiver) {
      // stopReading must not come back here, as the code below dereferences the archiver.
      stopReading(context.reader, Result::failed(Failure::kUnknownPackMethod, name));
    }
    PackMethod method;
    // A borrowed pointer: the definition belongs to the global archiver list, which must stay
    // loaded and unchanged for as long as the method is used. Loading the definitions again clears
    // that list.
    method.archiver = archiver;
    // A letter given on the line wins over the extension; without one, an archiver with the
    // extension "zip" gets 'z'. The letter starts the extension of dated archives, as in ".z22".
    if (!letters.empty()) {
      method.letter = letters[0];
    } else if (archiver->extension && !archiver->extension->empty()) {
      method.letter = (*archiver->extension)[0];
    } else {
      method.letter = 'a';
    }
    methods.push_back(method);
    if (context.reader.check) {
      // A copy of the view, because readToken moves the view it is given. Reading from the start
      // of the copy yields the line's keyword and leaves both the reader's line and the cursor in
      // the loop alone.
      std::string_view line = context.reader.line;
      context.reader.check->methods.push_back(
          {archiver, method.letter, readToken(line), context.reader.path, context.reader.lineNumber});
    }
  }
}

bool applyHooksKeyword(ReadContext& context, MaintenanceHooks& hooks, std::string_view keyword,
                       std::string_view& cursor) {
  if (equalsIgnoreCase(keyword, "NeededBeforeKill")) {
    hooks.neededBeforeKill = true;
    return true;
  }
  for (const CommandKeyword& command : kHookCommands) {
    if (equalsIgnoreCase(keyword, command.keyword)) {
      // The member pointer from the table picks the field in this particular hooks record.
      readCommand(context.reader, cursor, hooks.*command.field);
      return true;
    }
  }
  if (equalsIgnoreCase(keyword, "ArcMethod")) {
    readPackMethods(context, hooks.arcMethod, cursor);
    return true;
  }
  if (equalsIgnoreCase(keyword, "ArcDiffMethod")) {
    readPackMethods(context, hooks.arcDiffMethod, cursor);
    return true;
  }
  return false;
}

bool applyCompileOptionsKeyword(ReadContext& context, CompileOptions& options,
                                std::string_view keyword, std::string_view& cursor) {
  const ConfigReader& reader = context.reader;
  if (equalsIgnoreCase(keyword, "MsgRem")) {
    options.msgRem = readText(cursor);  // kept even when empty: all kinds
  } else if (equalsIgnoreCase(keyword, "MsgLog")) {
    // Each word sets one bit and clears none, so words may stand in any order, be repeated or be
    // spread over several MsgLog lines. Without words the line changes nothing.
    for (std::string word = readToken(cursor); !word.empty(); word = readToken(cursor)) {
      if (equalsIgnoreCase(word, "NullPhone")) {
        options.msgLog |= kLogNullPhone;
      } else if (equalsIgnoreCase(word, "Redirected")) {
        options.msgLog |= kLogRedirected;
      } else if (equalsIgnoreCase(word, "Points")) {
        options.msgLog |= kLogPoints;
      } else {
        configLineError(reader);
      }
    }
  } else if (equalsIgnoreCase(keyword, "GermanPointList")) {
    options.germanPointList = true;
  } else if (equalsIgnoreCase(keyword, "BeforeCompile")) {
    readCommand(reader, cursor, options.beforeCompile);
  } else if (equalsIgnoreCase(keyword, "AfterCompile")) {
    readCommand(reader, cursor, options.afterCompile);
  } else if (equalsIgnoreCase(keyword, "SysOpLst")) {
    options.sysOpLst = true;
  } else if (equalsIgnoreCase(keyword, "FidoTxt")) {
    options.fidoTxt = readOptionalFile(reader, cursor, "Nodelist.Txt");
    noteDirectory(context, directoryPart(options.fidoTxt), keyword, DirectoryMaking::No);
  } else if (equalsIgnoreCase(keyword, "FidoPrn")) {
    options.fidoPrn = readOptionalFile(reader, cursor, "Nodelist.Prn");
    noteDirectory(context, directoryPart(options.fidoPrn), keyword, DirectoryMaking::No);
  } else if (equalsIgnoreCase(keyword, "IncCoord")) {
    std::string level = readToken(cursor);
    if (equalsIgnoreCase(level, "ZC")) {
      options.incCoord = kLevelZone;
    } else if (equalsIgnoreCase(level, "RC")) {
      options.incCoord = kLevelRegion;
    } else if (equalsIgnoreCase(level, "NC")) {
      options.incCoord = kLevelHost;
    } else if (equalsIgnoreCase(level, "HC")) {
      options.incCoord = kLevelHub;
    } else {
      // Also reached when the level is missing, since an empty word matches none of the four
      // names.
      configLineError(reader);
    }
  } else {
    return false;
  }
  return true;
}

bool applyListKeyword(ReadContext& context, ListDef& list, std::string_view keyword,
                      std::string_view& cursor) {
  const ConfigReader& reader = context.reader;
  if (equalsIgnoreCase(keyword, "NodeDiff")) {
    if (!readPathToken(reader, cursor, PathMode::File, context.config.global.inputPath,
                       list.nodeDiff)) {
      configLineError(reader);
    }
    // list.variable comes from the NodeList line, so that line must have been read into this
    // record first. A list with a fixed name takes no NodeDiff.
    if (!list.variable) {
      stopReading(reader, Result::failed(Failure::kFixedListWithNodeDiff, list.name));
    }
    noteDirectory(context, directoryPart(list.nodeDiff), keyword, DirectoryMaking::No);
  } else if (equalsIgnoreCase(keyword, "ArcList")) {
    readArchiveName(context, keyword, cursor, list.arcList, list.arcListKeep);
    // Keeping 0 archives while killSource removes the source would leave no copy of the list, so
    // reading stops. A line without a count is not affected, as its count is INT32_MAX. ArcDiff
    // has no such test.
    if (list.arcListKeep == 0 && context.config.global.killSource) {
      stopReading(reader, Result::failed(Failure::kKeepNoArchives));
    }
  } else if (equalsIgnoreCase(keyword, "ArcDiff")) {
    readArchiveName(context, keyword, cursor, list.arcDiff, list.arcDiffKeep);
  } else if (equalsIgnoreCase(keyword, "ArcListDesc")) {
    list.arcListDesc = readRestOfLine(cursor);
  } else if (equalsIgnoreCase(keyword, "ArcDiffDesc")) {
    list.arcDiffDesc = readRestOfLine(cursor);
  } else {
    return false;
  }
  return true;
}

bool applyExportArchivingKeyword(ReadContext& context, ExportArchiving& archiving,
                                 std::string_view keyword, std::string_view& cursor) {
  if (equalsIgnoreCase(keyword, "ArcExportMethod")) {
    readPackMethods(context, archiving.arcExportMethod, cursor);
  } else if (equalsIgnoreCase(keyword, "BeforeArcExport")) {
    readCommand(context.reader, cursor, archiving.beforeArcExport);
  } else if (equalsIgnoreCase(keyword, "AfterArcExport")) {
    readCommand(context.reader, cursor, archiving.afterArcExport);
  } else if (equalsIgnoreCase(keyword, "ExportNeededBeforeKill")) {
    archiving.exportNeededBeforeKill = true;
  } else {
    return false;
  }
  return true;
}

bool applyExportKeyword(ReadContext& context, ExportDef& exportDef, std::string_view keyword,
                        std::string_view& cursor) {
  if (equalsIgnoreCase(keyword, "ArcExport")) {
    readArchiveName(context, keyword, cursor, exportDef.arcExport, exportDef.arcExportKeep);
    // The test runs on the path as readPathToken left it, so a star in a directory name is refused
    // as well. ArcList and ArcDiff names are not held to this form here.
    if (!exportDef.arcExport.ends_with(".???") ||
        exportDef.arcExport.find('*') != std::string::npos) {
      configMessage(context.reader, "ArcExport MUST have a .??? extension\n");
      configLineError(context.reader);
    }
  } else if (equalsIgnoreCase(keyword, "ArcExportDesc")) {
    exportDef.arcExportDesc = readRestOfLine(cursor);
  } else {
    return false;
  }
  return true;
}

bool applyVersion7Keyword(ReadContext& context, CompileDef& def, std::string_view keyword,
                          std::string_view& cursor) {
  if (equalsIgnoreCase(keyword, "SysDup")) {
    parseAddressList(cursor, def.sysDup);
  } else if (equalsIgnoreCase(keyword, "FidoUserLst")) {
    def.userListPath = readOptionalFile(context.reader, cursor, "FidoUser.Lst");
    noteDirectory(context, directoryPart(def.userListPath), keyword, DirectoryMaking::No);
  } else if (equalsIgnoreCase(keyword, "V7Plus")) {
    def.v7Plus = true;
  } else if (equalsIgnoreCase(keyword, "BinkdNodes")) {
    readBinkdNodes(context, def, cursor);
  } else {
    return false;
  }
  return true;
}

void readVersion7Line(ReadContext& context, CompileDef& def, std::string_view& cursor) {
  const ConfigReader& reader = context.reader;
  std::string directory;
  readPathToken(reader, cursor, PathMode::Directory, "", directory);
  // The directory alone is not enough: if nothing follows it, the database name is missing.
  if (cursor.empty()) configLineError(reader);
  noteDirectory(context, directory, "Version7", DirectoryMaking::AtStart);
  // The directory just read is the base for this name and for the sysop index name, so it has to
  // be read first. Without a third word, sysopIndexPath keeps the value it had.
  readPathToken(reader, cursor, PathMode::File, directory, def.databasePath);
  if (!cursor.empty()) readPathToken(reader, cursor, PathMode::File, directory, def.sysopIndexPath);
}

void readNodeListLine(ReadContext& context, ListDef& list, std::string_view& cursor) {
  if (!readPathToken(context.reader, cursor, PathMode::File, context.config.global.inputPath,
                     list.name)) {
    configLineError(context.reader);
  }
  noteDirectory(context, directoryPart(list.name), "NodeList", DirectoryMaking::No);
  list.variable = isDatedName(list.name);
  // The caller must have set compileList before this call. For other lists the text after the name
  // is left in the cursor unread.
  if (list.compileList && !cursor.empty()) parsePattern(cursor, list.defaultAddress);
}

void readExportLine(ReadContext& context, const ListDef& list, ExportDef& exportDef,
                    std::string_view& cursor) {
  // A plus sign alone is the append sign with the name missing.
  if (cursor.starts_with("+ ") || cursor == "+") {
    // Taken only when a blank or the end of the line follows the plus. In "+ out.lst" the sign is
    // removed here, while in "+out.lst" it stays on the word given to readPathToken.
    exportDef.append = true;
    cursor.remove_prefix(1);
    skipBlanks(cursor);
    if (cursor.empty()) configLineError(context.reader);
  }
  if (!readPathToken(context.reader, cursor, PathMode::File, context.config.global.inputPath,
                     exportDef.name)) {
    configLineError(context.reader);
  }
  exportDef.variable = isDatedName(exportDef.name);
  // Everything after the name is read as patterns, so the name has to be taken off the cursor
  // first.
  parsePatternList(cursor, exportDef.selection);
  // A fixed list has no day number to put in place of the question marks, so a dated export needs
  // a dated list. The reverse, a fixed export name under a dated list, is accepted.
  if (exportDef.variable && !list.variable) {
    configMessage(context.reader, "Cannot accept .??? extension in Export when NodeList is fixed.\n");
    configLineError(context.reader);
  }
  noteDirectory(context, directoryPart(exportDef.name), "Export", DirectoryMaking::No);
}

}  // namespace korvane
