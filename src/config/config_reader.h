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

#include "common/platform.h"
#include "common/stream.h"

namespace korvane {

// Lines whose secret tokens are never shown in the clear.
enum class SecretLines {
  None,
  PasswordKeyword,  // lines whose keyword is Password (the configuration file)
  EveryLine,        // every line holds a password (a PasswordFile)
};

struct ConfigReader {
  std::string path;
  std::unique_ptr<InputStream> input;
  int32_t lineNumber = 0;
  std::string line;  // the current line after preparation, at most 255 characters
  bool readFailed = false;  // a read error ended the file early
  bool endOfFile = false;   // a Ctrl-Z ended the file
  SecretLines secrets = SecretLines::None;
  // Shown with the path when the file cannot be read to its end; the run
  // then ends with errorlevel 5 (absent: the file simply ends there).
  const char* readFailureFormat = nullptr;
};

inline constexpr std::size_t kConfigLineLength = 255;
inline constexpr std::size_t kTokenLength = 127;
inline constexpr std::size_t kPathTokenLength = 143;

// Opens the file for reading, other writers denied; false when it cannot be
// opened (also when the name is a directory).
bool openConfigReader(ConfigReader& reader, const std::string& path);
// The keyword of the next non-blank line and the cursor on the rest of it
// (blanks before it skipped); false at the end of the file or on a read
// error (readFailed).
bool nextConfigLine(ConfigReader& reader, std::string& keyword, std::string_view& cursor);
void closeConfigReader(ConfigReader& reader);

// The current line as it may be shown: password tokens of secret lines
// replaced by asterisks, control characters by "?".
std::string shownLine(const ConfigReader& reader);
// "Error in line %d: "%s"\n" (console and status log), errorlevel 6.
[[noreturn]] void configLineError(const ConfigReader& reader);
// "\nUnknown or out of sequence cfg line %d:\n" and "%s\n\n" (console,
// status log and report); the line is skipped.
void reportUnknownLine(const ConfigReader& reader);

// Blanks skipped, then the characters up to the next blank (quotes are
// ordinary characters); cut to 127 characters; cursor past the token and the
// blanks after it. Empty at the end of the line.
std::string readToken(std::string_view& cursor);

enum class PathMode {
  File,              // relative names joined to the base or made full
  Directory,         // missing directories created, then "/" appended
  ArchiveDirectory,  // "/" appended, nothing created
};

// One trailing separator removed ("/" alone stays the root); a relative name
// joined to a non-empty base, otherwise resolved against the current
// directory; then the mode: Directory creates what is missing and appends
// "/", ArchiveDirectory appends "/". An empty name is the base (or the
// current directory) itself.
std::string applyPathMode(std::string_view name, PathMode mode, std::string_view base);
// A file or directory name, possibly in double quotes; at most 143
// characters; then applyPathMode (an empty name too). Returns false when no
// name was there.
bool readPathToken(std::string_view& cursor, PathMode mode, std::string_view base,
                   std::string& out);
// The rest of the line without leading and trailing blanks.
std::string readRestOfLine(std::string_view& cursor);
// A token that ends at an unquoted blank; double quotes open and close
// quoting ("" inside quotes is one quote). With addSeparator a "/" is
// appended to a non-empty result that does not end in a separator, and "\"
// become "/" (the token is a path). Empty means absent.
std::string readQuotedToken(std::string_view& cursor, bool addSeparator = false);
// A quoted token when the text begins with a double quote, otherwise the
// whole rest of the line without trailing blanks.
std::string readText(std::string_view& cursor);

// A configuration number: blanks and tabs, an optional sign, digits (0
// without digits), saturated at the limits of 32 bits (saturatedNumber of
// common/decimal.h); a field of 16 or 8 bits keeps the low bits.
int32_t decimalValue(std::string_view text);

}  // namespace korvane
