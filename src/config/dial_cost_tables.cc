/*
 * Reads the two tables line by line, taking the keyword of a line as the prefix and the rest as
 * its values. Both readers pull lines from the shared reader themselves, so the caller goes on
 * after the "end" line. They are tied by context.noTableYet: a cost table is refused once it is
 * cleared, and a dial table that finds it still set carries the costs itself. Each table is built
 * locally and stored only when it has entries and its last one is "-".
 */
#include "config/dial_cost_tables.h"

#include <string>

#include "common/decimal.h"
#include "common/path.h"
#include "run/errorlevels.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane {
namespace {

// "-" (exactly one dash) is the empty prefix that ends every table.
std::string prefixOf(const std::string& keyword) { return keyword == "-" ? std::string() : keyword; }

// The translation token replacement/suffix, split at its first "/".
void readTranslation(std::string_view& cursor, DialEntry& entry) {
  // Only the first slash splits: "0/1/2" gives replacement "0" and suffix "1/2". Without a slash
  // the whole token is the replacement.
  std::string token = readToken(cursor);
  std::size_t slash = token.find('/');
  entry.replacement = token.substr(0, slash);
  entry.suffix = slash == std::string::npos ? std::string() : token.substr(slash + 1);
}

}  // namespace

CostEntry readCostPart(std::string_view& cursor) {
  CostEntry entry;
  std::string cost = readToken(cursor);
  if (cost.empty()) return entry;
  entry.cost = static_cast<int16_t>(saturatedNumber(cost));
  std::string fee = readToken(cursor);
  // "10" gives cost 10 and fee 10, "10 5" gives fee 5. Flags are the third token, so they can be
  // given only after a fee.
  entry.fee = fee.empty() ? entry.cost : static_cast<int16_t>(saturatedNumber(fee));
  std::string flags = readToken(cursor);
  if (!flags.empty()) entry.flagsToRemove = toUpperAscii(flags);
  return entry;
}

void readCostTable(ReadContext& context) {
  ConfigReader& reader = context.reader;
  if (!context.noTableYet) {
    configMessage(reader, "Error: The Cost table must precede the Dial table !\n");
    configLineError(reader);
  }
  CostTable table;
  std::string keyword;
  std::string_view cursor;
  while (nextConfigLine(reader, keyword, cursor)) {
    if (equalsIgnoreCase(keyword, "end")) break;
    CostEntry entry = readCostPart(cursor);
    entry.prefix = prefixOf(keyword);
    table.entries.push_back(std::move(entry));
  }
  // This test has to come first, as back() on an empty vector is undefined.
  if (table.entries.empty()) {
    stopReading(reader, Result::failed(Failure::kCostTableEmpty));
  }
  if (!table.entries.back().prefix.empty()) {
    stopReading(reader, Result::failed(Failure::kCostTableWithoutDash));
  }
  context.config.global.costTable = std::move(table);
  context.noTableYet = false;
}

void readDialTable(ReadContext& context) {
  ConfigReader& reader = context.reader;
  DialTable table;
  table.carriesCosts = context.noTableYet;
  std::string keyword;
  std::string_view cursor;
  while (nextConfigLine(reader, keyword, cursor)) {
    if (equalsIgnoreCase(keyword, "end")) break;
    if (table.carriesCosts && equalsIgnoreCase(keyword, "LocalValues")) {
      std::string match = readToken(cursor);
      // Without a match text the line is passed over and earlier local values stay; a later
      // complete line replaces them.
      if (match.empty()) continue;
      DialEntry local;
      local.prefix = match;
      readTranslation(cursor, local);
      local.costPart = readCostPart(cursor);
      table.localValues = std::move(local);
      continue;
    }
    if (table.carriesCosts && equalsIgnoreCase(keyword, "LocalExchanges")) {
      for (std::string exchange = readQuotedToken(cursor); !exchange.empty();
           exchange = readQuotedToken(cursor)) {
        table.localExchanges.push_back(exchange);
      }
      continue;
    }
    // Each entry line is handled on its own, so a check that finds an error in one skips that line
    // and goes on inside the table. The entry is added last, so a refused line leaves none behind.
    handleConfigLine([&] {
      DialEntry entry;
      entry.prefix = prefixOf(keyword);
      readTranslation(cursor, entry);
      if (table.carriesCosts) {
        entry.costPart = readCostPart(cursor);
      } else if (!cursor.empty()) {
        configMessage(reader, "Cannot define costs in the Dial table when a Cost table exists !\n");
        configLineError(reader);
      }
      table.entries.push_back(std::move(entry));
    });
  }
  if (table.entries.empty()) {
    stopReading(reader, Result::failed(Failure::kDialTableEmpty));
  }
  if (!table.entries.back().prefix.empty()) {
    stopReading(reader, Result::failed(Failure::kDialTableWithoutDash));
  }
  context.config.global.dialTable = std::move(table);
  context.noTableYet = false;
}

}  // namespace korvane
