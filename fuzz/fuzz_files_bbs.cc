// The files.bbs rewriter: removing and adding a description in a
// description file of arbitrary bytes.
//
// Input: TEMPLATE "\n=8<=\n" FILES.BBS, or FILES.BBS alone with a fixed
// template.
//
// What must hold: removing keeps every other line as it was read (lines as
// fgets gives them, at most 2046 bytes, up to a NUL), with CR LF after it,
// and leaves files.bbs untouched when it had no line of the name; adding
// leaves the other lines as they were and ends the file with the one line
// of the archive: its name, blanks to column 13 (at least one) and the
// description, at most 254 characters, no control characters.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"
#include "fuzz_support.h"
#include "maint/retention.h"

namespace {

using namespace korvane;

constexpr std::string_view kSeparator = "\n=8<=\n";
constexpr std::size_t kPiece = 2046;

bool startsWithName(std::string_view line, std::string_view name) {
  return line.size() >= name.size() && equalsIgnoreCase(line.substr(0, name.size()), name);
}

// The lines of a description file as the rewriter reads them.
std::vector<std::string> readLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t lf = text.substr(0, kPiece).find('\n');
    std::size_t length = lf == std::string_view::npos ? std::min(text.size(), kPiece) : lf + 1;
    std::string_view piece = text.substr(0, length);
    text.remove_prefix(length);
    piece = piece.substr(0, piece.find('\0'));
    if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    lines.emplace_back(piece);
  }
  return lines;
}

std::string withoutName(std::string_view text, std::string_view name, bool& found) {
  std::string out;
  found = false;
  for (const std::string& line : readLines(text)) {
    if (startsWithName(line, name)) {
      found = true;
      continue;
    }
    out += line;
    out += "\r\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string templateText = "Nodelist for %D (day %d) by %a %";
  if (std::size_t cut = bytes.find(kSeparator); cut != std::string_view::npos) {
    templateText.assign(bytes.substr(0, cut));
    bytes.remove_prefix(cut + kSeparator.size());
  }
  const std::string original(bytes);
  fuzz::writeText("files.bbs", original);
  std::string after;

  bool found = false;
  std::string expected = withoutName(original, "NODELIST.Z23", found);
  try {
    const DescriptionRemoval result = removeDescription("NODELIST.Z23", fuzz::path("files"));
    if (!fuzz::readFile(fuzz::path("files.bbs"), after)) std::abort();
    const DescriptionRemoval wanted =
        found ? DescriptionRemoval::Removed : DescriptionRemoval::NoneFound;
    if (result != wanted) std::abort();
    if (after != (found ? expected : original)) std::abort();

    const std::string before = after;
    expected = withoutName(before, "NODELIST.A23", found);
    if (!found) expected = before;
    // Nothing here may end the run.
    if (!addDescription(fuzz::path("NODELIST.A23"), templateText, 23, "ZIP").ok()) std::abort();
  } catch (const RunEnded&) {
    std::abort();
  }
  if (!fuzz::readFile(fuzz::path("files.bbs"), after)) std::abort();
  // The other lines, then the new one.
  std::string_view rest(after);
  std::string_view kept(expected);
  if (!kept.empty() && kept.back() != '\n') {
    // A last line without a line end gets one before the new line.
    if (rest.substr(0, kept.size()) != kept || rest.substr(kept.size(), 2) != "\r\n") std::abort();
    rest.remove_prefix(kept.size() + 2);
  } else {
    if (rest.substr(0, kept.size()) != kept) std::abort();
    rest.remove_prefix(kept.size());
  }
  if (rest.size() < 2 || rest.substr(rest.size() - 2) != "\r\n") std::abort();
  rest.remove_suffix(2);
  if (rest.size() > 254 || rest.substr(0, 13) != "NODELIST.A23 ") std::abort();
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 32) std::abort();
  }
  return 0;
}
