// The only way Korvane starts other programs.
#pragma once

#include <string_view>

namespace korvane {

// The template's words with "%a"/"%l" replaced by first and "%f"/"%d" by
// second; started directly through PATH, or through the command interpreter
// when it cannot be started. Returns the exit code, -1 when nothing ran.
// A user break ends the run (errorlevel 11) instead of starting the
// program, and after the program it interrupted has ended.
int runExternalCommand(std::string_view commandTemplate, std::string_view first,
                       std::string_view second);

}  // namespace korvane
