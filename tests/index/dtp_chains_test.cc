/*
 * Feeds entries in compile order to the link computation and checks the sysop, phone and
 * same-level chains and the downlinks it gives back, matched to the entries by index. Links are
 * data offsets, so each test gives its entries offsets it can turn back into rows. The rules for
 * uplinks and keys are tested alone first, since the chains are built from them. The tests in the
 * middle compare or walk whole sets of links, from an empty list to a full nodelist. Two more
 * cover the fixed-size records with their sort orders and the walker that turns a sorted sequence
 * into links and runs.
 */
#include "index/dtp_chains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "support/list_entries.h"
#include "support/test_support.h"

namespace korvane {
namespace {

// An uplink is named by rule from the entry's own fields, without looking whether such an entry
// exists. Node 2:240/101 under hub 100 goes to 2:240/100, but node 100 under hub 100 goes to the
// host 2:240/0, as it would otherwise be its own uplink. A point goes to its node, whatever the
// hub.
TEST(DtpChains, UplinkAddresses) {
  struct Case {
    FidoAddress address;
    int level;
    int16_t region, hub;
    // Whether an uplink is expected at all; where this is false, the uplink below is left empty
    // and is not compared.
    bool any;
    FidoAddress uplink;
  };
  const Case cases[] = {
      {{2, 2, 0, 0}, kLevelZone, 2, 0, false, {}},
      {{2, 24, 0, 0}, kLevelRegion, 24, 0, true, {2, 2, 0, 0}},
      {{2, 240, 0, 0}, kLevelHost, 24, 0, true, {2, 24, 0, 0}},
      {{2, 2, 0, 0}, kLevelHost, 2, 0, false, {}},             // would be its own uplink
      {{2, 5001, 0, 0}, kLevelHost, 5001, 0, true, {2, 2, 0, 0}},  // no region line before it
      {{2, 240, 100, 0}, kLevelHub, 24, 100, true, {2, 240, 0, 0}},
      {{2, 240, 101, 0}, kLevelPlain, 24, 100, true, {2, 240, 100, 0}},
      {{2, 240, 100, 0}, kLevelPlain, 24, 100, true, {2, 240, 0, 0}},  // a node numbered as its hub
      {{2, 240, 5, 0}, kLevelPlain, 24, 0, true, {2, 240, 0, 0}},
      {{2, 24, 7, 0}, kLevelPlain, 24, 0, true, {2, 24, 0, 0}},  // the region's own net
      {{2, 240, 101, 3}, kLevelPlain, 24, 100, true, {2, 240, 101, 0}},
  };
  for (const Case& c : cases) {
    ChainEntry e;
    e.address = c.address;
    e.level = c.level;
    e.region = c.region;
    e.hub = c.hub;
    const std::optional<FidoAddress> up = uplinkAddress(e);
    ASSERT_EQ(up.has_value(), c.any) << formatAddress(c.address);
    if (up) {
      EXPECT_EQ(*up, c.uplink) << formatAddress(c.address);
    }
  }
}

// An empty key means that the entry joins no chain, so the cases that give "" matter as much as
// the others. A phone of nothing but zeros and dashes counts as unlisted, and one of 32 characters
// is dropped whole, not cut to 31.
TEST(DtpChains, Keys) {
  EXPECT_EQ(chainSysopKey("John_Q_Public"), "Public, John Q");
  EXPECT_EQ(chainSysopKey(""), "");
  EXPECT_EQ(chainPhoneKey("49-40-1234"), "49-40-1234");
  EXPECT_EQ(chainPhoneKey("-Unpublished-"), "");
  EXPECT_EQ(chainPhoneKey("000-0-0-0-0"), "");
  EXPECT_EQ(chainPhoneKey("00-00-000000"), "");
  EXPECT_EQ(chainPhoneKey(std::string(31, '1')), std::string(31, '1'));
  EXPECT_EQ(chainPhoneKey(std::string(32, '1')), "");
}

// A small net with every kind of link, compiled out of address order.
TEST(DtpChains, HandMadeNet) {
  struct Row {
    FidoAddress address;
    int level;
    int16_t region, hub;
    const char* sysop;
    const char* phone;
  };
  const Row rows[] = {
      /* 0 */ {{2, 2, 0, 0}, kLevelZone, 2, 0, "Torsten_Bamberg", "49-1"},
      /* 1 */ {{2, 2, 20, 0}, kLevelPlain, 2, 0, "Michiel_van_der_Vlist", "-Unpublished-"},
      /* 2 */ {{2, 24, 0, 0}, kLevelRegion, 24, 0, "Region_Op", "49-2"},
      /* 3 */ {{2, 24, 7, 0}, kLevelPlain, 24, 0, "", "000-0-0-0-0"},
      /* 4 */ {{2, 240, 0, 0}, kLevelHost, 24, 0, "TORSTEN_BAMBERG", "49-3"},
      /* 5 */ {{2, 240, 100, 0}, kLevelHub, 24, 100, "Hub_Op", "49-40-1234"},
      /* 6 */ {{2, 240, 101, 0}, kLevelPlain, 24, 100, "Node_Op", "-Unpublished-"},
      /* 7 */ {{2, 240, 101, 1}, kLevelPlain, 24, 100, "", ""},
      /* 8 */ {{2, 240, 5, 0}, kLevelPlain, 24, 0, "Other_Op", "49-40-1234"},
      /* 9 */ {{2, 999, 1, 0}, kLevelPlain, 999, 0, "torsten_bamberg", "49-4"},
      /* 10 */ {{2, 240, 101, 0}, kLevelPlain, 24, 100, "Node_Op", "-Unpublished-"},
  };
  // A deque, because push_back leaves the strings already in it where they are. A vector may move
  // them when it grows, and whatever an entry refers to in its key would then dangle.
  std::deque<std::string> keys;
  std::vector<ChainEntry> entries;
  // Row 0 gets offset 100 and row 9 gets 1000. Offsets and row numbers can't be mixed up this way,
  // and no row has offset 0.
  auto at = [](std::size_t i) { return static_cast<uint32_t>(100 * (i + 1)); };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    keys.push_back(chainSysopKey(r.sysop));
    entries.push_back({r.address, at(i), r.level, r.region, r.hub, keys.back(), chainPhoneKey(r.phone)});
  }
  const DtpChains chains = computeDtpChains(entries);
  const auto& l = chains.links;
  ASSERT_EQ(l.size(), entries.size());

