#include "config/config_reader.h"

#include <algorithm>

#include "common/address.h"
#include "common/decimal.h"
#include "common/path.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

constexpr std::size_t kReadAhead = 4096;
constexpr int kCtrlZ = 0x1A;

void skipBlanks(std::string_view& cursor) {
  while (!cursor.empty() && cursor.front() == ' ') cursor.remove_prefix(1);
}

void skipWhite(std::string_view& cursor) {
  while (!cursor.empty() &&
         (cursor.front() == ' ' || cursor.front() == '\t' || cursor.front() == '\n')) {
    cursor.remove_prefix(1);
  }
}

// A file read only in part would be taken for the whole of it.
void noticeReadFailure(ConfigReader& reader) {
  if (!reader.input->failed()) return;
  reader.readFailed = true;
  if (reader.readFailureFormat) {
    say(reader.readFailureFormat, reader.path.c_str());
    endRun(kCannotOpenConfig);
  }
}

// The next piece of a physical line: up to 255 characters through the
// line feed, where a CR right before the line feed is dropped and does not
// count; a Ctrl-Z ends the file. False when the file has nothing more.
// A read error is noticed where the piece needs bytes that could not be
// read: it then ends the run when the file has a message for it.
bool readPiece(ConfigReader& reader, std::string& piece) {
  piece.clear();
  if (reader.endOfFile) return false;
  // One byte more than a piece: the CR of a CR LF that ends it.
  constexpr std::size_t kRaw = kConfigLineLength + 1;
  std::string_view raw = reader.input->nextLine(kRaw);
  if (std::size_t ctrlZ = raw.find(static_cast<char>(kCtrlZ)); ctrlZ != std::string_view::npos) {
    reader.endOfFile = true;
    piece.assign(raw.substr(0, ctrlZ));
    return !piece.empty();
  }
  if (raw.size() >= 2 && raw.substr(raw.size() - 2) == "\r\n") {
    piece.assign(raw.substr(0, raw.size() - 2)).push_back('\n');
    return true;
  }
  if (raw.size() == kRaw) {
    reader.input->unread(1);
    raw.remove_suffix(1);
  } else if (raw.empty() || raw.back() != '\n') {
    noticeReadFailure(reader);
  }
  piece.assign(raw);
  return !piece.empty();
}

// Tabs to blanks; the line ends at a semicolon outside quotes, a line feed
// or a NUL; the blanks before the end are removed.
std::string prepareLine(std::string_view piece) {
  std::string line;
  bool quoted = false;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    if (c == '\n' || c == '\0') break;
    if (c == '\t') c = ' ';
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (i + 1 < piece.size() && piece[i + 1] == '"') {
        line += "\"\"";
        ++i;
        continue;
      } else {
        quoted = false;
      }
    } else if (c == ';' && !quoted) {
      break;
    }
    line.push_back(c);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

struct TokenSpan {
  std::size_t begin, end;
};

std::vector<TokenSpan> blankTokens(std::string_view line) {
  std::vector<TokenSpan> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::size_t begin = i;
    while (i < line.size() && line[i] != ' ') ++i;
    tokens.push_back({begin, i});
  }
  return tokens;
}

// Keeps the keyword Password and the address position; every later token is
// a password (or follows one) and is shown as asterisks. A lone token after
// the keyword is shown only when it is an address.
void maskPasswordLine(std::string& line) {
  std::vector<TokenSpan> tokens = blankTokens(line);
  std::size_t first = 0;
  if (!tokens.empty() &&
      equalsIgnoreCase(std::string_view(line).substr(tokens[0].begin, tokens[0].end - tokens[0].begin),
                       "Password")) {
    first = 1;
  }
  if (first >= tokens.size()) return;
  std::string_view addressText =
      std::string_view(line).substr(tokens[first].begin, tokens[first].end - tokens[first].begin);
  FidoAddress ignored;
  bool keepAddress = first + 1 < tokens.size() || parseAddress(addressText, ignored);
  for (std::size_t t = keepAddress ? first + 1 : first; t < tokens.size(); ++t) {
    for (std::size_t i = tokens[t].begin; i < tokens[t].end; ++i) line[i] = '*';
  }
}

}  // namespace

bool openConfigReader(ConfigReader& reader, const std::string& path) {
  reader.path = path;
  reader.lineNumber = 0;
  reader.line.clear();
  reader.readFailed = false;
  reader.endOfFile = false;
  auto file = platform().open(path, Access::Read, Share::DenyWrite);
  if (!file) return false;
  reader.input = std::make_unique<InputStream>(std::move(file), kReadAhead);
  return true;
}

