// The running address of a nodelist being read: every data line's keyword
// and number move it on, and its region and hub travel with it for the
// address patterns.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/address.h"
#include "common/entry_level.h"

namespace korvane {

enum class KeywordKind { Zone, Region, Host, Hub, Boss, Node, Point, Pvt, Hold, Plain, Down, Unknown };

// keyword: already upper-cased.
KeywordKind classifyKeyword(std::string_view keyword);
// 0 for Point, Pvt, Hold and plain lines; -1 for Down and unknown keywords.
inline int levelOf(KeywordKind kind) {
  switch (kind) {
    case KeywordKind::Zone: return kLevelZone;
    case KeywordKind::Region: return kLevelRegion;
    case KeywordKind::Host: return kLevelHost;
    case KeywordKind::Hub: return kLevelHub;
    case KeywordKind::Boss: return kLevelBoss;
    case KeywordKind::Node: return kLevelNode;
    case KeywordKind::Down:
    case KeywordKind::Unknown: return -1;
    default: return kLevelPlain;
  }
}

struct AddressContext {
  int16_t zone = -1;
  int16_t net = -1;
  int16_t node = -1;
  int16_t point = -1;
  int16_t region = -1;
  int16_t hub = -1;
  int previousLevel = kLevelPlain;

  FidoAddress address() const { return {zone, net, node, point}; }
};

// The start of a list: the address of its NodeList line (parts not given
// are -1; a German point list without zone is in zone 2), region = net,
// hub = node. previousLevel is not touched.
void resetAddressContext(AddressContext& context, const AddressPattern& listAddress,
                         bool germanPointList);

// Moves the context on by one data line (its number not 0). numberField is
// the text of the number field (read as an address on Boss and Node lines),
// systemName the system name field (net/node of a German host line).
// Returns false when the line ends here: a Boss line, or a host line of a
// German point list; those lines are neither compiled nor exported.
bool advanceAddress(AddressContext& context, KeywordKind kind, int16_t number,
                    std::string_view numberField, std::string_view systemName,
                    bool germanPointList);

}  // namespace korvane