  // The top: the zone, and the node whose net has no coordinator.
  EXPECT_EQ(chains.top.count, 2);
  // Row 9 is 2:999/1 without a hub, so its uplink would be 2:999/0. No row has that address, and
  // the entry is put at the top behind the zone instead of being lost.
  EXPECT_EQ(chains.top.first, at(0));
  EXPECT_EQ(l[0].nextSameLevel, at(9));
  EXPECT_EQ(l[9].nextSameLevel, kDtpNoLink);
  struct Down {
    std::size_t entry;
    uint16_t count;
    std::vector<std::size_t> chain;
  };
  const Down downs[] = {
      {0, 2, {1, 2}},   // the zone: its own net's node, the region
      {2, 2, {3, 4}},   // the region: its own node, the host
      {4, 2, {8, 5}},   // the host: a node, the hub (address order)
      {5, 2, {6, 10}},  // the hub: its node twice (one address compiled twice)
      {10, 1, {7}},     // the point hangs under the entry compiled last
      {6, 0, {}},
      {1, 0, {}},
  };
  // Follows the links as a reader would. For row 4 the first downlink is 900 (row 8), whose
  // same-level link is 600 (row 5), whose own link ends the chain.
  for (const Down& d : downs) {
    EXPECT_EQ(l[d.entry].downlinks, d.count) << d.entry;
    uint32_t link = l[d.entry].firstDownlink;
    for (std::size_t k : d.chain) {
      EXPECT_EQ(link, at(k)) << d.entry;
      link = l[k].nextSameLevel;
    }
    // Catches an entry too many at the end of the chain; for an empty chain it checks the first
    // downlink itself.
    EXPECT_EQ(link, kDtpNoLink) << d.entry;
  }
  // The flag follows from the address, not from the number of downlinks: row 7 is a point and has
  // it off, row 6 has no downlinks and still has it on.
  EXPECT_FALSE(l[7].nodeLinks);
  EXPECT_TRUE(l[6].nodeLinks);

