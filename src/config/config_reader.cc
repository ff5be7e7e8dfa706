/*
 * Turns configuration text held in memory into prepared lines, hands them out one at a time, and
 * cuts the rest of a line into tokens, numbers and paths. Text is loaded or started first, then
 * nextConfigLine fills reader.line and gives a cursor that is a view into it, so the cursor is
 * good only until the next line is read. The token readers move that cursor forward, and the
 * messages go back to reader.line and reader.lineNumber for what they show. Errors leave a handler
 * as exceptions: with reader.check set they are counted and only the line is lost, otherwise the
 * whole reading stops.
 */
#include "config/config_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "common/address.h"
#include "common/decimal.h"
#include "common/path.h"
#include "common/platform.h"
#include "common/stream.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

constexpr std::size_t kReadSize = 4096;
constexpr int kCtrlZ = 0x1A;

void skipBlanks(std::string_view& cursor) {
  while (!cursor.empty() && cursor.front() == ' ') cursor.remove_prefix(1);
}

// Tabs and line feeds count here, unlike in skipBlanks, so the readers that use this also accept
// text that has not been through prepareLine.
void skipWhite(std::string_view& cursor) {
  while (!cursor.empty() &&
         (cursor.front() == ' ' || cursor.front() == '\t' || cursor.front() == '\n')) {
    cursor.remove_prefix(1);
  }
}

// The next piece of a physical line: up to 255 characters through the
// line feed, where a CR right before the line feed is dropped and does not
// count; a Ctrl-Z ends the file. False when the text has nothing more.
bool readPiece(ConfigReader& reader, std::string& piece) {
  piece.clear();
  if (reader.endOfFile || reader.offset >= reader.text.size()) return false;
  // One byte more than a piece: the CR of a CR LF that ends it.
  constexpr std::size_t kRaw = kConfigLineLength + 1;
  std::string_view rest = std::string_view(reader.text).substr(reader.offset);
  std::string_view raw = rest.substr(0, InputStream::lineLength(rest, kRaw));
  reader.offset += raw.size();
  // Looked for before the line ending, so that text ahead of the Ctrl-Z in the same piece is still
  // delivered as a last line. When the Ctrl-Z comes first, the piece is empty and the reading ends
  // at once.
  if (std::size_t ctrlZ = raw.find(static_cast<char>(kCtrlZ)); ctrlZ != std::string_view::npos) {
    reader.endOfFile = true;
    piece.assign(raw.substr(0, ctrlZ));
    return !piece.empty();
  }
  // The line feed is put back after the CR is dropped, so a blank line is a piece of one character
  // and not an empty one, which would read as the end of the text. 254 characters and CR LF fill
  // the 256 raw bytes and still make one piece of 255.
  if (raw.size() >= 2 && raw.substr(raw.size() - 2) == "\r\n") {
    piece.assign(raw.substr(0, raw.size() - 2)).push_back('\n');
    return true;
  }
  // The extra byte was not needed for a CR LF, so it goes back to be the start of the next piece.
  // A line of 300 characters and a LF thus gives pieces of 255 and 46 and raises the line number
  // twice.
  if (raw.size() == kRaw) {
    reader.offset -= 1;
    raw.remove_suffix(1);
  }
  piece.assign(raw);
  return !piece.empty();
}

