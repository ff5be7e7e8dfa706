#include "run/command_line.h"

#include <cctype>
#include <cstring>

#include "common/build_profile.h"
#include "common/platform.h"
#include "run/output.h"

namespace korvane {

// An argument starting with "-" or "/" is an option selected by its second
// character; the rest is ignored except after "c", where it is the
// configuration path (possibly empty). Two exceptions come first: "--"
// introduces a word ("--help", "--check", "--user NAME"), and an argument starting with "/" that names
// an existing file is the configuration path, as if it followed "-c", and one
// that names a path to no file (a second "/" in it) is not understood. Other
// arguments are ignored. A request for the help or the version ends the
// parsing at once.
CommandLine parseCommandLine(int argc, const char* const* argv, RunOptions& options) {
  CommandLine line;
  // --user says whose access --check judges; a run never changes its user,
  // so without --check it is not understood.
  std::string userOption;
  auto finish = [&](CommandRequest request) {
    if (!userOption.empty() && !options.checkOnly && request == CommandRequest::Run) {
      line.notUnderstood.push_back(userOption);
    }
    line.request = line.notUnderstood.empty() ? request : CommandRequest::NotUnderstood;
    return line;
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') continue;
    if (arg[0] == '-' && arg[1] == '-') {
      if (std::strcmp(arg, "--help") == 0) return finish(CommandRequest::Help);
      if (std::strcmp(arg, "--version") == 0) return finish(CommandRequest::Version);
      if (std::strcmp(arg, "--check") == 0) {
        options.checkOnly = true;
        continue;
      }
      // "--user NAME" or "--user=NAME"; the name may not be left out.
      if (std::strcmp(arg, "--user") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
        options.checkUser = argv[++i];
        userOption = arg;
        continue;
      }
      if (std::strncmp(arg, "--user=", 7) == 0 && arg[7] != '\0') {
        options.checkUser = arg + 7;
        userOption = arg;
        continue;
      }
      line.notUnderstood.emplace_back(arg);
      continue;
    }
    if (arg[0] == '/' && platform().exists(arg)) {
      options.configPath = arg;
      continue;
    }
    // A path whose file is not there is no option either: "/root/K.CFG"
    // must not run with -r.
    if (arg[0] == '/' && std::strchr(arg + 1, '/')) {
      line.notUnderstood.emplace_back(arg);
      continue;
    }
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    switch (letter) {
      case '?':
      case 'h':
        return finish(CommandRequest::Help);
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
      case 'q':
        options.quiet = true;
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
        line.notUnderstood.emplace_back(arg);
        break;
    }
  }
  return finish(CommandRequest::Run);
}

void printHelp() {
  consolePrint("\nAvailable options:\n\n");
  consolePrint("-c<config>     Use <config> configuration file\n");
  consolePrint("/<path>        Use the configuration file <path>, when it exists\n");
  consolePrint("-f             Force compilation even if nothing new\n");
  consolePrint("-i             Ignore <Korvane>.DAT (run as 1st time)\n");
  consolePrint("-p             Prepare: Unarc and Apply diffs only\n");
  consolePrint("-q             Quiet: print nothing unless something is wrong\n");
  consolePrint("-r             Continue Processing on CRC error\n");
  if (!buildProfile().smallMemory) consolePrint("-t             Toggle mode: Memory <-> File\n");
  consolePrint("-h or -?       This help\n");
  consolePrint("--help         This help\n");
  consolePrint("--version      Version and build profile\n");
  consolePrint("--check        Check the configuration, change nothing\n");
  consolePrint("--user <name>  With --check: judge access as that user (root only)\n\n");
}

void printVersion() {
  consolePrint("%s (%s build)\n", buildProfile().identity,
               buildProfile().smallMemory ? "small-memory" : "large-memory");
}

}  // namespace korvane
