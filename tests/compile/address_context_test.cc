/*
 * Drives the address state that turns nodelist lines into full addresses. Step tables feed a
 * line's keyword, number and system name to advanceAddress and compare the context after the call,
 * so a row builds on the state left by the rows before it. Further tests check the keyword and
 * level tables and send the same walk through the whole reader, where the addresses, flags and
 * counts show up in the records and the context.
 */
#include "compile/address_context.h"

#include <gtest/gtest.h>

#include <string>

#include "compile/compile_fixture.h"

namespace korvane {
namespace {

using test::CapturedRun;
using test::CompileSetup;
using test::crlf;

// The first three fields are the input line; the rest is the state expected after it. A row
// therefore can't be moved or dropped without changing what the later rows expect.
struct Step {
  const char* keyword;  // upper-cased
  const char* number;
  const char* systemName;
  // Expected return value of advanceAddress. It is false for rows that set a boss, which change
  // the address but yield no entry themselves.
  bool goesOn;
  FidoAddress address;
  int16_t region, hub;
  int previousLevel;
};

// One context is carried through all rows. The German switch is passed on unchanged, because it
// decides whether a HOST row is read by its number or by its system name.
void runSteps(AddressContext& context, const std::vector<Step>& steps, bool german) {
  for (const Step& step : steps) {
    std::string where = std::string(step.keyword) + "," + step.number;
    KeywordKind kind = classifyKeyword(step.keyword);
    // A boss address also passes through atoi: "2:241/5" becomes 2 and "not an address" becomes 0.
    // That is why the raw text is handed over next to the number.
    int16_t number = static_cast<int16_t>(std::atoi(step.number));
    EXPECT_EQ(advanceAddress(context, kind, number, step.number, step.systemName, german),
              step.goesOn)
        << where;
    EXPECT_EQ(context.address(), step.address) << where << " got " << formatAddress(context.address());
    EXPECT_EQ(context.region, step.region) << where;
    EXPECT_EQ(context.hub, step.hub) << where;
    EXPECT_EQ(context.previousLevel, step.previousLevel) << where;
  }
}

TEST(AddressContext, WalksZoneRegionHostHubNodePointBoss) {
  AddressContext context;
  resetAddressContext(context, {2, -1, -1, -1}, false);
  EXPECT_EQ(context.region, -1);
  EXPECT_EQ(context.hub, -1);
  // Plain and PVT rows change the node and keep region and hub, so 101 stays under region 24, hub
  // 100. BOSS clears both to 0, and plain numbers then count as points: 1 gives 2:241/5.1. HOST
  // 242 makes them nodes again, but the region stays 0.
  runSteps(context,
           {
               {"ZONE", "2", "", true, {2, 2, 0, 0}, 2, 0, kLevelZone},
               {"REGION", "24", "", true, {2, 24, 0, 0}, 24, 0, kLevelRegion},
               {"HOST", "241", "", true, {2, 241, 0, 0}, 24, 0, kLevelHost},
               {"HUB", "100", "", true, {2, 241, 100, 0}, 24, 100, kLevelHub},
               {"", "101", "", true, {2, 241, 101, 0}, 24, 100, kLevelHub},
               {"PVT", "102", "", true, {2, 241, 102, 0}, 24, 100, kLevelHub},
               {"POINT", "1", "", true, {2, 241, 102, 1}, 24, 100, kLevelHub},
               {"BOSS", "2:241/5", "", false, {2, 241, 5, 0}, 0, 0, kLevelBoss},
               {"", "1", "", true, {2, 241, 5, 1}, 0, 0, kLevelBoss},
               {"", "2", "", true, {2, 241, 5, 2}, 0, 0, kLevelBoss},
               // A coordinator line leaves the boss state.
               {"HOST", "242", "", true, {2, 242, 0, 0}, 0, 0, kLevelHost},
               {"", "7", "", true, {2, 242, 7, 0}, 0, 0, kLevelHost},
               {"NODE", "2:243/9.4", "", true, {2, 243, 9, 4}, 0, 0, kLevelNode},
               {"", "11", "", true, {2, 243, 11, 0}, 0, 0, kLevelNode},
               {"BOSS", "not an address", "", false, {0, 0, 0, 0}, 0, 0, kLevelBoss},
               {"BOSS", "241/5", "", false, {0, 0, 0, 0}, 0, 0, kLevelBoss},  // needs a zone
           },
           false);
}

// In German mode a HOST row sets the boss from its system name, and its own number is ignored:
// HOST 1 with "241/5" gives 2:241/5. The missing zone comes from the context. An unreadable name
// keeps zone 2 and clears net, node and point.
TEST(AddressContext, GermanPointListHostNamesTheBoss) {
  AddressContext context;
  resetAddressContext(context, kAnyAddress, true);
  EXPECT_EQ(context.zone, 2);  // a German point list without zone is in zone 2
  runSteps(context,
           {
               {"HOST", "1", "241/5", false, {2, 241, 5, 0}, -1, 0, kLevelBoss},
               {"", "1", "", true, {2, 241, 5, 1}, -1, 0, kLevelBoss},
               {"POINT", "3", "", true, {2, 241, 5, 3}, -1, 0, kLevelBoss},
               {"HOST", "2", "garbage", false, {2, 0, 0, 0}, -1, 0, kLevelBoss},
           },
           true);

  // A default address that fixes net and node also presets the coordinator fields: the region
  // takes the net, 241, and the hub takes the node, 5.
  resetAddressContext(context, {2, 241, 5, -1}, false);
  EXPECT_EQ(context.region, 241);
  EXPECT_EQ(context.hub, 5);
}

// Entries without a coordinator role share level 0, while DOWN and unknown words get -1. Matching
// needs the whole word in upper case, so "ZONES" and "Zone" are both unknown.
TEST(AddressContext, KeywordsAndLevels) {
  struct Case {
    const char* keyword;
    KeywordKind kind;
    int level;
  } cases[] = {
      {"ZONE", KeywordKind::Zone, 6},     {"REGION", KeywordKind::Region, 5},
      {"HOST", KeywordKind::Host, 4},     {"HUB", KeywordKind::Hub, 3},
      {"BOSS", KeywordKind::Boss, 2},     {"NODE", KeywordKind::Node, 1},
      {"POINT", KeywordKind::Point, 0},   {"PVT", KeywordKind::Pvt, 0},
      {"HOLD", KeywordKind::Hold, 0},     {"", KeywordKind::Plain, 0},
      {"DOWN", KeywordKind::Down, -1},    {"ZONES", KeywordKind::Unknown, -1},
      {"Zone", KeywordKind::Unknown, -1},  // the reader upper-cases first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyKeyword(c.keyword), c.kind) << c.keyword;
    EXPECT_EQ(levelOf(c.kind), c.level) << c.keyword;
  }
}

// The same walk through the reader: the records carry the addresses, the
// hub or point number and the node flag bits.
TEST(AddressContext, RecordsOfTheWalk) {
  CapturedRun run;
  CompileSetup setup;
  ListDef& list = setup.addList("ZONE2.LST",
                                crlf({"Zone,2,Zone_2,Europe,Ward_D,32-3-1,9600,CM",
                                      "Region,24,Region_24,Germany,R_C,49-1,9600,",
                                      "Host,241,Net_241,Essen,H_C,49-2,9600,",
                                      "Hub,100,Hub_100,Essen,Hub_C,49-3,9600,",
                                      ",101,Node_101,Essen,N_1,49-4,9600,",
                                      "Pvt,102,Node_102,Essen,N_2,-Unpublished-,9600,",
                                      "Point,1,Point_1,Essen,P_1,49-5,9600,",
                                      "Boss,2:241/5", ",1,Boss_Point,Essen,P_2,49-6,9600,"}),
                                {2, -1, -1, -1});
  ASSERT_TRUE(setup.compile(list));
  auto records = setup.records();
  // Nine lines give eight records, as the Boss line writes none. The nodes below the hub carry its
  // number, 100, and the points carry their own number in the same field.
  struct Expected {
    FidoAddress address;
    int16_t hubOrPoint;
    uint16_t flags;
  } expected[] = {
      {{2, 2, 0, 0}, 0, kV7FlagZone | kV7FlagCm},
      {{2, 24, 0, 0}, 0, kV7FlagRegion},
      {{2, 241, 0, 0}, 0, kV7FlagHost},
      {{2, 241, 100, 0}, 100, kV7FlagHub},
      {{2, 241, 101, 0}, 100, 0},
      {{2, 241, 102, 0}, 100, 0},
      {{2, 241, 102, 1}, 1, kV7FlagPoint},
      {{2, 241, 5, 1}, 1, kV7FlagPoint},
  };
  ASSERT_EQ(records.size(), std::size(expected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].address, expected[i].address) << i;
    EXPECT_EQ(records[i].hubOrPoint, expected[i].hubOrPoint) << i;
    EXPECT_EQ(records[i].flags, expected[i].flags) << i;
  }
  // The six nodes are the zone, region, host and hub entries plus 101 and 102. The two points are
  // 2:241/102.1 and 2:241/5.1.
  EXPECT_EQ(setup.context.zoneCoordinators, 1u);
  EXPECT_EQ(setup.context.regionalCoordinators, 1u);
  EXPECT_EQ(setup.context.networkCoordinators, 1u);
  EXPECT_EQ(setup.context.hubCoordinators, 1u);
  EXPECT_EQ(setup.context.nodes, 6u);
  EXPECT_EQ(setup.context.points, 2u);
  // Progress lines for the coordinators of net level and up and the boss.
  EXPECT_NE(run.console().find("2:241          \r2:241          \r"), std::string::npos);
}

}  // namespace
}  // namespace korvane
