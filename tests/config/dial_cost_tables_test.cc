/*
 * Feeds short configuration texts to a ConfigRun and checks how the cost and dial sections become
 * the tables of the global config. A test that looks into a table asserts on read() first, because
 * that call fills it: -1 means the text was accepted, while kConfigError comes with a message on
 * the captured console. The two sections depend on each other. Costs can stand in a cost table or
 * on the dial lines themselves, and the sections read earlier decide which is allowed.
 */
#include "config/dial_cost_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_test_helpers.h"

namespace korvane {
namespace {

using test::ConfigRun;

TEST(DialCostTables, CostTableThenDialTable) {
  ConfigRun c;
  // The section end is accepted in either case, and a semicolon starts a comment, so "; local" is
  // not mistaken for a cost on a dial line.
  ASSERT_EQ(c.read("cost\n"
                   "  49-30  5 2 v32b,hst\n"
                   "  49     12\n"
                   "  --     1 1\n"
                   "  -\n"
                   "END\n"
                   "dial\n"
                   "  49-30  0/  ; local\n"
                   "  49     0\n"
                   "  1      /x/y\n"
                   "  -      00/\n"
                   "end\n"),
            -1)
      << c.console();
  const CostTable& cost = *c.config.global.costTable;
  ASSERT_EQ(cost.entries.size(), 4u);
  EXPECT_EQ(cost.entries[0].prefix, "49-30");
  EXPECT_EQ(cost.entries[0].cost, 5);
  EXPECT_EQ(cost.entries[0].fee, 2);
  EXPECT_EQ(cost.entries[0].flagsToRemove, std::optional<std::string>("V32B,HST"));
  EXPECT_EQ(cost.entries[1].cost, 12);
  EXPECT_EQ(cost.entries[1].fee, 12);  // fee = cost when not given
  EXPECT_FALSE(cost.entries[1].flagsToRemove);
  EXPECT_EQ(cost.entries[2].prefix, "--");  // only one dash is the empty prefix
  EXPECT_EQ(cost.entries[3].prefix, "");
  // An entry whose line gives no numbers holds -1 for both values.
  EXPECT_EQ(cost.entries[3].cost, -1);
  EXPECT_EQ(cost.entries[3].fee, -1);

  const DialTable& dial = *c.config.global.dialTable;
  EXPECT_FALSE(dial.carriesCosts);
  ASSERT_EQ(dial.entries.size(), 4u);
  struct Expected {
    const char* prefix;
    const char* replacement;
    const char* suffix;
  } expected[] = {{"49-30", "0", ""}, {"49", "0", ""}, {"1", "", "x/y"}, {"", "00", ""}};
  // The first slash splits the translation token into replacement and suffix. "/x/y" therefore
  // gives an empty replacement and the suffix "x/y", with the second slash kept.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dial.entries[i].prefix, expected[i].prefix) << i;
    EXPECT_EQ(dial.entries[i].replacement, expected[i].replacement) << i;
    EXPECT_EQ(dial.entries[i].suffix, expected[i].suffix) << i;
    EXPECT_FALSE(dial.entries[i].costPart) << i;
  }
}

TEST(DialCostTables, DialTableCarriesTheCostsWithoutACostTable) {
  ConfigRun c;
  // With no cost table before it, the tokens after the translation are read as cost, fee and
  // flags. LocalValues and LocalExchanges act as keywords here, so these seven lines yield only
  // three entries.
  ASSERT_EQ(c.read("dial\n"
                   "  49-30  /  3 1 XA\n"
                   "  49     0/ 12\n"
                   "  LocalValues 49-30- /9 2 0\n"
                   "  LocalExchanges 123 \"45 6\" 7\n"
                   "  LocalExchanges 89\n"
                   "  LocalValues\n"
                   "  -      00/\n"),  // open at the end of the file
            -1)
      << c.console();
  const DialTable& dial = *c.config.global.dialTable;
  EXPECT_TRUE(dial.carriesCosts);
  ASSERT_EQ(dial.entries.size(), 3u);
  ASSERT_TRUE(dial.entries[0].costPart);
  EXPECT_EQ(dial.entries[0].costPart->cost, 3);
  EXPECT_EQ(dial.entries[0].costPart->fee, 1);
  EXPECT_EQ(dial.entries[0].costPart->flagsToRemove, std::optional<std::string>("XA"));
  EXPECT_EQ(dial.entries[1].costPart->cost, 12);
  EXPECT_EQ(dial.entries[1].costPart->fee, 12);
  EXPECT_EQ(dial.entries[2].costPart->cost, -1);
  // The later bare LocalValues line neither clears these values nor adds an entry.
  ASSERT_TRUE(dial.localValues);
  EXPECT_EQ(dial.localValues->prefix, "49-30-");
  EXPECT_EQ(dial.localValues->replacement, "");
  EXPECT_EQ(dial.localValues->suffix, "9");
  EXPECT_EQ(dial.localValues->costPart->cost, 2);
  EXPECT_EQ(dial.localValues->costPart->fee, 0);
  // Exchanges accumulate over repeated lines in reading order, and quotes keep "45 6" together as
  // one item.
  EXPECT_EQ(dial.localExchanges, (std::vector<std::string>{"123", "45 6", "7", "89"}));
}

TEST(DialCostTables, ASecondDialTableReplacesTheFirstAndCarriesNoCosts) {
  ConfigRun c;
  ASSERT_EQ(c.read("dial\n 49 0/ 5\n - 00/ 9\nend\ndial\n 1 /\n - /\nend\n"), -1);
  const DialTable& dial = *c.config.global.dialTable;
  EXPECT_FALSE(dial.carriesCosts);
  ASSERT_EQ(dial.entries.size(), 2u);
  EXPECT_EQ(dial.entries[0].prefix, "1");
  ConfigRun d;
  // An earlier dial table is enough to forbid costs in the next one, even though it carried none
  // itself and the text has no cost section.
  EXPECT_EQ(d.read("dial\n - /\nend\ndial\n - / 5\nend\n"), kConfigError);
  EXPECT_EQ(d.console(),
            "Cannot define costs in the Dial table when a Cost table exists !\n"
            "Error in line 5: \" - / 5\"\n");
}

TEST(DialCostTables, TableErrors) {
  struct Case {
    const char* text;
    // Errors found on a line are followed by that line's number and text. Those about a table as a
    // whole, such as an empty one or a wrong last entry, have no line.
    const char* console;
  } cases[] = {
      {"dial\n- /\nend\ncost\n- 1\nend\n",
       "Error: The Cost table must precede the Dial table !\nError in line 4: \"cost\"\n"},
      {"cost\n- 1\nend\ncost\n- 1\nend\n",
       "Error: The Cost table must precede the Dial table !\nError in line 4: \"cost\"\n"},
      {"cost\nend\n", "Cost table MUST NOT be empty !\n"},
      {"cost\n49 5\n", "Last entry in Cost Table must have a single dash '-' as the first field !\n"},
      {"cost\n- 1\nend\ndial\n49 0/ 12\n- /\nend\n",
       "Cannot define costs in the Dial table when a Cost table exists !\n"
       "Error in line 5: \"49 0/ 12\"\n"},
      // After a cost table LocalValues is an ordinary entry, and its tokens are costs.
      {"cost\n- 1\nend\ndial\nLocalValues 49 0/ 2\n- /\nend\n",
       "Cannot define costs in the Dial table when a Cost table exists !\n"
       "Error in line 5: \"LocalValues 49 0/ 2\"\n"},
      {"dial\n  ; nothing\nend\n", "Dial table MUST NOT be empty !\n"},
      {"dial\n- /\n49 0/\n", "Last entry in Dial Table must have a single dash '-' as the first field !\n"},
  };
  for (const Case& k : cases) {
    ConfigRun c;
    EXPECT_EQ(c.read(k.text), kConfigError) << k.text;
    EXPECT_EQ(c.console(), k.console) << k.text;
  }
  // LocalValues after a cost table with a translation token only is a plain entry.
  ConfigRun c;
  // The slash token is taken as the translation for the prefix "LocalValues". With no further
  // token on the line, nothing counts as a cost and the table is accepted.
  ASSERT_EQ(c.read("cost\n- 1\nend\ndial\nLocalValues 0/\n- /\nend\n"), -1);
  EXPECT_EQ(c.config.global.dialTable->entries[0].prefix, "LocalValues");
  EXPECT_FALSE(c.config.global.dialTable->localValues);
}

}  // namespace
}  // namespace korvane
