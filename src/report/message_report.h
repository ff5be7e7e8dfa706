// The compilation report and the nodelist comments as messages in Squish or
// *.MSG areas.
#pragma once

#include <optional>
#include <string>

#include "config/config_types.h"

namespace korvane {

// Opens the message-base layer and the configured areas and creates the
// report and comments writers (runState().reportMessage/commentsMessage).
// Errorlevel 250 or 251 on failure. The MSGID serials are kept in the
// serial file beside the state file (none: within this program only).
void openMessageAreas(const GlobalConfig& global,
                      const std::optional<std::string>& stateFile = std::nullopt);
// Writes the last parts (discarded when discard is set), closes the areas
// and the layer. A last part that cannot be written gives the errorlevel
// of a message that could not be written whole; failures to close are
// only reported.
void closeMessageAreas(bool discard);
bool messageAreasOpen();

}  // namespace korvane