  // One sysop in three spellings of case, in address order.
  EXPECT_EQ(l[0].nextSysop, at(4));
  EXPECT_EQ(l[4].nextSysop, at(9));
  EXPECT_EQ(l[9].nextSysop, kDtpNoLink);
  // The number is the place in the chain, counted from 0.
  EXPECT_EQ(l[0].sysopNumber, 0);
  EXPECT_EQ(l[4].sysopNumber, 1);
  EXPECT_EQ(l[9].sysopNumber, 2);
  // Rows 6 and 10 have the same address, so their data offsets, 700 and 1100, decide the order.
  EXPECT_EQ(l[6].nextSysop, at(10));
  EXPECT_EQ(l[10].sysopNumber, 1);
  EXPECT_EQ(l[3].nextSysop, kDtpNoLink);  // no sysop name
  EXPECT_EQ(l[7].nextSysop, kDtpNoLink);
  // Phones: one number twice; the unlisted ones in no chain.
  EXPECT_EQ(l[8].nextPhone, at(5));
  // Row 8 was compiled after row 5 but comes first, since 2:240/5 sorts before 2:240/100.
  EXPECT_EQ(l[8].phoneNumber, 0);
  EXPECT_EQ(l[5].phoneNumber, 1);
  EXPECT_EQ(l[5].nextPhone, kDtpNoLink);
  // Number 0 is also that of the first entry in a real chain, so the number alone doesn't tell
  // whether an entry is chained.
  for (std::size_t i : {1u, 3u, 6u, 10u}) {
    EXPECT_EQ(l[i].nextPhone, kDtpNoLink) << i;
    EXPECT_EQ(l[i].phoneNumber, 0) << i;
  }
  EXPECT_EQ(l[5].region, 24);
  EXPECT_EQ(l[5].hub, 100);
}

TEST(DtpChains, NumbersAndCountsStopAtTheirWidth) {
  std::vector<ChainEntry> entries;
  for (int i = 0; i < 70000; ++i) {
    ChainEntry e;
    // Nets 1 to 3 with nodes 1 to 30000 keep each number within int16_t and each address unique.
    // The addresses rise with i, so chain order is index order.
    e.address = {1, static_cast<int16_t>(1 + i / 30000), static_cast<int16_t>(1 + i % 30000), 0};
    e.dataOffset = static_cast<uint32_t>(i * 30);
    e.sysop = "Same, Sysop";
    entries.push_back(e);
  }
  const DtpChains chains = computeDtpChains(entries);
  EXPECT_EQ(chains.top.count, 0xFFFF);  // 70,000 top entries (no net has a coordinator)
  EXPECT_EQ(chains.links[0].sysopNumber, 0);
  // The number stays at 255 from here on instead of wrapping to 0, which would look like the start
  // of another chain. The links go on regardless, as the last check shows.
  EXPECT_EQ(chains.links[255].sysopNumber, 255);
  EXPECT_EQ(chains.links[69999].sysopNumber, 255);
  EXPECT_EQ(chains.links[69998].nextSysop, entries[69999].dataOffset);
}

TEST(DtpChains, EmptyList) {
  const DtpChains chains = computeDtpChains({});
  EXPECT_EQ(chains.top.count, 0);
  // The end mark and not 0, because 0 is a valid data offset: the first entry of the FidoNet test
  // below has it.
  EXPECT_EQ(chains.top.first, kDtpNoLink);
  EXPECT_TRUE(chains.links.empty());
}

TEST(DtpChains, RecordsKeepTheEntryAndSortAsTheChainsRun) {
  ChainEntry e;
  e.address = {2, 240, 101, 1};
  // Four different bytes, so that a swapped or lost byte shows; the DTP offset below is chosen the
  // same way.
  e.dataOffset = 0x01020304;
  e.level = kLevelPlain;
  e.region = 24;
  // A negative value shows that the sign survives the way through the record.
  e.hub = -1;
  const std::string sysop = "Public, John Q";
  e.sysop = sysop;
  e.phone = "49-40-1234";
  uint8_t record[kChainRecordSize];
  // Encoding works out the uplink's address from level, region and hub and stores it. The uplink's
  // data offset isn't known at this point and stays kDtpNoLink until setChainUplinkData writes it
  // into the finished bytes.
  encodeChainRecord(e, 0x0A0B0C0D, record);
  ChainRecord r;
  decodeChainRecord(record, r);
  EXPECT_EQ(r.entry.address, e.address);
  EXPECT_EQ(r.entry.dataOffset, e.dataOffset);
  EXPECT_EQ(r.dtpOffset, 0x0A0B0C0Du);
  EXPECT_EQ(r.entry.region, 24);
  EXPECT_EQ(r.entry.hub, -1);
  EXPECT_EQ(r.entry.sysop, sysop);
  EXPECT_EQ(r.entry.phone, "49-40-1234");
  ASSERT_TRUE(r.uplink.has_value());
  EXPECT_EQ(*r.uplink, (FidoAddress{2, 240, 101, 0}));
  EXPECT_EQ(r.uplinkData, kDtpNoLink);
  setChainUplinkData(record, 77);
  decodeChainRecord(record, r);
  EXPECT_EQ(r.uplinkData, 77u);

  // A zone has no uplink.
  ChainEntry zone;
  zone.address = {2, 2, 0, 0};
  zone.level = kLevelZone;
  // Both record and r still hold the point's uplink from above, so this also shows that encoding
  // and decoding clear an old one.
  encodeChainRecord(zone, 0, record);
  decodeChainRecord(record, r);
  EXPECT_FALSE(r.uplink.has_value());

  // The orders: the key first, then address order, then the data offset.
  auto recordOf = [](FidoAddress address, uint32_t data, std::string_view sysop) {
    ChainEntry x;
    x.address = address;
    x.dataOffset = data;
    x.sysop = sysop;
    std::vector<uint8_t> bytes(kChainRecordSize);
    encodeChainRecord(x, 0, bytes.data());
    return bytes;
  };
  const auto a = recordOf({1, 2, 3, 0}, 10, "abc");
  const auto b = recordOf({1, 2, 3, 0}, 20, "ABC");
  const auto c = recordOf({1, 2, 2, 0}, 30, "abd");
  const auto d = recordOf({65535 - 65536, 1, 1, 0}, 5, "abc");  // zone 65535 sorts last
  // The keys of a and b differ only in case and their addresses are equal, so offset 10 before 20
  // decides. Then "abc" goes before "abd" although c has the lower address, and zone 1 goes before
  // zone 65535 although d has the lower offset.
  EXPECT_LT(compareChainBySysop(a.data(), b.data()), 0);
  EXPECT_LT(compareChainBySysop(b.data(), c.data()), 0);
  EXPECT_LT(compareChainBySysop(a.data(), d.data()), 0);
  EXPECT_GT(compareChainByAddress(a.data(), c.data()), 0);
  EXPECT_LT(compareChainByAddress(a.data(), d.data()), 0);
  EXPECT_EQ(compareChainByAddress(a.data(), a.data()), 0);
}

// The third argument of add says whether the entry continues the run of the one before. A step
// names the entry after it, so it can be given out only once that entry, or the end, is known.
TEST(DtpChains, RunWalkerHoldsOneEntry) {
  std::vector<ChainRunWalker::Step> steps;
  std::vector<ChainRunWalker::Run> runs;
  ChainRunWalker walker([&](const ChainRunWalker::Step& s) { steps.push_back(s); },
                        [&](const ChainRunWalker::Run& r) { runs.push_back(r); });
  walker.add(1, 100, false);
  walker.add(2, 200, true);
  walker.add(3, 300, true);
  walker.add(4, 400, false);
  // Needed for the last entry and its run: until this call nothing tells that no further entry
  // will continue them.
  walker.finish();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].entry, 1u);
  EXPECT_EQ(steps[0].next, 200u);
  EXPECT_EQ(steps[1].next, 300u);
  EXPECT_EQ(steps[2].next, kDtpNoLink);
  EXPECT_EQ(steps[2].number, 2u);
  EXPECT_EQ(steps[3].number, 0u);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].firstEntry, 1u);
  EXPECT_EQ(runs[0].firstData, 100u);
  EXPECT_EQ(runs[0].count, 3u);
  EXPECT_EQ(runs[1].count, 1u);
}

