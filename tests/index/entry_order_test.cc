/*
 * Checks packed sysop records against a plain reference. Random name pairs go into raw records,
 * and the record comparison, its sort prefix and the name equality test must all agree with
 * compareSysopNames on the original strings. A second test gives both records the same name, so
 * that only the remaining fields can decide.
 */
#include "index/entry_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "compile/compile_context.h"

namespace korvane {
namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// A SysopEntry whose name field holds `name`, then a NUL, then noise.
void sysopRecord(uint8_t* r, const std::string& name, std::mt19937& rng) {
  // Noise everywhere first, so a comparison that reads past the name's NUL gives random results
  // and fails.
  for (std::size_t i = 0; i < kSysopEntrySize; ++i) r[i] = static_cast<uint8_t>(rng());
  std::memset(r, 0, 12);
  std::memcpy(r + 12, name.data(), name.size());
  r[12 + name.size()] = 0;
  r[54] = 0;
}

TEST(EntryOrder, SysopRecordNamesCompareLikeFoldedStrings) {
  // Letters around the folded range, bytes above 127, and shared prefixes.
  const std::string alphabet = "@AZ[`az{\x80\xC1\xDA\xFF" "aAbB";
  std::mt19937 rng(17);
  uint8_t a[kSysopEntrySize], b[kSysopEntrySize];
  for (int i = 0; i < 200000; ++i) {
    std::string x, y;
    // Lengths of 0 to 41 leave room for the NUL in the 42-byte name field. With equal lengths y
    // starts as a copy of x.
    std::size_t lx = rng() % 42, ly = rng() % 3 == 0 ? lx : rng() % 42;
    for (std::size_t k = 0; k < lx; ++k) x += alphabet[rng() % alphabet.size()];
    y = x.substr(0, std::min(lx, ly));
    for (std::size_t k = y.size(); k < ly; ++k) y += alphabet[rng() % alphabet.size()];
    // Flipping 0x20 turns 'A' into 'a', but also '[' into '{', which are not letters.
    if (rng() % 4 == 0 && !y.empty()) y[rng() % y.size()] ^= 0x20;
    sysopRecord(a, x, rng);
    sysopRecord(b, y, rng);
    int expected = sign(compareSysopNames(x.c_str(), y.c_str()));
    // The sort's prefix numbers never contradict the order.
    RecordPrefix prefix = prefixOf(compareSysopEntries);
    ASSERT_NE(prefix, nullptr);
    uint64_t px = prefix(a), py = prefix(b);
    // Equal prefixes prove nothing; the full comparison then decides.
    if (px != py) {
      ASSERT_EQ(px < py ? -1 : 1, expected) << "'" << x << "' '" << y << "'";
    }
    // The name fields as the sysop listing compares them, noise after the NUL.
    const auto* nameX = reinterpret_cast<const char*>(a + 12);
    const auto* nameY = reinterpret_cast<const char*>(b + 12);
    ASSERT_EQ(sysopNamesEqual(nameX, nameY), expected == 0) << "'" << x << "' '" << y << "'";
    ASSERT_EQ(sysopNamesEqual(nameY, nameX), expected == 0);
    if (expected == 0) continue;  // equal names: the other fields decide
    ASSERT_EQ(sign(compareSysopEntries(a, b)), expected) << "'" << x << "' '" << y << "'";
    ASSERT_EQ(sign(compareSysopEntries(b, a)), -expected);
  }
}

TEST(EntryOrder, TiesAreBrokenBySysDupAddressAndLaterOffset) {
  std::mt19937 rng(1);
  uint8_t a[kSysopEntrySize], b[kSysopEntrySize];
  auto make = [&](uint8_t* r, uint8_t dup, FidoAddress addr, uint32_t offset) {
    encodeSysopEntry(r, offset, addr, "Same Name", dup);
  };
  make(a, 1, {2, 2, 2, 0}, 5);
  // Address and offset both favour b here, so only the higher SysDup can put a first.
  make(b, 0, {1, 1, 1, 0}, 9);
  EXPECT_LT(compareSysopEntries(a, b), 0) << "SysDup first";
  // As unsigned 16-bit, -1 is 65535 and sorts after 1.
  make(a, 0, {1, -1, 1, 0}, 5);
  make(b, 0, {1, 1, 1, 0}, 9);
  EXPECT_GT(compareSysopEntries(a, b), 0) << "address compared unsigned";
  make(a, 0, {1, 1, 1, 0}, 5);
  make(b, 0, {1, 1, 1, 0}, 9);
  EXPECT_GT(compareSysopEntries(a, b), 0) << "the later record first";

}

}  // namespace
}  // namespace korvane
