// The keywords of the Global section, the part of the configuration before
// the first NoCompile or Version7 line. statuslog and CompressCfg act at
// once: lines before statuslog reach the console only, and the archiver
// definitions must be loaded before the settings that name archivers.
#pragma once

#include <string_view>

#include "config/read_context.h"

namespace korvane {

// Applies a global keyword; false when the keyword is not one.
bool applyGlobalKeyword(ReadContext& context, std::string_view keyword, std::string_view& cursor);

}  // namespace korvane
