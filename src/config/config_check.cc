#include "config/config_check.h"

#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "common/path.h"
#include "common/platform.h"
#include "common/user_access.h"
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

std::string withoutFinalSlash(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Whose rights the findings speak of: the program's own, or those of the
// user the service runs as, asked through a probe.
struct Judge {
  std::unique_ptr<AccessProbe> probe;
  std::string forWhom;  // "" or " for <user>", after each finding about a right
  [[nodiscard]] bool may(const std::string& path, Permission permission) const {
    return probe ? probe->mayUse(path, permission) : platform().mayUse(path, permission);
  }
  [[nodiscard]] bool forAnotherUser() const { return probe != nullptr; }
};

// The directory of the state file: StatePath, else that of the configuration.
std::string stateDirectory(const Configuration& config, const std::string& configPath) {
  const std::string& statePath = config.global.statePath;
  return withoutFinalSlash(statePath.empty() ? directoryPart(fullPath(configPath)) : statePath);
}

bool becomeProbe(Judge& judge, const UserAccount& account, ConfigCheck& check) {
  int error = 0;
  judge.probe = AccessProbe::start(account, error);
  if (!judge.probe) {
    ++check.errors;
    consolePrint("Cannot check access as %s (%s)\n", account.name.c_str(),
                 failureReason(error).c_str());
    return false;
  }
  judge.forWhom = " for " + account.name;
  return true;
}

// Run by root, the check would find every directory writable: it judges
// instead as the user --user names, else as the owner of the state
// directory, the user the service runs as; and it says so. Run by another
// user it can only judge as that user.
Judge chooseJudge(const Configuration& config, const std::string& configPath,
                  const std::string& user, ConfigCheck& check) {
  Judge judge;
  const UserAccount self = currentAccount();
  const bool root = self.uid == 0;
  if (!user.empty()) {
    std::optional<UserAccount> account = findAccount(user);
    if (!account) {
      ++check.errors;
      consolePrint("--user \"%s\": no such user\n", user.c_str());
      return judge;
    }
    if (account->uid == self.uid) {
      if (root) consolePrint("Running as root: access is checked for root (--user)\n");
      return judge;
    }
    if (!root) {
      ++check.errors;
      consolePrint("--user %s: only root can check access as another user\n", user.c_str());
      return judge;
    }
    if (becomeProbe(judge, *account, check)) {
      consolePrint("Running as root: access is checked for the user %s (--user)\n",
                   account->name.c_str());
    }
    return judge;
  }
  if (!root) return judge;
  const std::string state = stateDirectory(config, configPath);
  std::optional<UserAccount> owner =
      platform().isDirectory(state) ? ownerOf(state) : std::nullopt;
  if (owner && owner->uid != 0) {
    if (becomeProbe(judge, *owner, check)) {
      consolePrint(
          "Running as root: access is checked for the user %s, the owner of the state "
          "directory \"%s\"\n",
          owner->name.c_str(), state.c_str());
    }
    return judge;
  }
  consolePrint(
      "Running as root: access is checked for root, %s state directory \"%s\"; "
      "--user NAME checks it for the user the service runs as\n",
      owner ? "the owner of the" : "as there is no", state.c_str());
  return judge;
}

// ---- Directories ---------------------------------------------------------------

// Every naming of one directory, seen as one.
struct DirectoryUse {
  std::string path;  // without the final "/"
  const ConfiguredDirectory* first = nullptr;   // where it is named first
  const ConfiguredDirectory* maker = nullptr;   // the naming that makes the run make it
  DirectoryMaking making = DirectoryMaking::No;
  bool listed = false;  // the run reads the directory, not only writes in it
  bool openedFirst = false;  // the status log's: opened before anything is made
};

bool onlyWrittenIn(const std::string& keyword) {
  for (const char* word : {"statuslog", "FidoTxt", "FidoPrn", "FidoUserLst", "BinkdNodes"}) {
    if (equalsIgnoreCase(keyword, word)) return true;
  }
  return false;
}

std::vector<DirectoryUse> directoryUses(const std::vector<ConfiguredDirectory>& named) {
  std::vector<DirectoryUse> uses;
  for (const ConfiguredDirectory& directory : named) {
    std::string path = withoutFinalSlash(directory.path);
    DirectoryUse* use = nullptr;
    for (DirectoryUse& u : uses) {
      if (u.path == path) use = &u;
    }
    if (!use) {
      uses.push_back({.path = path, .first = &directory});
      use = &uses.back();
    }
    if (directory.making > use->making) {
      use->making = directory.making;
      use->maker = &directory;
    }
    if (!onlyWrittenIn(directory.keyword)) use->listed = true;
    if (equalsIgnoreCase(directory.keyword, "statuslog")) use->openedFirst = true;
  }
  for (DirectoryUse& use : uses) {
    if (use.openedFirst) use.making = DirectoryMaking::No;
  }
  return uses;
}

// Where a naming of a directory stands; the environment variable of a
// temporary directory that no line named.
std::string placeOf(const ConfiguredDirectory& named) {
  return named.file.empty() ? "$" + named.keyword + ": " : place(named.file, named.line);
}

// The nearest directory above the name that exists, or "" when none does.
std::string existingAncestor(std::string path) {
  while (path.size() > 1) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (platform().isDirectory(path)) return path;
  }
  return "";
}