// Over the 2014 FidoNet list: from the top, every entry once; every
// downlink's uplink is what the rules name.
TEST(DtpChains, TheFidoNetListIsOneTree) {
  NEEDS_REAL_FIXTURES();
  const std::vector<test::ListEntry> list =
      test::compiledEntries(test::readFile(test::fixturePath("fidonet/NODELIST.122")));
  std::deque<std::string> keys;
  std::vector<ChainEntry> entries;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const NodelistEntry f = list[i].fields();
    keys.push_back(chainSysopKey(f.sysopName));
    // Offsets of i * 64 let the walk below get the index back by dividing.
    entries.push_back({list[i].address, static_cast<uint32_t>(i * 64), list[i].level, list[i].region,
                       list[i].hub, keys.back(), chainPhoneKey(f.phone)});
  }
  const DtpChains chains = computeDtpChains(entries);
  std::vector<int> seen(entries.size(), 0);
  // The levels still to walk, each with its first offset and the count its owner claims; a stack
  // in place of recursion.
  std::vector<std::pair<uint32_t, uint16_t>> levels = {{chains.top.first, chains.top.count}};
  bool top = true;  // the first level walked
  while (!levels.empty()) {
    const auto [first, count] = levels.back();
    levels.pop_back();
    uint16_t n = 0;
    for (uint32_t at = first; at != kDtpNoLink;) {
      const std::size_t i = at / 64;
      ASSERT_LT(i, entries.size());
      // Stops at the second visit, which also keeps a chain that runs in a circle from looping
      // forever.
      ASSERT_EQ(seen[i]++, 0) << formatAddress(entries[i].address);
      ++n;
      const DtpLinks& l = chains.links[i];
      // Only records with node links have downlinks to follow.
      if (l.nodeLinks && l.downlinks > 0) levels.push_back({l.firstDownlink, l.downlinks});
      if (!top) {
        const std::optional<FidoAddress> up = uplinkAddress(entries[i]);
        EXPECT_TRUE(up.has_value()) << formatAddress(entries[i].address);
      }
      at = l.nextSameLevel;
    }
    EXPECT_EQ(n, count);
    top = false;
  }
  // With no entry seen twice, this proves that none was left out of the tree either.
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; }));
  // Zones 1 to 4, and nothing else, at the top of a whole nodelist.
  EXPECT_EQ(chains.top.count, 4);
  // Torsten Bamberg runs several systems of Region 24.
  std::size_t chained = 0;
  // Counts entries that have a successor, so a chain of n adds n - 1.
  for (const DtpLinks& l : chains.links) chained += l.nextSysop != kDtpNoLink;
  EXPECT_GT(chained, 100u);
}

}  // namespace
}  // namespace korvane
