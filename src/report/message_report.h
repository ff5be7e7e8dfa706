// The compilation report and the nodelist comments as messages in Squish or
// *.MSG areas.
#pragma once

#include "config/config_types.h"

namespace korvane {

// Opens the message-base layer and the configured areas and creates the
// report and comments writers (runState().reportMessage/commentsMessage).
// Errorlevel 250 or 251 on failure.
void openMessageAreas(const GlobalConfig& global);
// Writes the last parts (discarded when discard is set), closes the areas
// and the layer. Failures are reported; the errorlevel stays as it is.
void closeMessageAreas(bool discard);
bool messageAreasOpen();

}  // namespace korvane