void checkMissingDirectory(const DirectoryUse& use, const Judge& judge, ConfigCheck& check) {
  const ConfiguredDirectory& named = use.making == DirectoryMaking::No ? *use.first : *use.maker;
  const std::string where = placeOf(named);
  if (use.making == DirectoryMaking::No) {
    ++check.errors;
    consolePrint("%sDirectory \"%s\" (%s) does not exist\n", where.c_str(), use.path.c_str(),
                 named.keyword.c_str());
    return;
  }
  const std::string above = existingAncestor(use.path);
  if (!above.empty() && judge.may(above, Permission::Write)) {
    consolePrint("%sNote: directory \"%s\" (%s) does not exist yet; the run makes it\n",
                 where.c_str(), use.path.c_str(), named.keyword.c_str());
    return;
  }
  ++check.errors;
  consolePrint("%sDirectory \"%s\" (%s) does not exist, and the run cannot make it in \"%s\"%s\n",
               where.c_str(), use.path.c_str(), named.keyword.c_str(), above.c_str(),
               judge.forWhom.c_str());
}

void checkDirectory(const DirectoryUse& use, const Judge& judge, ConfigCheck& check) {
  if (!platform().isDirectory(use.path)) {
    checkMissingDirectory(use, judge, check);
    return;
  }
  const ConfiguredDirectory& named = *use.first;
  const std::string where = placeOf(named);
  const bool readable = !use.listed || judge.may(use.path, Permission::Read);
  const bool writable = judge.may(use.path, Permission::Write);
  if (readable && writable) return;
  ++check.errors;
  const char* verdict = !readable && !writable ? "is neither readable nor writable"
                        : !readable            ? "is not readable"
                                               : "is not writable";
  consolePrint("%sDirectory \"%s\" (%s) %s%s\n", where.c_str(), use.path.c_str(),
               named.keyword.c_str(), verdict, judge.forWhom.c_str());
}

void checkDirectories(const Configuration& config, const std::string& configPath,
                      const Judge& judge, ConfigCheck& check) {
  std::vector<ConfiguredDirectory> named = config.directories;
  // Without StatePath the state file is written beside the configuration.
  if (config.global.statePath.empty()) {
    named.push_back({directoryPart(fullPath(configPath)), "state file", configPath, 0,
                     DirectoryMaking::No});
  }
  for (const DirectoryUse& use : directoryUses(named)) checkDirectory(use, judge, check);
}

// ---- Files ---------------------------------------------------------------------

void checkFile(const std::string& where, const std::string& path, const char* role,
               Permission permission, const Judge& judge, ConfigCheck& check) {
  if (judge.may(path, permission)) return;
  ++check.errors;
  consolePrint("%sFile \"%s\" (%s) is not %s%s\n", where.c_str(), path.c_str(), role,
               permission == Permission::Write ? "writable" : "readable", judge.forWhom.c_str());
}

