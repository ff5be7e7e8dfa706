/*
 * Checks how addresses are parsed, formatted, compared, matched against patterns and packed. Most
 * tests run a table of cases and compare the formatted text of the result, so a fault in
 * formatAddress shows up in many of them at once. The parsers take a cursor by reference, and the
 * tests check what is left in it as well as the value, since callers go on reading from there.
 */
#include "common/address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Also used for AddressPattern values, whose open parts print as -1.
std::string text(const FidoAddress& a) { return formatAddress(a); }

std::string joined(const std::vector<FidoAddress>& list) {
  std::string out;
  // The blank goes in front of later items only, so an empty list gives an empty string.
  for (const FidoAddress& a : list) out += (out.empty() ? "" : " ") + formatAddress(a);
  return out;
}

// A successful read also takes the blanks before the next word, while a refused one leaves the
// cursor where it was. The node 70000 keeps its low 16 bits: 70000 - 65536 = 4464.
TEST(Address, ParseAddressNeedsZoneNetAndNode) {
  struct Case {
    const char* input;
    bool ok;
    const char* address;  // formatted result
    const char* rest;     // cursor afterwards
  } cases[] = {
      {"9:610/204 secret", true, "9:610/204.0", "secret"},
      {"  9:610/204.7   x", true, "9:610/204.7", "x"},
      {"9:610/204abc next", true, "9:610/204.0", "next"},  // text after the last number ignored
      {"9:610/204.", true, "9:610/204.0", ""},
      {"-1:+5/70000", true, "-1:5/4464.0", ""},  // numbers kept in 16 bits
      {"610/204 x", false, "0:0/0.0", "610/204 x"},  // no zone: cursor stays
      {"9:610 x", false, "0:0/0.0", "9:610 x"},
      {"9:610/ 204", false, "0:0/0.0", "9:610/ 204"},
      {"", false, "0:0/0.0", ""},
      {"Password", false, "0:0/0.0", "Password"},
  };
  for (const Case& c : cases) {
    std::string_view cursor = c.input;
    // Starts with non-zero parts so that the refused cases prove the address is cleared to 0:0/0.0
    // and not left alone.
    FidoAddress a{1, 2, 3, 4};
    EXPECT_EQ(parseAddress(cursor, a), c.ok) << c.input;
    EXPECT_EQ(text(a), c.address) << c.input;
    EXPECT_EQ(cursor, c.rest) << c.input;
  }
}

// Net and node stand or fall together: without a readable node the net 2410 is dropped too, giving
// 0/0. The point goes to 0 either way.
TEST(Address, ParseNetNodeOfPointListHosts) {
  FidoAddress a{2, 9, 9, 9};
  parseNetNode("2410/110", a);
  EXPECT_EQ(text(a), "2:2410/110.0");  // zone untouched
  a = FidoAddress{2, 9, 9, 9};
  parseNetNode("2410", a);
  EXPECT_EQ(text(a), "2:0/0.0");
  a = FidoAddress{2, 9, 9, 9};
  parseNetNode("2410/x", a);
  EXPECT_EQ(text(a), "2:0/0.0");
}

// A missing part becomes -1, so "2:5" leaves node and point open. A "*" after a readable part is
// consumed, but a lone "*" is refused and stays in the cursor.
TEST(Address, ParsePatternFillsTheMissingPartsWithAny) {
  struct Case {
    const char* input;
    bool ok;
    const char* pattern;
    const char* rest;
  } cases[] = {
      {"2", true, "2:-1/-1.-1", ""},
      {"2:5 9", true, "2:5/-1.-1", "9"},
      {"9:610/204", true, "9:610/204.-1", ""},
      {"9:610/204.7", true, "9:610/204.7", ""},
      {"9:610/*", true, "9:610/-1.-1", ""},  // "*" ends the reading
      {"*", false, "-1:-1/-1.-1", "*"},
      {"", false, "-1:-1/-1.-1", ""},
  };
  for (const Case& c : cases) {
    std::string_view cursor = c.input;
    AddressPattern p{};
    EXPECT_EQ(parsePattern(cursor, p), c.ok) << c.input;
    EXPECT_EQ(text(p), c.pattern) << c.input;
    EXPECT_EQ(cursor, c.rest) << c.input;
  }
}

