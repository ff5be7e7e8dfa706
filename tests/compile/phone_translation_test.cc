/*
 * Checks how a phone number becomes a dial string with a cost and a fee, and how a cost entry
 * takes flags off a node's flag list. matchDialPrefix decides whether a table entry fits and what
 * is left to dial; removeFlags, hasFlag and hasCmFlag work on whole names in a comma-separated
 * list. The translatePhone tests fill a GlobalConfig with small tables and go through translate,
 * which starts each call with a fresh result and its own copy of the flags.
 */
#include "compile/phone_translation.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// Dashes never decide a match, but those inside the rest are kept: "4-930-123" with "49-30"
// matches on 4, 9, 3, 0, drops the dash that follows and leaves "123", while "49-30-12-345" leaves
// "12-345".
TEST(MatchDialPrefix, DashesIgnoredOnBothSides) {
  struct Case {
    const char* phone;
    const char* prefix;
    const char* rest;  // nullptr: no match
  } cases[] = {
      {"49-211-123-456", "49-211", "123-456"},
      {"49-30-123", "49-30", "123"},
      {"4-930-123", "49-30", "123"},
      {"49-30-12-345", "49-30", "12-345"},
      {"-49-2", "", "49-2"},  // leading dashes skipped
      {"49-2-1", "492", "1"},
      {"49-2", "493", nullptr},
      {"1", "1", ""},
      {"1", "12", nullptr},  // the phone ends first
      {"1-800-555-121", "1-800", "555-121"},
      {"", "", ""},
      {"", "1", nullptr},
      {"12", "1--", "2"},
  };
  for (const Case& c : cases) {
    auto rest = matchDialPrefix(c.phone, c.prefix);
    if (!c.rest) {
      EXPECT_FALSE(rest) << c.phone << " / " << c.prefix;
    } else {
      // Stops the test here on a missing match, since the next line reads the optional.
      ASSERT_TRUE(rest) << c.phone << " / " << c.prefix;
      EXPECT_EQ(*rest, c.rest) << c.phone << " / " << c.prefix;
    }
  }
}

// A removed flag takes the comma after it along, not the one before it. "CM,XA,V34" without
// "V34,CM" first becomes "CM,XA," and then "XA,".
TEST(FlagList, RemoveAndFindWholeFlags) {
  struct Case {
    const char* flags;
    const char* remove;
    const char* result;
  } cases[] = {
      {"CM,XA", "XA", "CM,"},  // the ',' before a last flag stays
      {"CM,XA", "CM", "XA"},
      {"XA,CM,V34", "CM", "XA,V34"},
      {"CM", "CM", ""},
      {"XCM,CM", "CM", "XCM,"},  // only whole flags
      {"CMX,V34", "CM", "CMX,V34"},
      {"CM,XA,V34", "V34,CM", "XA,"},
      {"CM,CM", "CM", "CM"},  // the first one only
      {"CM,XA", "ZZ", "CM,XA"},
      {"CM,XA", "", "CM,XA"},
  };
  for (const Case& c : cases) {
    // removeFlags edits its argument in place, so each case works on a copy.
    std::string flags = c.flags;
    removeFlags(flags, c.remove);
    EXPECT_EQ(flags, c.result) << c.flags << " - " << c.remove;
  }

  EXPECT_TRUE(hasFlag("CM", "CM"));
  EXPECT_TRUE(hasFlag("XA,CM", "CM"));
  EXPECT_TRUE(hasFlag("XA,CM,V34", "CM"));
  EXPECT_FALSE(hasFlag("XA,CMX", "CM"));
  EXPECT_FALSE(hasFlag("XCM", "CM"));
  EXPECT_FALSE(hasFlag("cm", "CM"));  // exact; the reader upper-cases first
  EXPECT_FALSE(hasFlag("", "CM"));
}

