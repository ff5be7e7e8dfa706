// The blocks after the Global section: the Version7, NodeList and Export
// lines that create the compile, list and export definitions, and the
// keywords of the settings records they carry (MaintenanceHooks,
// CompileOptions, list settings, ExportArchiving, export settings).
// Every handler returns false when the keyword is not one of its own.
#pragma once

#include <string_view>
#include <vector>

#include "config/read_context.h"

namespace korvane {

// The name ends in ".???" (a file name of at least five characters) and
// holds no "*": a dated file whose extension is a day number.
bool isDatedName(std::string_view name);

// Method items name[,letter] of the archiver definitions, appended in order.
void readPackMethods(ReadContext& context, std::vector<PackMethod>& methods,
                     std::string_view& cursor);

bool applyHooksKeyword(ReadContext& context, MaintenanceHooks& hooks, std::string_view keyword,
                       std::string_view& cursor);
bool applyCompileOptionsKeyword(ReadContext& context, CompileOptions& options,
                                std::string_view keyword, std::string_view& cursor);
// NodeDiff, ArcList, ArcDiff and their descriptions.
bool applyListKeyword(ReadContext& context, ListDef& list, std::string_view keyword,
                      std::string_view& cursor);
bool applyExportArchivingKeyword(ReadContext& context, ExportArchiving& archiving,
                                 std::string_view keyword, std::string_view& cursor);
// ArcExport and ArcExportDesc.
bool applyExportKeyword(ReadContext& context, ExportDef& exportDef, std::string_view keyword,
                        std::string_view& cursor);
// SysDup, FidoUserLst, V7Plus and BinkdNodes (a Version7 block before its
// first NodeList).
bool applyVersion7Keyword(ReadContext& context, CompileDef& def, std::string_view keyword,
                          std::string_view& cursor);

// The rest of the block lines: directory, database name, [sysop index name].
void readVersion7Line(ReadContext& context, CompileDef& def, std::string_view& cursor);
// File name and, for a compile list, an optional default address pattern.
void readNodeListLine(ReadContext& context, ListDef& list, std::string_view& cursor);
// [+] file name [patterns]
void readExportLine(ReadContext& context, const ListDef& list, ExportDef& exportDef,
                    std::string_view& cursor);

}  // namespace korvane
