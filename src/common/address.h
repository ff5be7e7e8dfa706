// FidoNet addresses zone:net/node.point and the patterns that select them.
// All text parsers work on a cursor into a configuration line: they skip
// leading blanks, read one blank-delimited item and, on success, move the
// cursor past the item and the blanks after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct FidoAddress {
  int16_t zone = 0;
  int16_t net = 0;
  int16_t node = 0;
  int16_t point = 0;

  bool operator==(const FidoAddress&) const = default;
};

// An address in which -1 in net, node or point means "any".
using AddressPattern = FidoAddress;

inline constexpr AddressPattern kAnyAddress{-1, -1, -1, -1};

constexpr std::size_t kPackedAddressSize = 8;

// zone:net/node[.point]; fails (all parts 0, cursor unmoved) without zone, net and node.
bool parseAddress(std::string_view& cursor, FidoAddress& out);
// The same, but the whole item must be the address: "2:5020/1042,7" is none.
bool parseWholeAddress(std::string_view& cursor, FidoAddress& out);
// [zone:]net/node[.point] and nothing else; false (out untouched) otherwise.
bool parseWholeMessageAddress(std::string_view token, FidoAddress& out);
// net/node as a whole string; both 0 when not both were read; point 0; zone untouched.
void parseNetNode(std::string_view text, FidoAddress& out);
// zone[:net[/node[.point]]]; parts not given are -1; fails (all -1) without a zone.
bool parsePattern(std::string_view& cursor, AddressPattern& out);
// Appends patterns until an item is not a pattern; that item stays in the cursor.
void parsePatternList(std::string_view& cursor, std::vector<AddressPattern>& list);
// Addresses in shorthand (9:610/204 205 .1 100/7); stops at the first item that is not one.
void parseAddressList(std::string_view& cursor, std::vector<FidoAddress>& list);

// "%hd:%hd/%hd.%hd", always four parts.
std::string formatAddress(const FidoAddress& address);
// Zone, net, node, point compared as unsigned 16-bit numbers.
int compareAddresses(const FidoAddress& a, const FidoAddress& b);
bool inAddressList(const FidoAddress& address, const std::vector<FidoAddress>& list);
bool matchesPatternList(const FidoAddress& address, int16_t alternateNet, int16_t alternateNode,
                        const std::vector<AddressPattern>& list);

// The 8-byte little-endian form used in every file.
void putAddress(uint8_t* p, const FidoAddress& address);
FidoAddress getAddress(const uint8_t* p);

}  // namespace korvane