// hasCmFlag answers what hasFlag answers of the upper-cased list, for lists
// of every length up to three 16-byte blocks made of the bytes that matter
// (a byte that upper-cases to no C or M with the case bit set among them).
TEST(HasCmFlag, AgreesWithHasFlagOnTheUpperCasedList) {
  // The comma is listed twice so that complete short flags turn up more often. 0xE3 and 0xED are
  // 'c' and 'm' with the top bit set, and must not be taken for them.
  const char bytes[] = {'C', 'c', 'M', 'm', ',', ',', 'X', '\xE3', '\xED'};
  // A fixed seed makes a failing list come up again on the next run.
  uint32_t seed = 99;
  // Length 0 and all partly filled last blocks are covered, with 300 lists for each length.
  for (std::size_t n = 0; n <= 48; ++n) {
    for (int round = 0; round < 300; ++round) {
      std::string list(n, ' ');
      for (char& c : list) {
        // Unsigned arithmetic, so the overflow simply wraps.
        seed = seed * 1103515245u + 12345u;
        // Takes the upper bits, because the low bits of such a generator repeat after a short
        // cycle.
        c = bytes[(seed >> 16) % sizeof bytes];
      }
      std::string upper = list;
      for (char& c : upper) {
        // Changes ASCII letters only; the two bytes above 0x7F stay as they are whether char is
        // signed or not.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
      // hasCmFlag gets the list as it is, hasFlag the upper-cased one, because hasFlag compares
      // exactly.
      ASSERT_EQ(hasCmFlag(list), hasFlag(upper, "CM")) << list;
    }
  }
  // The flag starts at offset 27, inside the second 16-byte block.
  EXPECT_TRUE(hasCmFlag("INA:bbs.example.org,IBN,XA,cM"));  // past the first block
  EXPECT_FALSE(hasCmFlag("INA:bbs.example.org,IBN,XA,CMX"));
}

DialEntry dialEntry(const char* prefix, const char* replacement, const char* suffix) {
  DialEntry entry;
  entry.prefix = prefix;
  entry.replacement = replacement;
  entry.suffix = suffix;
  return entry;
}

// Without the last argument the entry takes no flags off.
CostEntry costEntry(const char* prefix, int16_t cost, int16_t fee,
                    std::optional<std::string> remove = std::nullopt) {
  CostEntry entry;
  entry.prefix = prefix;
  entry.cost = cost;
  entry.fee = fee;
  entry.flagsToRemove = std::move(remove);
  return entry;
}

struct Translated {
  std::string dial;
  uint16_t cost, fee;
  std::string flags;
};

// The flag list goes in by reference and comes back changed, so it is returned next to the dial
// string, which is copied because out ends with this function.
Translated translate(const GlobalConfig& global, const char* phone, bool nullPhone = false,
                     const char* flags = "CM,XA") {
  PhoneTranslation out;
  std::string flagList = flags;
  translatePhone(global, phone, nullPhone, flagList, out);
  return {std::string(out.dialString()), out.cost, out.fee, flagList};
}

TEST(TranslatePhone, CostTableAndDialTable) {
  GlobalConfig global;
  // Entries run from the longest prefix to the empty one, which matches every number.
  global.costTable = CostTable{{costEntry("49-211", 0, 0, "CM"), costEntry("49", 10, 12),
                                costEntry("", 100, 120)}};
  DialTable dial;
  dial.entries = {dialEntry("49-211", "", ""), dialEntry("49", "0", "/X"),
                  dialEntry("1-800", "9,1-800-", ""), dialEntry("", "00", "")};
  global.dialTable = dial;

  Translated local = translate(global, "49-211-555-1212");
  EXPECT_EQ(local.dial, "555-1212");  // only '/' in the translation: the rest alone
  EXPECT_EQ(local.cost, 0);
  EXPECT_EQ(local.flags, "XA");  // the cost entry removes CM

  // The prefix "49" leaves "30-123", which goes between the "0" and the "/X".
  Translated national = translate(global, "49-30-123");
  EXPECT_EQ(national.dial, "030-123/X");
  EXPECT_EQ(national.cost, 10);
  EXPECT_EQ(national.fee, 12);
  EXPECT_EQ(national.flags, "CM,XA");

  // The two tables are matched separately: the dial table has an entry for 1-800, while the cost
  // table falls back to its empty prefix and gives 100.
  Translated tollFree = translate(global, "1-800-555-121");
  EXPECT_EQ(tollFree.dial, "9,1-800-555-121");
  EXPECT_EQ(tollFree.cost, 100);

  EXPECT_EQ(translate(global, "7-095-1").dial, "007-095-1");
}

// Only an entry translatePhone may pick counts: the cost table's, a dial
// entry's cost part and the local-exchange rule's.
TEST(TranslatePhone, MayRemoveFlagsWhenAnyCostEntryTakesFlagsOff) {
  GlobalConfig global;
  EXPECT_FALSE(mayRemoveFlags(global));
  global.costTable = CostTable{{costEntry("49", 10, 12), costEntry("", 100, 120)}};
  DialTable dial;
  dial.entries = {dialEntry("49", "0", ""), dialEntry("", "00", "")};
  // A cost part alone is not enough; it has to name flags.
  dial.entries[0].costPart = costEntry("49", 1, 2);
  DialEntry local = dialEntry("49-201", "", "");
  local.costPart = costEntry("", 0, 0);
  dial.localValues = local;
  global.dialTable = dial;
  EXPECT_FALSE(mayRemoveFlags(global));

  // Each copy gets flags in one place only, so each of the three places is shown to count by
  // itself.
  GlobalConfig inCostTable = global;
  inCostTable.costTable->entries[1].flagsToRemove = "CM";
  EXPECT_TRUE(mayRemoveFlags(inCostTable));
  GlobalConfig inDialEntry = global;
  inDialEntry.dialTable->entries[0].costPart->flagsToRemove = "XA";
  EXPECT_TRUE(mayRemoveFlags(inDialEntry));
  GlobalConfig inLocalRule = global;
  inLocalRule.dialTable->localValues->costPart->flagsToRemove = "XA";
  EXPECT_TRUE(mayRemoveFlags(inLocalRule));
}

TEST(TranslatePhone, NullPhoneTakesCostNullPhoneOnly) {
  GlobalConfig global;
  // This entry would match any text and remove CM, so the results below show that a null phone
  // skips the tables.
  global.costTable = CostTable{{costEntry("", 100, 120, "CM")}};
  DialTable dial;
  dial.entries = {dialEntry("", "00", "")};
  global.dialTable = dial;
  Translated null = translate(global, "-Unpublished-", true);
  EXPECT_EQ(null.dial, "");
  // The cost is returned as uint16_t, where -1 reads as 65535.
  EXPECT_EQ(null.cost, 65535);  // default cost -1
  EXPECT_EQ(null.fee, 0);
  EXPECT_EQ(null.flags, "CM,XA");  // no flag removal
  global.costNullPhoneCost = 50;
  global.costNullPhoneFee = 10;
  null = translate(global, "", true);
  EXPECT_EQ(null.cost, 50);
  EXPECT_EQ(null.fee, 10);
}

TEST(TranslatePhone, DialTableCostsAndLocalExchanges) {
  GlobalConfig global;
  DialTable dial;
  // There is no cost table here; costs come from the cost parts of the dial entries.
  dial.carriesCosts = true;
  DialEntry hamburg = dialEntry("49-40", "", "");
  hamburg.costPart = costEntry("", 20, 20);
  DialEntry rest = dialEntry("", "00", "");
  rest.costPart = costEntry("", 90, 95, "XA");
  dial.entries = {hamburg, rest};
  DialEntry local = dialEntry("49-40", "L", "S");
  local.costPart = costEntry("", 1, 2);
  dial.localValues = local;
  dial.localExchanges = {"55", "66"};
  global.dialTable = dial;

  // After the prefix "49-40" the rest "55-123" begins with a local exchange, so localValues
  // replaces the normal entry for the dial string as well as for cost and fee.
  Translated exchange = translate(global, "49-40-55-123");
  EXPECT_EQ(exchange.dial, "L55-123S");
  EXPECT_EQ(exchange.cost, 1);
  EXPECT_EQ(exchange.fee, 2);

  // 77 is no local exchange, so the ordinary 49-40 entry applies, with its empty translation and
  // cost 20.
  Translated other = translate(global, "49-40-77-123");
  EXPECT_EQ(other.dial, "77-123");
  EXPECT_EQ(other.cost, 20);

  Translated far = translate(global, "1-212-1");
  EXPECT_EQ(far.dial, "001-212-1");
  EXPECT_EQ(far.cost, 90);
  EXPECT_EQ(far.fee, 95);
  EXPECT_EQ(far.flags, "CM,");
}

TEST(TranslatePhone, DashesAndLength) {
  GlobalConfig global;
  DialTable dial;
  dial.entries = {dialEntry("", "9-", "")};
  global.dialTable = dial;
  EXPECT_EQ(translate(global, "555-1212").dial, "9-555-1212");
  // The dash in the replacement "9-" goes too, not just those of the phone number.
  global.nodash = true;
  EXPECT_EQ(translate(global, "555-1212").dial, "95551212");
  // With both settings on, dash2comma wins and the dashes become commas.
  global.dash2comma = true;
  EXPECT_EQ(translate(global, "555-1212").dial, "9,555,1212");
  global.dash2comma = false;
  global.nodash = false;

  dial.entries = {dialEntry("", std::string(30, 'A').c_str(), std::string(30, 'Z').c_str())};
  // The configuration holds its own copy of the table, so a changed dial must be assigned again.
  global.dialTable = dial;
  std::string cut = translate(global, "1234").dial;
  EXPECT_EQ(cut, std::string(30, 'A') + "1234" + std::string(15, 'Z'));  // 49 characters
}

}  // namespace
}  // namespace korvane
