/*
 * Fills the override lists, address filters and password entries of one definition or compile
 * list, one configuration line at a time, and separately replaces the global type table. The
 * keyword dispatcher parses a line through shared address helpers and appends the result to the
 * level it was handed. A PasswordFile line opens a second reader, whose entries land in the same
 * password list as Password lines of the configuration itself. Entries keep the order in which
 * they were read, and duplicates are not looked for here.
 */
#include "config/node_overrides.h"

#include <vector>

#include "common/address.h"
#include "common/decimal.h"
#include "common/path.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// Address and one token of text (Password, Phone, NodeFlags), both required.
template <typename Entry>
Entry readAddressAndText(const ConfigReader& reader, std::string_view& cursor,
                         std::string Entry::*field) {
  // The member pointer picks which string of the entry takes the token, so one body serves three
  // entry types that share only the address member.
  Entry entry;
  if (!parseWholeAddress(cursor, entry.address)) configLineError(reader);
  entry.*field = readToken(cursor);
  if ((entry.*field).empty()) configLineError(reader);
  return entry;
}

// The bit that a Flags character names by its hexadecimal bit number; 0
// for a bit the nodelist determines itself or for any other character.
uint16_t flagBit(char c) {
  // Folds lower case first, so 'a' and 'A' both name bit 10, 1 << 10 = 0x0400. Since every
  // accepted bit is nonzero, 0 is free to mean "refused".
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  switch (c) {
    case '5': return 0x0020;
    case '6': return 0x0040;
    case '7': return 0x0080;
    case '8': return 0x0100;
    case '9': return 0x0200;
    case 'A': return 0x0400;
    case 'B': return 0x0800;
    case 'D': return 0x2000;
    case 'E': return 0x4000;
    case 'F': return 0x8000;
    default: return 0;
  }
}

void readPasswordFileLine(ReadContext& context, OverrideLevel& level, std::string_view& cursor) {
  if (level.overrides.hasPasswordFile) {
    configMessage(context.reader, "Only one PasswordFile per Input/Output Nodelist allowed !\n");
    configLineError(context.reader);
  }
  std::string path;
  if (!readPathToken(context.reader, cursor, PathMode::File, "", path)) {
    configLineError(context.reader);
  }
  // Taken before the contents are read, so an edit made in between is not hidden behind a newer
  // time.
  level.passwordFileTime = static_cast<int32_t>(fileTime(path));
  if (Result read = readPasswordFile(path, level, &context.reader); !read.ok()) {
    stopReading(context.reader, read);
  }
  // Set only after the whole file was read; from then on a second PasswordFile line for this level
  // is an error.
  level.overrides.hasPasswordFile = true;
}

void restrictCoordinators(OverrideLevel& level) {
  // Only the plain level is raised; a value already chosen for the level stays.
  if (level.options.incCoord == kLevelPlain) level.options.incCoord = kLevelAboveZone;
}

}  // namespace

Result readPasswordFile(const std::string& path, OverrideLevel& level, const ConfigReader* from) {
  ConfigReader reader;
  // Lines here may hold a password without any keyword to mark them.
  reader.secrets = SecretLines::EveryLine;
  // Shares the check of the naming reader, so errors in this file count with those of the
  // configuration.
  reader.check = from ? from->check : nullptr;
  if (!openConfigReader(reader, path)) {
    return Result::failed(Failure::kPasswordFileCannotOpen, path, reader.loadError);
  }
  if (from) noteFileRead(*from, path);
  logOnly("Including Password File \"%s\" for \"%s\"\n", path.c_str(), level.name.c_str());
  std::string keyword;
  std::string_view cursor;
  Result read = readUntilStopped([&] {
    while (nextConfigLine(reader, keyword, cursor)) {
      // Without the keyword the whole line is address and password.
      std::string_view text =
          equalsIgnoreCase(keyword, "Password") ? cursor : std::string_view(reader.line);
      // Each line is handled on its own. An entry is appended only once both its parts are parsed,
      // and entries of earlier lines stay in the list when a later one fails.
      handleConfigLine([&] {
        level.overrides.passwords.push_back(
            readAddressAndText<PasswordOverride>(reader, text, &PasswordOverride::password));
      });
    }
  });
  if (!read.ok()) return read;
  logOnly("Include End\n");
  return {};
}