bool nextConfigLine(ConfigReader& reader, std::string& keyword, std::string_view& cursor) {
  std::string piece;
  while (reader.input && readPiece(reader, piece)) {
    ++reader.lineNumber;
    reader.line = prepareLine(piece);
    cursor = reader.line;
    keyword = readToken(cursor);
    if (!keyword.empty()) return true;
  }
  reader.line.clear();
  cursor = reader.line;
  keyword.clear();
  return false;
}

void closeConfigReader(ConfigReader& reader) {
  if (reader.input) reader.input->close();
  reader.input.reset();
}

std::string shownLine(const ConfigReader& reader) {
  std::string line = reader.line;
  bool secret = reader.secrets == SecretLines::EveryLine;
  if (reader.secrets == SecretLines::PasswordKeyword) {
    std::string_view cursor = line;
    secret = equalsIgnoreCase(readToken(cursor), "Password");
  }
  if (secret) maskPasswordLine(line);
  for (char& c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return line;
}

void configLineError(const ConfigReader& reader) {
  say("Error in line %d: \"%s\"\n", reader.lineNumber, shownLine(reader).c_str());
  endRun(kConfigError);
}

void reportUnknownLine(const ConfigReader& reader) {
  sayAndReport(report(), "\nUnknown or out of sequence cfg line %d:\n", reader.lineNumber);
  sayAndReport(report(), "%s\n\n", shownLine(reader).c_str());
}

std::string readToken(std::string_view& cursor) {
  skipBlanks(cursor);
  std::size_t end = cursor.find(' ');
  if (end == std::string_view::npos) end = cursor.size();
  std::string token(cursor.substr(0, std::min(end, kTokenLength)));
  cursor.remove_prefix(end);
  skipBlanks(cursor);
  return token;
}

bool readPathToken(std::string_view& cursor, PathMode mode, std::string_view base,
                   std::string& out) {
  skipBlanks(cursor);
  std::string_view raw;
  if (!cursor.empty() && cursor.front() == '"') {
    cursor.remove_prefix(1);
    std::size_t close = cursor.find('"');
    raw = cursor.substr(0, close);
    cursor.remove_prefix(close == std::string_view::npos ? cursor.size() : close + 1);
  } else {
    std::size_t end = cursor.find(' ');
    raw = cursor.substr(0, end);
    cursor.remove_prefix(raw.size());
  }
  skipBlanks(cursor);
  out = applyPathMode(raw.substr(0, kPathTokenLength), mode, base);
  return !raw.empty();
}

std::string applyPathMode(std::string_view given, PathMode mode, std::string_view base) {
  std::string name = normalizeSeparators(given);
  if (name.size() > 1 && name.back() == '/') name.pop_back();  // "/" alone is the root
  std::string out;
  if (!base.empty() && !isAbsolutePath(name)) {
    out = fullPath(std::string(base) + name);
  } else {
    out = fullPath(name);
  }
  if (mode == PathMode::Directory) makeDirectories(out);
  if (mode != PathMode::File && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

std::string readRestOfLine(std::string_view& cursor) {
  skipBlanks(cursor);
  std::string_view rest = cursor;
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  cursor.remove_prefix(cursor.size());
  return std::string(rest);
}

std::string readQuotedToken(std::string_view& cursor, bool addSeparator) {
  skipWhite(cursor);
  std::string token;
  bool quoted = false;
  std::size_t i = 0;
  while (i < cursor.size()) {
    char c = cursor[i];
    if (!quoted && (c == ' ' || c == '\t')) break;
    if (c == '"') {
      if (quoted && i + 1 < cursor.size() && cursor[i + 1] == '"') {
        token.push_back('"');
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    token.push_back(c == '\t' ? ' ' : c);
    ++i;
  }
  cursor.remove_prefix(i);
  skipBlanks(cursor);
  if (addSeparator && !token.empty()) {
    token = normalizeSeparators(token);
    if (token.back() != '/') token.push_back('/');
  }
  return token;
}

std::string readText(std::string_view& cursor) {
  skipWhite(cursor);
  if (!cursor.empty() && cursor.front() == '"') return readQuotedToken(cursor);
  std::string_view rest = cursor;
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\n')) {
    rest.remove_suffix(1);
  }
  cursor.remove_prefix(cursor.size());
  return std::string(rest);
}

int32_t decimalValue(std::string_view text) { return saturatedNumber(text); }

}  // namespace korvane
