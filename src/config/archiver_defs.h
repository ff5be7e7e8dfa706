// The archiver definitions file (CompressCfg).
#pragma once

#include <string>
#include <string_view>

#include "config/config_reader.h"
#include "config/config_types.h"

namespace korvane {

// Reads the definitions; "Error: cannot open "%s"\n" and errorlevel 5 when
// the file cannot be read. from: the reader of the line that names it.
ArchiverList loadArchivers(const std::string& path, const ConfigReader* from = nullptr);
// First definition of that name (case ignored), provided it has both an Add
// command and an Extension; nullptr otherwise.
const ArchiverDef* findArchiverByName(const ArchiverList& list, std::string_view name);
// First definition whose Extension matches (case ignored), or nullptr.
const ArchiverDef* findArchiverByExtension(const ArchiverList& list, std::string_view extension);

}  // namespace korvane