bool applyOverrideKeyword(ReadContext& context, OverrideLevel& level, std::string_view keyword,
                          std::string_view& cursor) {
  const ConfigReader& reader = context.reader;
  NodeOverrides& overrides = level.overrides;
  if (equalsIgnoreCase(keyword, "PasswordFile")) {
    readPasswordFileLine(context, level, cursor);
  } else if (equalsIgnoreCase(keyword, "IncAddr")) {
    parsePatternList(cursor, overrides.incAddr);
    restrictCoordinators(level);
  } else if (equalsIgnoreCase(keyword, "ExcAddr")) {
    parsePatternList(cursor, overrides.excAddr);
    restrictCoordinators(level);
  } else if (equalsIgnoreCase(keyword, "IncSysOp")) {
    parsePatternList(cursor, overrides.incSysOp);
  } else if (equalsIgnoreCase(keyword, "Password")) {
    overrides.passwords.push_back(
        readAddressAndText<PasswordOverride>(reader, cursor, &PasswordOverride::password));
  } else if (equalsIgnoreCase(keyword, "Phone")) {
    overrides.phones.push_back(
        readAddressAndText<PhoneOverride>(reader, cursor, &PhoneOverride::phone));
  } else if (equalsIgnoreCase(keyword, "NodeFlags")) {
    overrides.nodeFlags.push_back(
        readAddressAndText<NodeFlagsOverride>(reader, cursor, &NodeFlagsOverride::flags));
  } else if (equalsIgnoreCase(keyword, "Flags")) {
    FlagsOverride entry;
    if (!parseWholeAddress(cursor, entry.address)) configLineError(reader);
    // Characters are combined by OR, so "58" gives 0x0020 | 0x0100 = 0x0120, and a repeated
    // character changes nothing. An address with no characters after it is still stored.
    for (char c : cursor) {
      if (c == ' ') continue;
      uint16_t bit = flagBit(c);
      if (bit == 0) {
        configMessage(reader, "Invalid flag '%c'\n", c);
        configLineError(reader);
      }
      entry.bits |= bit;
    }
    // The loop reads the text without advancing the cursor, so it is consumed here by hand.
    cursor.remove_prefix(cursor.size());
    overrides.flags.push_back(entry);
  } else if (equalsIgnoreCase(keyword, "Cost")) {
    CostOverride entry;
    if (!parseWholeAddress(cursor, entry.address)) configLineError(reader);
    readCostAndFee(reader, cursor, entry.cost, entry.fee);
    overrides.costs.push_back(entry);
  } else {
    // The cursor is still untouched here, so the caller can offer the line to another handler.
    return false;
  }
  return true;
}

void readTypedefTable(ReadContext& context) {
  std::vector<TypeDef> table;
  std::string keyword;
  std::string_view cursor;
  // The end of the file closes the table just as "end" does.
  while (nextConfigLine(context.reader, keyword, cursor)) {
    if (equalsIgnoreCase(keyword, "end")) break;
    TypeDef entry;
    // Names are cut to nine characters and upper-cased: "abcdefghijk" is stored as "ABCDEFGHI".
    entry.name = toUpperAscii(keyword.substr(0, 9));
    entry.value = static_cast<uint8_t>(saturatedNumber(readToken(cursor)));
    table.push_back(std::move(entry));
  }
  // An empty table leaves the one read before.
  if (!table.empty()) context.config.global.typeTable = std::move(table);
}

}  // namespace korvane