TEST(Address, PatternListStopsAtTheFirstItemThatIsNotAPattern) {
  std::string_view cursor = "2:5 9:610/204  3 rest 4";
  // Holds one pattern beforehand to show that parsing appends and does not replace.
  std::vector<AddressPattern> list{kAnyAddress};
  parsePatternList(cursor, list);
  EXPECT_EQ(joined(list), "-1:-1/-1.-1 2:5/-1.-1 9:610/204.-1 3:-1/-1.-1");  // appended
  // The "4" would be a pattern by itself, but nothing after the first refused word is read.
  EXPECT_EQ(cursor, "rest 4");
}

// Parts left out come from the address before, and a new node sets the point back to 0. After
// 9:610/204, "205" gives 9:610/205.0, ".1" then gives 9:610/205.1, and "100/7" keeps just the
// zone: 9:100/7.0.
TEST(Address, AddressListShorthandInheritsFromThePreviousAddress) {
  struct Case {
    const char* input;
    const char* list;
    const char* rest;
  } cases[] = {
      {"9:610/204 205 .1 100/7", "9:610/204.0 9:610/205.0 9:610/205.1 9:100/7.0", ""},
      {"9:610/204 .1 .2", "9:610/204.0 9:610/204.1 9:610/204.2", ""},
      {"9:610/204 205.3 x 7", "9:610/204.0 9:610/205.3", "x 7"},
      {"205 9:610/204", "0:0/205.0 9:610/204.0", ""},  // starting context is all zero
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string_view cursor = c.input;
    std::vector<FidoAddress> list;
    parseAddressList(cursor, list);
    EXPECT_EQ(joined(list), c.list) << c.input;
    EXPECT_EQ(cursor, c.rest) << c.input;
  }
  // Each call starts afresh.
  std::vector<FidoAddress> list;
  std::string_view first = "9:610/204";
  parseAddressList(first, list);
  // The list already ends in 9:610/204.0, yet ".1" becomes 0:0/0.1: the context belongs to the
  // call, not to the list.
  std::string_view second = ".1";
  parseAddressList(second, list);
  EXPECT_EQ(joined(list), "9:610/204.0 0:0/0.1");
}

