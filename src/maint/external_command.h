// The only way Korvane starts other programs.
#pragma once

#include <string_view>

#include "run/failures.h"

namespace korvane {

// The template's words with "%a"/"%l" replaced by first and "%f"/"%d" by
// second; started directly through PATH, or through the command interpreter
// when it cannot be started. Gives the exit code, -1 when nothing ran. A
// user break is Failure::kUserBreak, which ends the run: met before the
// program starts, it is not started; met while it runs, after the program
// has ended.
ResultWith<int> runExternalCommand(std::string_view commandTemplate, std::string_view first,
                                   std::string_view second);
// The same for a hook, whose exit code is not looked at; an empty command
// is none.
Result runHook(std::string_view commandTemplate, std::string_view first,
               std::string_view second);

}  // namespace korvane
