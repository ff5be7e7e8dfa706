// FidoNet addresses: the text forms read from the configuration and the
// nodelists, the printed form, the sort order and the membership tests.
#include "common/address.h"

#include <cstdio>

#include "common/decimal.h"
#include "common/encoding.h"

namespace korvane {
namespace {

void skipBlanks(std::string_view& cursor) {
  while (!cursor.empty() && cursor.front() == ' ') cursor.remove_prefix(1);
}

// The blank-delimited item at the cursor (blanks before it skipped).
std::string_view itemAt(std::string_view cursor) {
  skipBlanks(cursor);
  std::size_t end = cursor.find(' ');
  return cursor.substr(0, end);
}

// Moves the cursor past the item and the blanks after it.
void consumeItem(std::string_view& cursor) {
  skipBlanks(cursor);
  std::size_t end = cursor.find(' ');
  cursor.remove_prefix(end == std::string_view::npos ? cursor.size() : end);
  skipBlanks(cursor);
}

// One optionally signed decimal number kept in 16 bits; false (text
// unmoved) when no digit follows.
bool readNumber(std::string_view& text, int16_t& out) {
  if (text.empty() || text.front() == ' ' || text.front() == '\t') return false;
  DecimalText number = scanDecimal(text);
  if (number.digits == 0) return false;
  out = addressPart(number);
  text.remove_prefix(number.end);
  return true;
}

// Reads numbers into the fields in turn, each after its separator (the first
// separator may be absent); stops at the first mismatch like a scanf format
// such as "%hd:%hd/%hd.%hd". Returns how many numbers were read; text is
// left right after the last of them.
int scanNumbersAt(std::string_view& text, const char* separators, int16_t* const* fields,
                  int count) {
  int read = 0;
  for (int i = 0; i < count; ++i) {
    std::string_view before = text;
    char separator = separators[i];
    if (separator != '\0') {
      if (text.empty() || text.front() != separator) break;
      text.remove_prefix(1);
    }
    if (!readNumber(text, *fields[i])) {
      text = before;
      break;
    }
    ++read;
  }
  return read;
}

int scanNumbers(std::string_view text, const char* separators, int16_t* const* fields, int count) {
  return scanNumbersAt(text, separators, fields, count);
}

}  // namespace

bool parseAddress(std::string_view& cursor, FidoAddress& out) {
  std::string_view item = itemAt(cursor);
  FidoAddress a;
  int16_t* fields[] = {&a.zone, &a.net, &a.node, &a.point};
  if (scanNumbers(item, "\0:/.", fields, 4) < 3) {
    out = FidoAddress{};
    return false;
  }
  out = a;
  consumeItem(cursor);
  return true;
}

bool parseWholeAddress(std::string_view& cursor, FidoAddress& out) {
  std::string_view item = itemAt(cursor);
  FidoAddress a;
  int16_t* fields[] = {&a.zone, &a.net, &a.node, &a.point};
  std::string_view rest = item;
  if (scanNumbersAt(rest, "\0:/.", fields, 4) < 3 || !rest.empty()) {
    out = FidoAddress{};
    return false;
  }
  out = a;
  consumeItem(cursor);
  return true;
}

bool parseWholeMessageAddress(std::string_view token, FidoAddress& out) {
  FidoAddress a;
  std::string_view rest = token;
  int16_t* withZone[] = {&a.zone, &a.net, &a.node, &a.point};
  int16_t* withoutZone[] = {&a.net, &a.node, &a.point};
  bool zone = token.find(':') != std::string_view::npos;
  int read = zone ? scanNumbersAt(rest, "\0:/.", withZone, 4)
                  : scanNumbersAt(rest, "\0/.", withoutZone, 3);
  if (read < (zone ? 3 : 2) || !rest.empty()) return false;
  out = a;
  return true;
}

void parseNetNode(std::string_view text, FidoAddress& out) {
  skipBlanks(text);
  int16_t net = 0, node = 0;
  int16_t* fields[] = {&net, &node};
  if (scanNumbers(text, "\0/", fields, 2) == 2) {
    out.net = net;
    out.node = node;
  } else {
    out.net = 0;
    out.node = 0;
  }
  out.point = 0;
}

bool parsePattern(std::string_view& cursor, AddressPattern& out) {
  std::string_view item = itemAt(cursor);
  AddressPattern p = kAnyAddress;
  int16_t* fields[] = {&p.zone, &p.net, &p.node, &p.point};
  int read = scanNumbers(item, "\0:/.", fields, 4);
  if (read == 0) {
    out = kAnyAddress;
    return false;
  }
  // A number read before a failing separator stays; the parts after it are "any".
  if (read < 4) p.point = -1;
  if (read < 3) p.node = -1;
  if (read < 2) p.net = -1;
  out = p;
  consumeItem(cursor);
  return true;
}

void parsePatternList(std::string_view& cursor, std::vector<AddressPattern>& list) {
  AddressPattern p;
  while (parsePattern(cursor, p)) list.push_back(p);
}

void parseAddressList(std::string_view& cursor, std::vector<FidoAddress>& list) {
  FidoAddress previous;
  while (true) {
    std::string_view item = itemAt(cursor);
    if (item.empty()) return;
    FidoAddress a;
    bool found = false;
    {
      int16_t* fields[] = {&a.zone, &a.net, &a.node, &a.point};
      found = scanNumbers(item, "\0:/.", fields, 4) >= 3;
    }
    if (!found) {
      a = FidoAddress{previous.zone, 0, 0, 0};
      int16_t* fields[] = {&a.net, &a.node, &a.point};
      found = scanNumbers(item, "\0/.", fields, 3) >= 2;
    }
    if (!found) {
      a.net = previous.net;
      int16_t* fields[] = {&a.node, &a.point};
      found = scanNumbers(item, "\0.", fields, 2) >= 1;
    }
    if (!found) {
      a.node = previous.node;
      int16_t* fields[] = {&a.point};
      found = scanNumbers(item, ".", fields, 1) == 1;
    }
    if (!found) return;
    list.push_back(a);
    previous = a;
    consumeItem(cursor);
  }
}

std::string formatAddress(const FidoAddress& address) {
  char text[32];
  std::snprintf(text, sizeof text, "%hd:%hd/%hd.%hd", address.zone, address.net, address.node,
                address.point);
  return text;
}

int compareAddresses(const FidoAddress& a, const FidoAddress& b) {
  const int16_t left[] = {a.zone, a.net, a.node, a.point};
  const int16_t right[] = {b.zone, b.net, b.node, b.point};
  for (int i = 0; i < 4; ++i) {
    int l = static_cast<uint16_t>(left[i]);
    int r = static_cast<uint16_t>(right[i]);
    if (l != r) return l - r;
  }
  return 0;
}

bool inAddressList(const FidoAddress& address, const std::vector<FidoAddress>& list) {
  for (const FidoAddress& entry : list) {
    if (compareAddresses(address, entry) == 0) return true;
  }
  return false;
}

bool matchesPatternList(const FidoAddress& address, int16_t alternateNet, int16_t alternateNode,
                        const std::vector<AddressPattern>& list) {
  for (const AddressPattern& p : list) {
    if (p.zone != address.zone) continue;
    if (p.net == -1) return true;
    if (p.net == alternateNet && p.node == -1) return true;  // a whole region
    if (p.net != address.net) continue;
    if (p.node == -1) return true;
    if (p.node == alternateNode && p.point == -1) return true;  // a hub's segment
    if (p.node == address.node && (p.point == -1 || p.point == address.point)) return true;
  }
  return false;
}

// Layout: zone, net, node, point, each a little-endian 16-bit word.
void putAddress(uint8_t* p, const FidoAddress& address) {
  putS16(p, address.zone);
  putS16(p + 2, address.net);
  putS16(p + 4, address.node);
  putS16(p + 6, address.point);
}

FidoAddress getAddress(const uint8_t* p) {
  return FidoAddress{getS16(p), getS16(p + 2), getS16(p + 4), getS16(p + 6)};
}

}  // namespace korvane
