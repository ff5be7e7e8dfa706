#include "run/command_line.h"

#include <cctype>
#include <string_view>

#include "common/build_profile.h"
#include "run/output.h"

namespace korvane {

// An argument starting with "-" or "/" is an option selected by its second
// character; the rest is ignored except after "c", where it is the
// configuration path (possibly empty). "--check" is a word of its own.
// Other arguments are ignored.
bool parseCommandLine(int argc, const char* const* argv, RunOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::string_view(arg) == "--check") {
      options.checkOnly = true;
      continue;
    }
    if (arg[0] != '-' && arg[0] != '/') continue;
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    switch (letter) {
      case '?':
      case 'h':
        return false;
      case 'c':
        options.configPath = arg + 2;
        break;
      case 'f':
        options.forceCompile = true;
        break;
      case 'i':
        options.ignoreState = true;
        break;
      case 'p':
        options.prepareOnly = true;
        break;
      case 'r':
        options.continueOnCrcError = true;
        break;
      case 't':
        if (!buildProfile().smallMemory) {
          options.toggleMode = true;
          break;
        }
        [[fallthrough]];  // the small-memory build has no -t
      default:
        say("Can't understand \"%s\"\n\n", arg);
        break;
    }
  }
  return true;
}

void printHelp() {
  consolePrint("\nAvailable options:\n\n");
  consolePrint("-c<config>     Use <config> configuration file\n");
  consolePrint("-f             Force compilation even if nothing new\n");
  consolePrint("-i             Ignore <Korvane>.DAT (run as 1st time)\n");
  consolePrint("-p             Prepare: Unarc and Apply diffs only\n");
  consolePrint("-r             Continue Processing on CRC error\n");
  if (!buildProfile().smallMemory) consolePrint("-t             Toggle mode: Memory <-> File\n");
  consolePrint("-h or -?       This help\n\n");
}

}  // namespace korvane