// The place of the first naming of a keyword, "file: " when there is none.
std::string placeOfKeyword(const Configuration& config, const std::string& configPath,
                           const char* keyword) {
  for (const ConfiguredDirectory& directory : config.directories) {
    if (equalsIgnoreCase(directory.keyword, keyword)) return place(directory.file, directory.line);
  }
  return place(configPath, 0);
}

// What the run reads and writes besides its directories. The files read
// while the configuration was read need a look only for another user.
void checkFiles(const Configuration& config, const std::string& configPath, const Judge& judge,
                ConfigCheck& check) {
  if (judge.forAnotherUser()) {
    checkFile(place(configPath, 0), configPath, "configuration", Permission::Read, judge, check);
    for (const NamedFile& file : check.files) {
      checkFile(place(file.file, file.line), file.path, file.keyword.c_str(), Permission::Read,
                judge, check);
    }
  }
  const GlobalConfig& global = config.global;
  if (!global.statusLogPath.empty() && platform().exists(global.statusLogPath)) {
    checkFile(placeOfKeyword(config, configPath, "statuslog"), global.statusLogPath, "statuslog",
              Permission::Write, judge, check);
  }
  if (configPath.size() < 5 || !endsWithIgnoreCase(configPath, ".CFG")) {
    ++check.errors;
    consolePrint("%sConfig file name must have a \".CFG\" extension !\n",
                 place(configPath, 0).c_str());
  } else {
    const std::string base = stateDirectory(config, configPath) + "/" +
                             fileNamePart(configPath.substr(0, configPath.size() - 4));
    for (const char* extension : {".Dat", ".Mid"}) {
      const std::string file = base + extension;
      if (platform().exists(file)) {
        checkFile(place(configPath, 0), file, "state file", Permission::Read, judge, check);
      }
    }
  }
  for (const auto& [area, keyword] : {std::pair{&global.msgLogArea, "MsgLogArea"},
                                      std::pair{&global.msgRemArea, "MsgRemArea"}}) {
    if (area->path.empty() || area->type != MessageAreaType::Squish) continue;
    for (const char* extension : {".sqd", ".sqi"}) {
      const std::string file = fullPath(area->path) + extension;
      if (!platform().exists(file)) continue;
      const std::string where = placeOfKeyword(config, configPath, keyword);
      if (judge.may(file, Permission::Read)) {
        checkFile(where, file, keyword, Permission::Write, judge, check);
      } else {
        checkFile(where, file, keyword, Permission::Read, judge, check);
      }
    }
  }
}

// ---- Programs ------------------------------------------------------------------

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

enum class ProgramFound { Runnable, NotRunnable, Missing };

// Looked up as the program is started: a name with a "/" as it stands,
// another through PATH, where a file that may not be run is passed over.
ProgramFound findProgram(const std::string& program, const Judge& judge) {
  auto look = [&judge](const std::string& file) {
    if (!platform().exists(file)) return ProgramFound::Missing;
    return judge.may(file, Permission::Execute) ? ProgramFound::Runnable : ProgramFound::NotRunnable;
  };
  if (program.find('/') != std::string::npos) return look(program);
  std::string path = platform().getEnv("PATH").value_or("/usr/bin:/bin");
  ProgramFound found = ProgramFound::Missing;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    std::string candidate = end == begin ? std::string(".") : path.substr(begin, end - begin);
    candidate += '/';
    candidate += program;
    ProgramFound here = look(candidate);
    if (here == ProgramFound::Runnable) return here;
    if (here == ProgramFound::NotRunnable) found = here;
    begin = end + 1;
  }
  return found;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "%s%s: program \"%s\" " followed by what is wrong with it, an error.
void programError(const std::string& where, const std::string& what, const std::string& program,
                  ProgramFound found, const Judge& judge, ConfigCheck& check) {
  ++check.errors;
  if (found == ProgramFound::NotRunnable) {
    consolePrint("%s%s: program \"%s\" cannot be run%s\n", where.c_str(), what.c_str(),
                 program.c_str(), judge.forWhom.c_str());
  } else {
    consolePrint("%s%s: program \"%s\" not found\n", where.c_str(), what.c_str(), program.c_str());
  }
}

