#include "run/command_line.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "common/build_profile.h"
#include "common/platform.h"
#include "run/output.h"

namespace korvane {

namespace {

// What the parsing has found so far.
struct ParsedLine {
  CommandLine line;
  // --user says whose access --check judges; a run never changes its user,
  // so without --check it is not understood.
  std::string userOption;
};

CommandLine finish(ParsedLine& parsed, const RunOptions& options, CommandRequest request) {
  CommandLine& line = parsed.line;
  if (!parsed.userOption.empty() && !options.checkOnly && request == CommandRequest::Run) {
    line.notUnderstood.push_back(parsed.userOption);
  }
  line.request = line.notUnderstood.empty() ? request : CommandRequest::NotUnderstood;
  return line;
}

// A word after "--": "--help", "--version", "--check", "--user NAME" or
// "--user=NAME" (the name may not be left out). The request it ends the
// parsing with, if any; `next` moves past a NAME it takes.
std::optional<CommandRequest> takeWord(int argc, const char* const* argv, int& next,
                                       RunOptions& options, ParsedLine& parsed) {
  const char* arg = argv[next];
  if (std::strcmp(arg, "--help") == 0) return CommandRequest::Help;
  if (std::strcmp(arg, "--version") == 0) return CommandRequest::Version;
  if (std::strcmp(arg, "--check") == 0) {
    options.checkOnly = true;
  } else if (std::strcmp(arg, "--user") == 0 && next + 1 < argc && argv[next + 1][0] != '\0') {
    options.checkUser = argv[++next];
    parsed.userOption = arg;
  } else if (std::strncmp(arg, "--user=", 7) == 0 && arg[7] != '\0') {
    options.checkUser = arg + 7;
    parsed.userOption = arg;
  } else {
    parsed.line.notUnderstood.emplace_back(arg);
  }
  return std::nullopt;
}

// An option selected by the letter after "-" or "/"; the rest of the
// argument counts only after "c", as the configuration path (possibly
// empty). The request it ends the parsing with, if any.
std::optional<CommandRequest> takeLetter(const char* arg, RunOptions& options, CommandLine& line) {
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
  switch (letter) {
    case '?':
    case 'h':
      return CommandRequest::Help;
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
  return std::nullopt;
}

}  // namespace

// An argument starting with "-" or "/" is an option selected by its second
// character. Two exceptions come first: "--" introduces a word, and an
// argument starting with "/" that names an existing file is the
// configuration path, as if it followed "-c", and one that names a path to
// no file (a second "/" in it) is not understood. Other arguments are
// ignored. A request for the help or the version ends the parsing at once.
CommandLine parseCommandLine(int argc, const char* const* argv, RunOptions& options) {
  ParsedLine parsed;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') continue;
    std::optional<CommandRequest> ends;
    if (arg[0] == '-' && arg[1] == '-') {
      ends = takeWord(argc, argv, i, options, parsed);
    } else if (arg[0] == '/' && platform().exists(arg)) {
      options.configPath = arg;
    } else if (arg[0] == '/' && std::strchr(arg + 1, '/')) {
      // A path whose file is not there is no option either: "/root/K.CFG"
      // must not run with -r.
      parsed.line.notUnderstood.emplace_back(arg);
    } else {
      ends = takeLetter(arg, options, parsed.line);
    }
    if (ends) return finish(parsed, options, *ends);
  }
  return finish(parsed, options, CommandRequest::Run);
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