// The text of a configuration message, without the line feeds around it.
std::string messageText(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and leaves `args` fresh
  // for the pass that writes.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The size passed includes the terminating NUL, which lands on the string's own terminator just
  // past its last character.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  std::size_t begin = text.find_first_not_of('\n');
  std::size_t end = text.find_last_not_of('\n');
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

void checkedMessage(const ConfigReader& reader, const std::string& text) {
  consolePrint("%s:%d: %s\n", reader.path.c_str(), reader.lineNumber, text.c_str());
}

// Tabs to blanks; the line ends at a semicolon outside quotes, a line feed
// or a NUL; the blanks before the end are removed.
std::string prepareLine(std::string_view piece) {
  std::string line;
  // Quoting is tracked for one piece only and serves just to decide whether a semicolon starts a
  // comment: `"a;b" ;c` becomes `"a;b"`. After a quote that is never closed, semicolons are kept
  // to the end of the piece.
  bool quoted = false;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    if (c == '\n' || c == '\0') break;
    if (c == '\t') c = ' ';
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (i + 1 < piece.size() && piece[i + 1] == '"') {
        // Both quotes of a doubled pair are kept and quoting stays on, so that readQuotedToken can
        // later turn the pair into one quote.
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

// Half-open offsets into the line, which stay valid while maskPasswordLine overwrites characters
// in place because the length never changes.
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
  // "Password 2:280/1 abc" has a token after the address position, so "2:280/1" stays and "abc"
  // becomes "***". In "Password abc" the lone token is no address and is masked itself.
  bool keepAddress = first + 1 < tokens.size() || parseAddress(addressText, ignored);
  for (std::size_t t = keepAddress ? first + 1 : first; t < tokens.size(); ++t) {
    for (std::size_t i = tokens[t].begin; i < tokens[t].end; ++i) line[i] = '*';
  }
}

}  // namespace

bool loadConfigText(const std::string& path, std::string& text, int& error) {
  text.clear();
  error = 0;
  auto file = platform().open(path, Access::Read, Share::DenyWrite);
  if (!file) {
    error = platform().lastError();
    return false;
  }
  char buffer[kReadSize];
  for (;;) {
    int64_t n = file->read(buffer, sizeof buffer);
    if (n < 0) {
      // A read error gives false although `text` may already hold the blocks read before it, so
      // the text is to be used only after true. An empty file is no error: it gives true and an
      // empty text.
      error = file->error();
      file->close();
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  file->close();
  return true;
}

// Resets only the reading position and the current line. `secrets`, `check` and `loadError` keep
// their values, so a caller's settings survive the start of a text.
void startConfigText(ConfigReader& reader, std::string name, std::string text) {
  reader.path = std::move(name);
  reader.text = std::move(text);
  reader.offset = 0;
  reader.lineNumber = 0;
  reader.line.clear();
  reader.endOfFile = false;
}

bool openConfigReader(ConfigReader& reader, const std::string& path) {
  std::string text;
  if (!loadConfigText(path, text, reader.loadError)) {
    // The path is set on failure too, so that messages can name the file. The text and position
    // are left as they were, and nothing may be read from them.
    reader.path = path;
    return false;
  }
  startConfigText(reader, path, std::move(text));
  return true;
}

void noteCommand(const ConfigReader& reader, const std::string& command,
                 const std::string& archiver) {
  if (!reader.check) return;
  // The handler's cursor is already past the keyword, so the keyword is read again from the start
  // of the prepared line through a view of its own.
  std::string_view line = reader.line;
  reader.check->commands.push_back({readToken(line), archiver, command, reader.path, reader.lineNumber});
}

void noteFileRead(const ConfigReader& reader, const std::string& path) {
  if (!reader.check) return;
  std::string_view line = reader.line;
  reader.check->files.push_back({path, readToken(line), reader.path, reader.lineNumber});
}

bool nextConfigLine(ConfigReader& reader, std::string& keyword, std::string_view& cursor) {
  std::string piece;
  while (readPiece(reader, piece)) {
    // Counted before the line is examined, so blank lines and lines holding only a comment keep
    // the numbering right although they are never returned.
    ++reader.lineNumber;
    reader.line = prepareLine(piece);
    cursor = reader.line;
    keyword = readToken(cursor);
    if (!keyword.empty()) return true;
  }
  // The line is emptied at the end so that a later message cannot show the last line as the
  // current one; lineNumber keeps its last value.
  reader.line.clear();
  cursor = reader.line;
  keyword.clear();
  return false;
}

std::string shownLine(const ConfigReader& reader) {
  // Masking works on a copy; reader.line has to keep the real password, since the handler's cursor
  // points into it.
  std::string line = reader.line;
  bool secret = reader.secrets == SecretLines::EveryLine;
  if (reader.secrets == SecretLines::PasswordKeyword) {
    std::string_view cursor = line;
    secret = equalsIgnoreCase(readToken(cursor), "Password");
  }
  if (secret) maskPasswordLine(line);
  return shownText(line);
}

void configLineError(const ConfigReader& reader) {
  Result failure = Result::failed(Failure::kConfigLineError, shownLine(reader));
  failure.number = reader.lineNumber;
  if (reader.check) {
    ++reader.check->errors;
    // No line feed is added, because the text of this failure ends with its own. The throw means a
    // handler must run under handleConfigLine when checking, and under readUntilStopped in a run.
    consolePrint("%s:%d: %s", reader.path.c_str(), reader.lineNumber, failureText(failure).c_str());
    throw SkippedLine{};
  }
  throw ReadingStopped{std::move(failure)};
}

void stopReading(const ConfigReader& reader, const Result& failure) {
  if (reader.check) {
    ++reader.check->errors;
    std::string text = failureText(failure);
    // The line feeds around the text are cut off because checkedMessage adds the one that ends the
    // message.
    const std::size_t begin = text.find_first_not_of('\n');
    const std::size_t end = text.find_last_not_of('\n');
    checkedMessage(reader, begin == std::string::npos ? std::string()
                                                      : text.substr(begin, end - begin + 1));
    throw SkippedLine{};
  }
  throw ReadingStopped{failure};
}

void configMessage(const ConfigReader& reader, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (reader.check) {
    checkedMessage(reader, messageText(format, args));
  } else {
    vsay(format, args);
  }
  va_end(args);
}

void configWarning(const ConfigReader& reader, const char* format, ...) {
  va_list args;
  // messageText strips the line feeds at both ends and exactly one is added on output, so a format
  // may end in a line feed or not.
  va_start(args, format);
  std::string text = messageText(format, args);
  va_end(args);
  if (reader.check) {
    ++reader.check->warnings;
    checkedMessage(reader, text);
  } else {
    sayWarning("%s\n", text.c_str());
  }
}

void reportUnknownLine(const ConfigReader& reader, const std::vector<std::string_view>& known) {
  std::string_view keyword = reader.line;
  std::string word = readToken(keyword);
  std::string_view nearest = nearestKeyword(word, known);
  if (reader.check) {
    ++reader.check->warnings;
    std::string text = "Unknown or out of sequence cfg line: \"" + shownLine(reader) + "\"";
    if (!nearest.empty()) text += " (did you mean " + std::string(nearest) + "?)";
    checkedMessage(reader, text);
    return;
  }
  // The run goes on without the line; that the configuration is not what
  // its writer meant is a failure the exit status tells.
  sayFailure(Failure::kConfigLineUnknown, reader.lineNumber);
  if (nearest.empty()) {
    sayAndReport(report(), "%s\n\n", shownLine(reader).c_str());
  } else {
    sayAndReport(report(), "%s\n", shownLine(reader).c_str());
    sayAndReport(report(), "Did you mean %.*s?\n\n", static_cast<int>(nearest.size()),
                 nearest.data());
  }
}

namespace {

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Letters added, dropped, changed or two neighbours swapped, case ignored.
std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  // d[i][j] is the least number of changes that turn the first i letters of `a` into the first j
  // letters of `b`. The edges are the cases against an empty text: i letters dropped or j letters
  // added.
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t cost = foldCase(a[i - 1]) == foldCase(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two swapped neighbours cost one change instead of two: "ab" against "ba" takes d[0][0] + 1
      // = 1. This looks two rows back, which is why the whole table is kept.
      if (i > 1 && j > 1 && foldCase(a[i - 1]) == foldCase(b[j - 2]) &&
          foldCase(a[i - 2]) == foldCase(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

std::string_view nearestKeyword(std::string_view word, const std::vector<std::string_view>& known) {
  std::string_view best;
  // A third of the word may be wrong, at least one letter: "NodeDif" is
  // NodeDiff, but "Foo" is nothing.
  std::size_t limit = std::max<std::size_t>(1, word.size() / 3);
  for (std::string_view candidate : known) {
    if (equalsIgnoreCase(candidate, word)) return {};  // known, only out of place
    std::size_t distance = editDistance(word, candidate);
    if (distance <= limit) {
      // The next candidate must be strictly nearer, so on a tie the earlier keyword in `known`
      // wins. "NodeDif" starts with a limit of 7 / 3 = 2; "NodeDiff" at distance 1 lowers it to 0.
      // The loop still goes on, so an exact match further down can return nothing. The test for 0
      // keeps the unsigned value from wrapping.
      limit = distance - (distance > 0 ? 1 : 0);
      best = candidate;
      if (distance == 0) break;
    }
  }
  // The result is a view of the text behind `known`, not a copy, and lives no longer than that
  // text.
  return best;
}

void warnUnexpandedName(const ConfigReader& reader, std::string_view name) {
  if (name.empty() || (name.front() != '~' && name.front() != '$')) return;
  configWarning(reader, "Warning: \"%.*s\" begins with '%c', which is not expanded: the name is taken as it stands\n",
                static_cast<int>(name.size()), name.data(), name.front());
}

int32_t readNumberToken(const ConfigReader& reader, std::string_view token) {
  DecimalText number = scanDecimal(token);
  // The number must fill the token: "12x" stops at 2 of 3 characters and is a line error, as is a
  // token without digits, the empty one included. configLineError does not return, so the last
  // line sees only well-formed numbers.
  if (number.digits == 0 || number.end != token.size()) configLineError(reader);
  return saturatedNumber(token);
}

// A cost and a fee (the cost when absent), both numbers.
void readCostAndFee(const ConfigReader& reader, std::string_view& cursor, int16_t& cost,
                    int16_t& fee) {
  std::string costText = readToken(cursor);
  if (costText.empty()) configLineError(reader);
  // The cast keeps the low 16 bits, so a value of 70000 is stored as 4464. An absent fee takes the
  // cost after this narrowing.
  cost = static_cast<int16_t>(readNumberToken(reader, costText));
  std::string feeText = readToken(cursor);
  fee = feeText.empty() ? cost : static_cast<int16_t>(readNumberToken(reader, feeText));
}

std::string readToken(std::string_view& cursor) {
  skipBlanks(cursor);
  std::size_t end = cursor.find(' ');
  if (end == std::string_view::npos) end = cursor.size();
  std::string token(cursor.substr(0, std::min(end, kTokenLength)));
  // The cursor passes the whole token even when the copy was cut: of 130 characters the last 3 are
  // dropped and do not turn up as the next token.
  cursor.remove_prefix(end);
  skipBlanks(cursor);
  return token;
}

bool readPathToken(const ConfigReader& reader, std::string_view& cursor, PathMode mode,
                   std::string_view base, std::string& out) {
  skipBlanks(cursor);
  std::string_view raw;
  if (!cursor.empty() && cursor.front() == '"') {
    cursor.remove_prefix(1);
    // The first quote after the opening one closes the name; doubled quotes have no special
    // meaning here, unlike in readQuotedToken. Without a closing quote the name takes the rest of
    // the line.
    std::size_t close = cursor.find('"');
    raw = cursor.substr(0, close);
    cursor.remove_prefix(close == std::string_view::npos ? cursor.size() : close + 1);
  } else {
    std::size_t end = cursor.find(' ');
    raw = cursor.substr(0, end);
    cursor.remove_prefix(raw.size());
  }
  skipBlanks(cursor);
  warnUnexpandedName(reader, raw);
  // `out` is set even when no name was given, and then holds the base or the current directory, so
  // only the return value tells an absent name from a real one.
  out = applyPathMode(raw.substr(0, kPathTokenLength), mode, base);
  return !raw.empty();
}

std::string applyPathMode(std::string_view given, PathMode mode, std::string_view base) {
  std::string name = normalizeSeparators(given);
  if (name.size() > 1 && name.back() == '/') name.pop_back();  // "/" alone is the root
  std::string out;
  if (!base.empty() && !isAbsolutePath(name)) {
    // Base and name are joined with nothing between them, so the base has to end in "/": "/a/" and
    // "b/" give "/a/b", to which Directory adds the final "/" again.
    out = fullPath(std::string(base) + name);
  } else {
    out = fullPath(name);
  }
  if (mode == PathMode::Directory && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

std::string readRestOfLine(std::string_view& cursor) {
  skipBlanks(cursor);
  std::string_view rest = cursor;
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  cursor.remove_prefix(cursor.size());
  return std::string(rest);
}

std::string readQuotedToken(std::string_view& cursor) {
  skipWhite(cursor);
  std::string token;
  bool quoted = false;
  std::size_t i = 0;
  while (i < cursor.size()) {
    char c = cursor[i];
    if (!quoted && (c == ' ' || c == '\t')) break;
    if (c == '"') {
      // Quotes may open and close in the middle of a token: `a"b c"d` gives `ab cd`, and `"a""b"`
      // gives `a"b`. A lone `""` gives an empty token, which callers cannot tell from an absent
      // one.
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
  return token;
}

std::string readQuotedDirectory(std::string_view& cursor) {
  std::string token = readQuotedToken(cursor);
  // Returned before the "/" is added, so that an absent directory stays empty and does not become
  // the root.
  if (token.empty()) return token;
  token = normalizeSeparators(token);
  if (token.back() != '/') token.push_back('/');
  return token;
}

std::string readText(std::string_view& cursor) {
  skipWhite(cursor);
  // After a quoted text the cursor stands at whatever follows it. Unquoted text uses up the line
  // and keeps its inner blanks and any later quotes as they are.
  if (!cursor.empty() && cursor.front() == '"') return readQuotedToken(cursor);
  std::string_view rest = cursor;
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\n')) {
    rest.remove_suffix(1);
  }
  cursor.remove_prefix(cursor.size());
  return std::string(rest);
}

}  // namespace korvane
