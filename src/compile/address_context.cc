// The address context of a nodelist being read.
#include "compile/address_context.h"

namespace korvane {

// The comparison is exact, so a keyword in lower case gives Unknown. An empty keyword is an
// ordinary line, to which levelOf gives kLevelPlain and not -1.
KeywordKind classifyKeyword(std::string_view keyword) {
  if (keyword.empty()) return KeywordKind::Plain;
  if (keyword == "ZONE") return KeywordKind::Zone;
  if (keyword == "REGION") return KeywordKind::Region;
  if (keyword == "HOST") return KeywordKind::Host;
  if (keyword == "HUB") return KeywordKind::Hub;
  if (keyword == "BOSS") return KeywordKind::Boss;
  if (keyword == "NODE") return KeywordKind::Node;
  if (keyword == "POINT") return KeywordKind::Point;
  if (keyword == "PVT") return KeywordKind::Pvt;
  if (keyword == "HOLD") return KeywordKind::Hold;
  if (keyword == "DOWN") return KeywordKind::Down;
  return KeywordKind::Unknown;
}

void resetAddressContext(AddressContext& context, const AddressPattern& listAddress,
                         bool germanPointList) {
  context.zone = listAddress.zone;
  context.net = listAddress.net;
  context.node = listAddress.node;
  context.point = listAddress.point;
  if (germanPointList && context.zone == -1) context.zone = 2;
  // Both copy fields set just above: a list address with net 240 and no node starts with region
  // 240 and hub -1.
  context.region = context.net;
  context.hub = context.node;
}

bool advanceAddress(AddressContext& context, KeywordKind kind, int16_t number,
                    std::string_view numberField, std::string_view systemName,
                    bool germanPointList) {
  int level = levelOf(kind);
  // Lines of a lower level leave previousLevel alone, so the default case still sees the level of
  // an earlier line.
  if (level >= kLevelNode) context.previousLevel = level;
  switch (kind) {
    case KeywordKind::Zone:
      context.zone = number;
      context.region = number;
      [[fallthrough]];
    case KeywordKind::Region:
      if (kind == KeywordKind::Region) context.region = number;
      [[fallthrough]];
    case KeywordKind::Host:
      context.hub = 0;
      context.point = 0;
      if (!germanPointList) {
        context.net = number;
        context.node = 0;
        return true;
      }
      {
        // The host line of a German point list names the boss node whose
        // points follow.
        FidoAddress boss{context.zone, 0, 0, 0};
        // Zone and region lines of a German point list get here too; net and node come from the
        // system name, not from number.
        parseNetNode(systemName, boss);
        context.net = boss.net;
        context.node = boss.node;
        context.point = 0;
        // Replaces the level stored at the top, so that the plain lines that follow number points
        // of this boss and not nodes.
        context.previousLevel = kLevelBoss;
      }
      return false;
    case KeywordKind::Hub:
      // A hub is itself a node of the current net: number 100 sets both node and hub to 100.
      context.node = number;
      context.hub = number;
      context.point = 0;
      return true;
    case KeywordKind::Boss:
    case KeywordKind::Node: {
      // These lines carry a whole address of their own, so the region and hub of earlier lines no
      // longer apply.
      context.region = 0;
      context.hub = 0;
      FidoAddress address;
      std::string_view cursor = numberField;
      parseAddress(cursor, address);  // all four parts 0 when it fails
      context.zone = address.zone;
      context.net = address.net;
      context.node = address.node;
      context.point = address.point;
      return kind == KeywordKind::Node;
    }
    default:
      // After a boss line a plain 5 is point 5 of the current node; otherwise it is node 5 with
      // point 0. A Point keyword sets the point whatever came before. Down and unknown lines move
      // the address in the same way as plain ones.
      if (kind == KeywordKind::Point || context.previousLevel == kLevelBoss) {
        context.point = number;
      } else {
        context.node = number;
        context.point = 0;
      }
      return true;
  }
}

}  // namespace korvane
