// Per-node overrides and address filters of a Version7 block or one of its
// compile lists, the PasswordFile, and the typedef table of the Global
// section.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/read_context.h"

namespace korvane {

// The level (definition or compile list) that receives override keywords.
struct OverrideLevel {
  NodeOverrides& overrides;
  CompileOptions& options;   // IncAddr and ExcAddr set IncCoord 7 when it is unset
  const std::string& name;   // database path or list name, for the log
  int32_t& passwordFileTime;
};

// PasswordFile, IncAddr, ExcAddr, IncSysOp, Password, Phone, NodeFlags,
// Flags, Cost; false when the keyword is none of them.
bool applyOverrideKeyword(ReadContext& context, OverrideLevel& level, std::string_view keyword,
                          std::string_view& cursor);

// Appends the Password entries of a PasswordFile ("[Password] address
// password" per line); Failure::kPasswordFileCannotOpen when it cannot be
// read, or the failure of a line in error. from: the reader of the line
// that names it.
Result readPasswordFile(const std::string& path, OverrideLevel& level,
                        const ConfigReader* from = nullptr);

// "typedef": flag name and type value per line up to "end".
void readTypedefTable(ReadContext& context);

}  // namespace korvane
