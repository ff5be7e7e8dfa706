// The entries a nodelist compiles into, with their address context, for
// tests of the parts that take one entry at a time (Version 7+, binkd
// node lines) without a whole compilation: the data lines in order, as the
// nodelist reader takes them (comments skipped, Down, unknown keywords and
// number 0 dropped, Boss lines only moving the address, 0x1A ending the
// list).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "compile/address_context.h"
#include "compile/nodelist_reader.h"

namespace korvane::test {

struct ListEntry {
  std::string line;  // without its line end
  FidoAddress address;
  int16_t region = 0;
  int16_t hub = 0;
  KeywordKind kind = KeywordKind::Plain;
  int level = kLevelPlain;

  // The fields, as views into line.
  NodelistEntry fields() const { return parseEntry(line); }
};

// The data lines of a list text (CR LF or LF line ends) that the reader
// compiles. zone: the zone of the NodeList line, -1 when it gives none.
inline std::vector<ListEntry> compiledEntries(std::string_view text, int16_t zone = -1) {
  std::vector<ListEntry> out;
  AddressContext context;
  resetAddressContext(context, AddressPattern{zone, -1, -1, -1}, false);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '\x1a') break;
    if (line.empty() || line.front() == ';') continue;
    const NodelistEntry entry = parseEntry(line);
    if (entry.number == 0 || entry.kind == KeywordKind::Down || entry.kind == KeywordKind::Unknown) {
      continue;
    }
    if (!advanceAddress(context, entry.kind, entry.number, entry.numberField, entry.systemName, false)) {
      continue;
    }
    ListEntry e;
    e.line.assign(line);
    e.address = context.address();
    e.region = context.region;
    e.hub = context.hub;
    e.kind = entry.kind;
    e.level = entry.level;
    out.push_back(std::move(e));
  }
  return out;
}

// The line NODEX.DTP is to keep for a list line, made here on its own: the
// keyword, system name, location and sysop name cut to 9, 33, 29 and 25
// bytes, an empty or missing field of the first seven a blank (the
// keyword excepted), the flags as they are.
inline std::string expectedDtpLine(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (int k = 0; k < 7; ++k) {
    const std::size_t comma = line.find(',', from);
    fields.push_back(from > line.size() ? std::string()
                                        : line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    from = comma == std::string::npos ? line.size() + 1 : comma + 1;
  }
  const std::size_t limits[] = {9, 0, 33, 29, 25, 0, 0};
  std::string out;
  for (int k = 0; k < 7; ++k) {
    std::string f = fields[k];
    if (limits[k] != 0 && f.size() > limits[k]) f.resize(limits[k]);
    if (k > 0 && f.empty()) f = " ";
    out += (k > 0 ? "," : "") + f;
  }
  if (from <= line.size()) out += "," + line.substr(from);
  return out;
}

// The flags of a list line: what follows its seventh comma.
inline std::string listFlags(const std::string& line) {
  std::size_t at = 0;
  for (int k = 0; k < 7; ++k) {
    at = line.find(',', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  return line.substr(at);
}

}  // namespace korvane::test
