/*
 * Reads a configuration in checking mode and then holds the result against the machine it is on:
 * directories, archiver programs and method letters. One ConfigCheck runs through it all: parsing
 * puts its errors, its warnings and the pack methods it met there, and the later checks add their
 * own errors. Those checks work on what parsing left behind, so they have to come after it. The
 * two counts decide the result, so a warning alone also gives 1.
 */
#include "config/config_check.h"

#include <new>
#include <optional>
#include <set>
#include <string_view>

#include "common/path.h"
#include "common/platform.h"
#include "config/config_reader.h"
#include "config/config_types.h"
#include "config/configuration.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// Where a finding points: "file:line: " or "file: ".
std::string place(const std::string& file, int32_t line) {
  if (file.empty()) return "";
  return line > 0 ? file + ":" + std::to_string(line) + ": " : file + ": ";
}

// Tests a path once even when several keywords name it; the first of them is the one shown.
void checkDirectories(const Configuration& config, ConfigCheck& check) {
  std::set<std::string> seen;
  for (const ConfiguredDirectory& directory : config.directories) {
    std::string path = directory.path;
    // "/a/" and "/a" must be one entry in the set; "/" alone is kept, since it would become empty.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!seen.insert(path).second) continue;
    std::string where = place(directory.file, directory.line);
    if (directory.file.empty()) where = "$" + directory.keyword + ": ";
    if (!platform().isDirectory(path)) {
      ++check.errors;
      consolePrint("%sDirectory \"%s\" (%s) does not exist\n", where.c_str(), path.c_str(),
                   directory.keyword.c_str());
    } else if (!platform().mayUse(path, Permission::Write)) {
      ++check.errors;
      consolePrint("%sDirectory \"%s\" (%s) is not writable\n", where.c_str(), path.c_str(),
                   directory.keyword.c_str());
    }
  }
}

// The program a command starts: its first word, quotes removed.
std::string programOf(std::string_view command) {
  while (!command.empty() && command.front() == ' ') command.remove_prefix(1);
  // Quotes may open and close anywhere in the word: "/opt/my arc/zip" in quotes, followed by a
  // blank and "a", gives /opt/my arc/zip. An unclosed quote takes the rest of the command.
  std::string word;
  bool quoted = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      break;
    } else {
      word.push_back(c);
    }
  }
  return word;
}

bool runnable(const std::string& file) {
  return platform().exists(file) && platform().mayUse(file, Permission::Execute);
}

// Looked up as the program is started: a name with a "/" as it stands,
// another through PATH.
bool programFound(const std::string& program) {
  if (program.find('/') != std::string::npos) return runnable(program);
  std::string path = platform().getEnv("PATH").value_or("/usr/bin:/bin");
  std::size_t begin = 0;
  // The test is <= so that an empty last entry still counts: "/bin:" is searched as "/bin" and
  // then as ".", and an empty PATH as "." alone.
  while (begin <= path.size()) {
    std::size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    std::string directory = end == begin ? std::string(".") : path.substr(begin, end - begin);
    directory += '/';
    directory += program;
    if (runnable(directory)) return true;
    begin = end + 1;
  }
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The archiver pointer of a method is used without a test, so it must be set and its definition
// must still exist.
void checkMethods(ConfigCheck& check) {
  std::set<std::string> seen;
  for (const NamedMethod& method : check.methods) {
    const std::string where = place(method.file, method.line);
    const ArchiverDef& archiver = *method.archiver;
    if (isDigit(method.letter)) {
      ++check.errors;
      consolePrint(
          "%s%s %s: the letter '%c' makes dated archive names such as .%c22, which are not "
          "recognised as dated; give a letter that is not a digit, as in %s,s\n",
          where.c_str(), method.keyword.c_str(), archiver.name.c_str(), method.letter,
          method.letter, archiver.name.c_str());
    }
    // The key joins archiver and program, so a program shared by both commands, or by several
    // methods of one archiver, is looked up once, while two archivers that lack the same program
    // are each reported.
    for (const std::optional<std::string>* command : {&archiver.addCommand, &archiver.extractCommand}) {
      if (!*command) continue;
      std::string program = programOf(**command);
      if (program.empty() || !seen.insert(archiver.name + "\n" + program).second) continue;
      if (!programFound(program)) {
        ++check.errors;
        consolePrint("%s%s %s: program \"%s\" not found\n", where.c_str(),
                     method.keyword.c_str(), archiver.name.c_str(), program.c_str());
      }
    }
  }
}

}  // namespace

int checkConfiguration(const std::string& path, bool toggleMode) {
  ConfigCheck check;
  Configuration config;
  std::string text;
  int error = 0;
  if (!loadConfigText(path, text, error)) {
    consolePrint("Cannot open configuration file \"%s\" (%s)\n", path.c_str(),
                 failureReason(error).c_str());
    return 1;
  }
  // A check is a run of its own: what would end a run is one more finding,
  // its message already shown.
  try {
    parseConfiguration(path, std::move(text), config, &check);
  } catch (const RunEnded&) {
    // What was read before the end stays in config and check, so the checks below still run on
    // that part.
    ++check.errors;
  }
  settleWorkingMode(config, toggleMode);
  checkDirectories(config, check);
  checkMethods(check);
  if (check.errors == 0 && check.warnings == 0) {
    consolePrint("%s: no errors, no warnings\n", path.c_str());
    return 0;
  }
  consolePrint("%s: %d error%s, %d warning%s\n", path.c_str(), check.errors,
               check.errors == 1 ? "" : "s", check.warnings, check.warnings == 1 ? "" : "s");
  return 1;
}

}  // namespace korvane
