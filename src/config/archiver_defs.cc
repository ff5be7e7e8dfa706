// The archiver definitions file:
//
//   Archiver <name>          starts a definition
//     Extension <ext>        extension of its archives, without the dot
//     Ident <offset>,<hex>   signature bytes at the offset (from the end when negative)
//     Add <command>          adds a file to an archive
//     Extract <command>      extracts files from an archive
//     View ...               accepted and ignored
//   End
//
// Lines beginning with the word OS2 are skipped; the word DOS at the start
// of a line is stepped over. The latest definition is searched first.
#include "config/archiver_defs.h"

#include <memory>

#include "common/decimal.h"
#include "common/path.h"
#include "config/config_reader.h"
#include "run/output.h"

namespace korvane {
namespace {

constexpr std::size_t kMaxSignature = 64;

const std::vector<std::string_view>& keywords() {
  static const std::vector<std::string_view> words = {"Archiver", "Extension", "Ident", "Add",
                                                      "Extract",  "View",      "End",   "OS2",
                                                      "DOS"};
  return words;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// offset,hexbytes; a word without a comma, with an odd number of digits or
// with a character that is no hexadecimal digit leaves the definition as it
// is. Signatures longer than 64 bytes are cut to their first 64.
void readIdent(std::string_view word, ArchiverDef& def) {
  std::size_t comma = word.find(',');
  if (comma == std::string_view::npos) return;
  std::string_view hex = word.substr(comma + 1);
  if (hex.size() % 2 != 0) return;
  std::vector<uint8_t> signature;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return;
    if (signature.size() < kMaxSignature) signature.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  def.identOffset = saturatedNumber(word.substr(0, comma));
  def.signature = std::move(signature);
}

}  // namespace

Result loadArchivers(const std::string& path, ArchiverList& list, const ConfigReader* from) {
  ConfigReader reader;
  reader.check = from ? from->check : nullptr;
  list.clear();
  if (!openConfigReader(reader, path)) {
    return Result::failed(Failure::kArchiverDefsCannotOpen, path, reader.loadError);
  }
  if (from) noteFileRead(*from, path);
  logOnly("Including Compress Definition \"%s\"\n", path.c_str());
  std::shared_ptr<ArchiverDef> current;  // the open definition
  std::string keyword;
  std::string_view cursor;
  while (nextConfigLine(reader, keyword, cursor)) {
    if (equalsIgnoreCase(keyword, "OS2")) continue;
    if (equalsIgnoreCase(keyword, "DOS")) {
      keyword = readToken(cursor);
      if (keyword.empty()) continue;
    }
    if (!current) {
      if (equalsIgnoreCase(keyword, "Archiver")) {
        std::string name = readToken(cursor);
        if (name.empty()) continue;
        current = std::make_shared<ArchiverDef>();
        current->name = name;
        list.insert(list.begin(), current);
      } else {
        reportUnknownLine(reader, keywords());
      }
      continue;
    }
    if (equalsIgnoreCase(keyword, "End")) {
      current.reset();
    } else if (equalsIgnoreCase(keyword, "View")) {
      // not used
    } else if (equalsIgnoreCase(keyword, "Extension")) {
      std::string extension = readToken(cursor);
      if (!extension.empty()) current->extension = extension;
    } else if (equalsIgnoreCase(keyword, "Ident")) {
      // The whole word, not cut like other tokens: a long signature is cut
      // by its bytes, never in the middle of its digits.
      std::string rest = readRestOfLine(cursor);
      readIdent(std::string_view(rest).substr(0, rest.find(' ')), *current);
    } else if (equalsIgnoreCase(keyword, "Add") || equalsIgnoreCase(keyword, "Extract")) {
      std::string command = readRestOfLine(cursor);
      if (command.empty()) continue;
      (equalsIgnoreCase(keyword, "Add") ? current->addCommand : current->extractCommand) = command;
      if (equalsIgnoreCase(keyword, "Extract")) noteCommand(reader, command, current->name);
    } else {
      reportUnknownLine(reader, keywords());
    }
  }
  logOnly("Include End\n");
  return {};
}

const ArchiverDef* findArchiverByName(const ArchiverList& list, std::string_view name) {
  for (const auto& def : list) {
    if (!equalsIgnoreCase(def->name, name)) continue;
    // Only the latest definition of a name counts.
    return def->addCommand && def->extension ? def.get() : nullptr;
  }
  return nullptr;
}

const ArchiverDef* findArchiverByExtension(const ArchiverList& list, std::string_view extension) {
  for (const auto& def : list) {
    if (def->extension && equalsIgnoreCase(*def->extension, extension)) return def.get();
  }
  return nullptr;
}

}  // namespace korvane