// Unlike parseAddress, these two refuse an item with text left after its last number, such as
// "2:5020/1042,7". The message form may omit the zone, which then reads as 0; the full form may
// not.
TEST(Address, WholeAddressesLeaveNothingOfTheItem) {
  struct Case {
    const char* input;
    const char* address;  // nullptr: refused
  } messageCases[] = {
      {"610/204", "0:610/204.0"},
      {"2:2410/110.5", "2:2410/110.5"},
      {"2:5020/1042,7", nullptr},
      {"2:5020/1042.", nullptr},
      {"2:2410", nullptr},
      {"2:/110", nullptr},
      {"610", nullptr},
      {"x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : messageCases) {
    // The ones would show through if a missing zone or point were left unset.
    FidoAddress a{1, 1, 1, 1};
    bool read = parseWholeMessageAddress(c.input, a);
    EXPECT_EQ(read, c.address != nullptr) << c.input;
    if (c.address) {
      EXPECT_EQ(text(a), c.address) << c.input;
    }
  }
  Case fullCases[] = {
      {"2:5020/1042", "2:5020/1042.0"},
      {"2:5020/1042.7", "2:5020/1042.7"},
      {"2:5020/1042,7", nullptr},
      {"2:5020/1042x", nullptr},
      {"5020/1042", nullptr},
  };
  for (const Case& c : fullCases) {
    // The extra word shows that success moves the cursor to the next item, while a refusal leaves
    // the whole line unread.
    std::string line = std::string(c.input) + " rest";
    std::string_view cursor = line;
    FidoAddress a;
    bool read = parseWholeAddress(cursor, a);
    EXPECT_EQ(read, c.address != nullptr) << c.input;
    EXPECT_EQ(cursor, read ? "rest" : line) << c.input;
    if (c.address) {
      EXPECT_EQ(text(a), c.address) << c.input;
    }
  }
}

TEST(Address, FormatPrintsAllFourPartsSigned) {
  EXPECT_EQ(formatAddress({9, 610, 204, 0}), "9:610/204.0");
  EXPECT_EQ(formatAddress({9, 610, 204, -1}), "9:610/204.-1");
  EXPECT_EQ(formatAddress({-32768, 32767, 0, 1}), "-32768:32767/0.1");
}

// Taken as unsigned 16 bits, -1 is 65535 and so sorts after node 204. An earlier part outweighs
// the later ones: zone 1 comes before zone 2 despite its larger net.
TEST(Address, CompareTreatsPartsAsUnsignedZoneFirst) {
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  struct Case {
    FidoAddress a, b;
    int order;
  } cases[] = {
      {{9, 610, 204, 0}, {9, 610, 204, 1}, -1},
      {{9, 610, -1, 0}, {9, 610, 204, 0}, 1},  // -1 sorts after every other value
      {{1, 9999, 9999, 9}, {2, 1, 1, 0}, -1},
      {{2, 5, 1, 0}, {2, 5, 1, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compareAddresses(c.a, c.b)), c.order) << text(c.a) << " " << text(c.b);
    // Swapping the operands must turn the sign round; equal addresses give 0 both ways.
    EXPECT_EQ(sign(compareAddresses(c.b, c.a)), -c.order);
  }
  EXPECT_EQ(compareAddresses({9, 610, 204, 0}, {9, 610, 200, 0}), 4);  // the difference
}

// The point counts as well: 9:610/205.0 is not found although 9:610/205.1 is listed.
TEST(Address, InAddressListComparesAllFourParts) {
  std::vector<FidoAddress> list{{9, 610, 204, 0}, {9, 610, 205, 1}};
  EXPECT_TRUE(inAddressList({9, 610, 205, 1}, list));
  EXPECT_FALSE(inAddressList({9, 610, 205, 0}, list));
  EXPECT_FALSE(inAddressList({9, 610, 204, 0}, {}));
}

// A net in the pattern also matches the region, and a node also matches the hub: 9:610/200 takes
// node 204 when its hub is 200. Naming a point switches the hub match off, so 9:610/200.1 does not
// take it. A pattern without a point takes any point of the node.
TEST(Address, PatternListMatchesByZoneNetRegionNodeHubAndPoint) {
  // Builds the list with the real parser, so these cases depend on parsePatternList as well.
  auto patterns = [](const char* text) {
    std::string_view cursor = text;
    std::vector<AddressPattern> list;
    parsePatternList(cursor, list);
    return list;
  };
  struct Case {
    const char* patterns;
    FidoAddress address;
    int16_t region, hub;
    bool match;
  } cases[] = {
      {"2", {2, 301, 1, 0}, 5, 0, true},
      {"2", {3, 301, 1, 0}, 5, 0, false},
      {"2:5", {2, 301, 1, 0}, 5, 0, true},  // listed under region 5
      {"2:5", {2, 301, 1, 0}, 6, 0, false},
      {"2:301", {2, 301, 1, 0}, 6, 0, true},
      {"9:610/204", {9, 610, 204, 0}, 0, 0, true},
      {"9:610/204", {9, 610, 204, 7}, 0, 0, true},
      {"9:610/204.7", {9, 610, 204, 0}, 0, 0, false},
      {"9:610/204.7", {9, 610, 204, 7}, 0, 0, true},
      {"9:610/200", {9, 610, 204, 0}, 0, 200, true},  // in the hub's segment
      {"9:610/200", {9, 610, 200, 0}, 0, 200, true},  // the hub itself
      {"9:610/200", {9, 610, 204, 0}, 0, 100, false},
      {"9:610/200.1", {9, 610, 204, 0}, 0, 200, false},
      {"9:611/200", {9, 610, 204, 0}, 0, 200, false},
      {"1 9:610/204.3", {9, 610, 204, 3}, 0, 0, true},
      {"", {9, 610, 204, 0}, 0, 0, false},  // an empty list matches nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesPatternList(c.address, c.region, c.hub, patterns(c.patterns)), c.match)
        << c.patterns << " / " << text(c.address);
  }
}

// Zone, net, node and point take two bytes each, low byte first: 2410 is 0x096A and is stored as
// 6A 09, and 258 is 0x0102, stored as 02 01.
TEST(Address, PackedFormIsEightLittleEndianBytes) {
  uint8_t bytes[kPackedAddressSize];
  putAddress(bytes, {2, 2410, -1, 258});
  const uint8_t expected[] = {0x02, 0x00, 0x6A, 0x09, 0xFF, 0xFF, 0x02, 0x01};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), std::vector<uint8_t>(expected, expected + 8));
  // Reading back must keep the sign, so FF FF is -1 again and not 65535.
  EXPECT_EQ(text(getAddress(bytes)), "2:2410/-1.258");
}

}  // namespace
}  // namespace korvane
