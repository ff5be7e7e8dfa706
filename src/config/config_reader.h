// The line reader shared by every text file read as configuration (the
// configuration file, PasswordFiles, the archiver definitions file) and the
// token readers the keyword handlers use on the rest of a line.
//
// A physical line is read in pieces of at most 255 characters, each piece
// counted and treated as a line of its own. LF or CR LF end a line (a CR
// right before a LF is dropped); a Ctrl-Z ends the file, as in DOS text
// files. Tabs become blanks, a semicolon outside double quotes starts a
// comment, blanks before the end are removed; the quotes stay in the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/failures.h"

namespace korvane {

// Present while a configuration is only checked: every message then names
// its file and line, and a line in error is counted and skipped instead of
// ending the run.
struct ArchiverDef;

// A pack method as a line named it, for the checks made after reading.
struct NamedMethod {
  const ArchiverDef* archiver = nullptr;
  char letter = 'a';
  std::string keyword;
  std::string file;
  int32_t line = 0;
};

// A command as a line named it: a hook, or the Extract command of an
// archiver (then `archiver` holds its name).
struct NamedCommand {
  std::string keyword;
  std::string archiver;
  std::string command;
  std::string file;
  int32_t line = 0;
};

// A file read besides the configuration (CompressCfg, PasswordFile), and
// the line that named it.
struct NamedFile {
  std::string path;
  std::string keyword;
  std::string file;
  int32_t line = 0;
};

struct ConfigCheck {
  int errors = 0;
  int warnings = 0;
  std::vector<NamedMethod> methods;  // every pack method read
  std::vector<NamedCommand> commands;  // every hook and Extract command read
  std::vector<NamedFile> files;        // every other file read
};


// Thrown past the handlers of a line that was found in error while the
// configuration is checked; the line loop catches it and reads on.
struct SkippedLine {};

// Thrown past the handlers of a line when a run cannot read on (a line in
// error, a file it names that cannot be read, the status log that cannot
// be opened). It never leaves the configuration reader: the reading
// catches it and gives the failure back to the run sequence, which ends
// the run.
struct ReadingStopped {
  Result failure;
};

// Lines whose secret tokens are never shown in the clear.
enum class SecretLines {
  None,
  PasswordKeyword,  // lines whose keyword is Password (the configuration file)
  EveryLine,        // every line holds a password (a PasswordFile)
};

struct ConfigReader {
  std::string path;  // the name the messages give
  std::string text;  // the whole file
  std::size_t offset = 0;  // where the next line begins
  int32_t lineNumber = 0;
  std::string line;  // the current line after preparation, at most 255 characters
  bool endOfFile = false;  // a Ctrl-Z ended the file
  SecretLines secrets = SecretLines::None;
  ConfigCheck* check = nullptr;  // only checked
  int loadError = 0;  // why the file could not be loaded
};

inline constexpr std::size_t kConfigLineLength = 255;
inline constexpr std::size_t kTokenLength = 127;
inline constexpr std::size_t kPathTokenLength = 143;

// Reads the whole file, other writers denied meanwhile; false when it
// cannot be opened (also when the name is a directory) or read to its end:
// a file read only in part would be taken for the whole of it. The
// system's error is left in `error`.
bool loadConfigText(const std::string& path, std::string& text, int& error);
// Starts reading the text under the name.
void startConfigText(ConfigReader& reader, std::string name, std::string text);
// Loads the file and starts reading it; false as loadConfigText.
bool openConfigReader(ConfigReader& reader, const std::string& path);
// The keyword of the next non-blank line and the cursor on the rest of it
// (blanks before it skipped); false at the end of the text.
bool nextConfigLine(ConfigReader& reader, std::string& keyword, std::string_view& cursor);

// Lists, while a configuration is only checked, a command of the current
// line, or a file it named that was read.
void noteCommand(const ConfigReader& reader, const std::string& command,
                 const std::string& archiver = {});
void noteFileRead(const ConfigReader& reader, const std::string& path);

// Runs the handler of one line; a line skipped as in error ends only the
// handler.
template <typename Handler>
void handleConfigLine(Handler&& handler) {
  try {
    handler();
  } catch (const SkippedLine&) {
  }
}

// The current line as it may be shown: password tokens of secret lines
// replaced by asterisks, control characters by "?".
std::string shownLine(const ConfigReader& reader);
// The line is in error: Failure::kConfigLineError ("Error in line %d:
// "%s"\n", errorlevel 6).
[[noreturn]] void configLineError(const ConfigReader& reader);
// The reading cannot go on after this failure (one of a fixed shape,
// failures.h): checked, its message names the file and the line and the
// line is skipped; read for a run, the reading stops with it.
[[noreturn]] void stopReading(const ConfigReader& reader, const Result& failure);
// Runs a reading of configuration text and gives back the failure that
// stopped it, if one did.
template <typename Reading>
Result readUntilStopped(Reading&& reading) {
  try {
    reading();
  } catch (ReadingStopped& stopped) {
    return std::move(stopped.failure);
  }
  return {};
}
// A message about the current line (console and status log); checked, it
// begins with the file name and the line number.
void configMessage(const ConfigReader& reader, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// A message about the current line that does not stop the run; checked, it
// counts as a warning.
void configWarning(const ConfigReader& reader, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "\nUnknown or out of sequence cfg line %d:\n" and "%s\n\n" (console,
// status log and report), followed by "Did you mean %s?\n\n" in place of
// the second line feed when a known keyword is near the one given; the line
// is skipped.
void reportUnknownLine(const ConfigReader& reader, const std::vector<std::string_view>& known);
// The known keyword nearest to the word by letters added, dropped, changed
// or swapped, case ignored; empty when none is near enough to be meant.
std::string_view nearestKeyword(std::string_view word, const std::vector<std::string_view>& known);

// Blanks skipped, then the characters up to the next blank (quotes are
// ordinary characters); cut to 127 characters; cursor past the token and the
// blanks after it. Empty at the end of the line.
std::string readToken(std::string_view& cursor);

enum class PathMode {
  File,       // relative names joined to the base or made full
  Directory,  // the same, then "/" appended
};

// One trailing separator removed ("/" alone stays the root); a relative name
// joined to a non-empty base, otherwise resolved against the current
// directory; then the mode: Directory appends "/". An empty name is the
// base (or the current directory) itself. Nothing is created.
std::string applyPathMode(std::string_view name, PathMode mode, std::string_view base);
// A file or directory name, possibly in double quotes; at most 143
// characters; then applyPathMode (an empty name too). Returns false when no
// name was there. A name that begins with "~" or "$" is warned about: it is
// taken as it stands, never expanded.
bool readPathToken(const ConfigReader& reader, std::string_view& cursor, PathMode mode,
                   std::string_view base, std::string& out);
// The warning about a name that begins with "~" or "$".
void warnUnexpandedName(const ConfigReader& reader, std::string_view name);
// The rest of the line without leading and trailing blanks.
std::string readRestOfLine(std::string_view& cursor);
// A token that ends at an unquoted blank; double quotes open and close
// quoting ("" inside quotes is one quote). Empty means absent.
std::string readQuotedToken(std::string_view& cursor);
// A quoted token that names a directory: "\" become "/", and a "/" is
// appended to a non-empty result that does not end in one.
std::string readQuotedDirectory(std::string_view& cursor);
// A quoted token when the text begins with a double quote, otherwise the
// whole rest of the line without trailing blanks.
std::string readText(std::string_view& cursor);

// A number argument: the whole token an optional sign and digits, read as
// a configuration number (saturatedNumber of common/decimal.h); a field of
// 16 or 8 bits keeps the low bits. Anything else is a line error.
int32_t readNumberToken(const ConfigReader& reader, std::string_view token);
// A cost and a fee (the cost when absent), both such numbers; a missing
// cost is a line error.
void readCostAndFee(const ConfigReader& reader, std::string_view& cursor, int16_t& cost,
                    int16_t& fee);

}  // namespace korvane
