#include "compile/override_tables.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(OverrideTables, ListLevelHidesCompileLevelPerKind) {
  NodeOverrides top;
  top.passwords = {{{2, 241, 5, 0}, "TOP"}, {{2, 241, 6, 0}, "SIX"}};
  top.phones = {{{2, 241, 5, 0}, "49-1"}};
  NodeOverrides own;
  own.passwords = {{{2, 241, 5, 0}, "OWN"}};
  auto topTables = buildOverrideTables(top);
  auto ownTables = buildOverrideTables(own);

  const FidoAddress node{2, 241, 5, 0};
  EXPECT_EQ(findOverride<OverrideKind::Password>(node, ownTables.get(), topTables.get())->password,
            "OWN");
  // Another list of the compilation has no list-level entry.
  EXPECT_EQ(findOverride<OverrideKind::Password>(node, nullptr, topTables.get())->password, "TOP");
  // Only the kind is hidden: the phone still comes from the compile level.
  EXPECT_EQ(findOverride<OverrideKind::Phone>(node, ownTables.get(), topTables.get())->phone,
            "49-1");
  EXPECT_EQ(findOverride<OverrideKind::Password>({2, 241, 6, 0}, ownTables.get(), topTables.get())
                ->password,
            "SIX");
  // All four parts must be equal.
  EXPECT_EQ(findOverride<OverrideKind::Password>({2, 241, 5, 1}, ownTables.get(), topTables.get()),
            nullptr);
  EXPECT_EQ(findOverride<OverrideKind::Cost>(node, ownTables.get(), topTables.get()), nullptr);
  EXPECT_TRUE(ownTables->phones.empty());
  // Whether an address has any override at all, at either level.
  EXPECT_TRUE(hasAnyOverride(node, ownTables.get(), nullptr));
  EXPECT_TRUE(hasAnyOverride({2, 241, 6, 0}, ownTables.get(), topTables.get()));
  EXPECT_FALSE(hasAnyOverride({2, 241, 6, 0}, ownTables.get(), nullptr));
  EXPECT_FALSE(hasAnyOverride({2, 241, 5, 1}, ownTables.get(), topTables.get()));
  EXPECT_FALSE(hasAnyOverride(node, nullptr, nullptr));

  freeOverrideTables(ownTables);
  EXPECT_EQ(ownTables, nullptr);
  EXPECT_EQ(top.passwords.size(), 2u);  // the configuration is not touched
}

TEST(OverrideTables, SortedUnsignedAndFirstOfDuplicatesWins) {
  NodeOverrides overrides;
  // Configuration order, deliberately unsorted; -1 sorts after every value.
  const FidoAddress addresses[] = {{2, 241, -1, 0}, {2, 241, 5, 0},  {1, 100, 1, 0},
                                   {2, 241, 300, 0}, {-1, 0, 0, 0},  {2, 241, 5, 0},
                                   {2, 2, 0, 0},     {2, 241, 5, 2}, {2, 241, 4, 0}};
  int16_t value = 0;
  for (const FidoAddress& address : addresses) {
    overrides.flags.push_back({address, static_cast<uint16_t>(value)});
    overrides.costs.push_back({address, value, value});
    ++value;
  }
  auto tables = buildOverrideTables(overrides);
  ASSERT_EQ(tables->flags.size(), std::size(addresses));
  for (std::size_t i = 1; i < tables->flags.size(); ++i) {
    EXPECT_LE(compareAddresses(tables->flags[i - 1]->address, tables->flags[i]->address), 0) << i;
  }
  for (const FidoAddress& address : addresses) {
    const FlagsOverride* found = findOverride<OverrideKind::Flags>(address, tables.get(), nullptr);
    ASSERT_NE(found, nullptr) << formatAddress(address);
    EXPECT_TRUE(hasAnyOverride(address, tables.get(), nullptr)) << formatAddress(address);
    EXPECT_EQ(found->address, address);
  }
  // Two entries for 2:241/5: the first in configuration order.
  EXPECT_EQ(findOverride<OverrideKind::Flags>({2, 241, 5, 0}, tables.get(), nullptr),
            &overrides.flags[1]);
  EXPECT_EQ(findOverride<OverrideKind::Cost>({2, 241, 5, 0}, nullptr, tables.get()),
            &overrides.costs[1]);
  EXPECT_EQ(findOverride<OverrideKind::Flags>({2, 241, 7, 0}, tables.get(), nullptr), nullptr);
}

}  // namespace
}  // namespace korvane
