// The archiver definitions file (CompressCfg).
#pragma once

#include <string>
#include <string_view>

#include "config/config_reader.h"
#include "config/config_types.h"

namespace korvane {

// Reads the definitions into `list`; Failure::kArchiverDefsCannotOpen when
// the file cannot be read. from: the reader of the line that names it.
Result loadArchivers(const std::string& path, ArchiverList& list,
                     const ConfigReader* from = nullptr);
// First definition of that name (case ignored), provided it has both an Add
// command and an Extension; nullptr otherwise.
const ArchiverDef* findArchiverByName(const ArchiverList& list, std::string_view name);
// First definition whose Extension matches (case ignored), or nullptr.
const ArchiverDef* findArchiverByExtension(const ArchiverList& list, std::string_view extension);

}  // namespace korvane