// The pack methods: their letters and the Add programs of their archivers.
void checkMethods(const Judge& judge, ConfigCheck& check) {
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
    if (!archiver.addCommand) continue;
    std::string program = programOf(*archiver.addCommand);
    if (program.empty() || !seen.insert(archiver.name + "\n" + program).second) continue;
    ProgramFound found = findProgram(program, judge);
    if (found != ProgramFound::Runnable) {
      programError(where, method.keyword + " " + archiver.name, program, found, judge, check);
    }
  }
}

bool packsWith(const ConfigCheck& check, const std::string& archiver) {
  for (const NamedMethod& method : check.methods) {
    if (equalsIgnoreCase(method.archiver->name, archiver)) return true;
  }
  return false;
}

// The Extract command of every archiver, at its line of the archiver
// definitions: archives arrive in any of them. One whose program is missing
// is only noted, unless a pack method packs with it (its archives are
// unpacked again later): the definitions list archivers a system may well
// not have installed.
void checkExtracts(const Judge& judge, ConfigCheck& check) {
  std::set<std::string> seen;
  for (const NamedCommand& command : check.commands) {
    if (command.archiver.empty()) continue;
    const std::string program = programOf(command.command);
    if (program.empty() || !seen.insert(command.archiver + "\n" + program).second) continue;
    const std::string where = place(command.file, command.line);
    const std::string what = "Extract of " + command.archiver;
    ProgramFound found = findProgram(program, judge);
    if (found == ProgramFound::Runnable) continue;
    if (found == ProgramFound::Missing && !packsWith(check, command.archiver)) {
      consolePrint("%sNote: %s: program \"%s\" not found; archives of %s are not unpacked\n",
                   where.c_str(), what.c_str(), program.c_str(), command.archiver.c_str());
      continue;
    }
    programError(where, what, program, found, judge, check);
  }
}

// The hooks. A command whose program is not found is handed to the shell
// by the run, which may know it (a builtin); a name with a "/" that is not
// there fails there too.
void checkHooks(const Judge& judge, ConfigCheck& check) {
  for (const NamedCommand& command : check.commands) {
    if (!command.archiver.empty()) continue;
    const std::string program = programOf(command.command);
    if (program.empty()) continue;
    const std::string where = place(command.file, command.line);
    ProgramFound found = findProgram(program, judge);
    if (found == ProgramFound::Runnable) continue;
    if (found == ProgramFound::Missing && program.find('/') == std::string::npos) {
      ++check.warnings;
      consolePrint("%sWarning: %s: program \"%s\" not found; the run hands the command to the "
                   "shell\n",
                   where.c_str(), command.keyword.c_str(), program.c_str());
      continue;
    }
    programError(where, command.keyword, program, found, judge, check);
  }
}

}  // namespace

int checkConfiguration(const std::string& path, bool toggleMode) {
  return checkConfigurationAs(path, toggleMode, runState().options.checkUser);
}

int checkConfigurationAs(const std::string& path, bool toggleMode, const std::string& user) {
  ConfigCheck check;
  Configuration config;
  std::string text;
  int error = 0;
  if (!loadConfigText(path, text, error)) {
    consolePrint("%s", failureText(Result::failed(Failure::kConfigCannotOpen, path, error)).c_str());
    return 1;
  }
  // A check is a run of its own: what would end a run is one more finding.
  if (Result read = parseConfiguration(path, std::move(text), config, &check); !read.ok()) {
    ++check.errors;
    consolePrint("%s: %s", path.c_str(), failureText(read).c_str());
  }
  settleWorkingMode(config, toggleMode);
  {
    const Judge judge = chooseJudge(config, path, user, check);
    checkDirectories(config, path, judge, check);
    checkFiles(config, path, judge, check);
    checkMethods(judge, check);
    checkExtracts(judge, check);
    checkHooks(judge, check);
  }
  if (check.errors == 0 && check.warnings == 0) {
    consolePrint("%s: no errors, no warnings\n", path.c_str());
    return 0;
  }
  consolePrint("%s: %d error%s, %d warning%s\n", path.c_str(), check.errors,
               check.errors == 1 ? "" : "s", check.warnings, check.warnings == 1 ? "" : "s");
  return 1;
}

}  // namespace korvane
