/*
 * Pins down the byte layout of stored entries and of the fixed-size index records encoded from the
 * same kinds of fields. The store tests append entries, collect pointers to them with
 * storeEntries, and then check raw bytes, accessors and the distances between pointers, which show
 * where one block ends and the next begins.
 */
#include "compile/entry_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/compile_context.h"
#include "support/store_entries.h"

namespace korvane {
namespace {

TEST(EntryStore, PacksEntriesWithSizeAddressOffsetFlagAndName) {
  EntryStore store;
  store.append({2, 241, 102, 1}, 0x01020304, 1, "Joe Sysop");
  store.append({-1, 5, 6, 0}, 7, 0, "");
  const std::vector<const uint8_t*> entries = storeEntries(store);
  ASSERT_EQ(store.count(), 2u);
  ASSERT_EQ(entries.size(), 2u);
  const uint8_t* e = entries[0];
  // The size byte counts the whole entry: 1 for itself, 8 address, 4 offset, 1 flag, 9 name and 1
  // NUL make 24.
  const uint8_t expected[] = {24, 2, 0, 241, 0, 102, 0, 1, 0, 4, 3, 2, 1, 1,
                              'J', 'o', 'e', ' ', 'S', 'y', 's', 'o', 'p', 0};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e), sizeof expected),
            std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  EXPECT_EQ(entries[1], e + 24);
  const uint8_t* f = entries[1];
  // An empty name still stores its NUL, so 15 is the smallest size and no entry can look like the
  // zero that ends a block.
  EXPECT_EQ(f[0], 15);
  EXPECT_EQ(EntryStore::address(f), (FidoAddress{-1, 5, 6, 0}));
  EXPECT_EQ(EntryStore::dataOffset(f), 7u);
  EXPECT_EQ(EntryStore::sysDup(f), 0);
  EXPECT_STREQ(EntryStore::name(f), "");
  EXPECT_EQ(f[15], 0) << "a zero byte ends the block after the last entry";
}

TEST(EntryStore, StartsNewBlockWhenEntryWouldReachBlockSize) {
  // 4,999 entries of 20 bytes fill 99,980 bytes; a 19-byte entry still fits
  // (99,999 < 100,000) and the next one must start a new block.
  EntryStore store;
  for (int i = 0; i < 4999; ++i) store.append({1, 1, static_cast<int16_t>(i), 0}, i, 0, "abcde");
  store.append({1, 2, 0, 0}, 4999, 0, "abcd");
  store.append({1, 3, 0, 0}, 5000, 0, "");
  const std::vector<const uint8_t*> entries = storeEntries(store);
  const auto& p = entries;
  ASSERT_EQ(p.size(), 5001u);
  EXPECT_EQ(p[4999], p[0] + 99980);
  EXPECT_EQ(p[4999][19], 0) << "terminator in the last byte of the block";
  // The block is full to its last byte, so even a smallest entry cannot follow directly.
  EXPECT_NE(p[5000], p[4999] + 19);
  for (uint32_t i = 0; i < 5001; ++i) EXPECT_EQ(EntryStore::dataOffset(p[i]), i);
}

// Enough entries for blocks from the heap and from two larger pieces of
// memory: every entry is kept, in order, and walked in order.
TEST(EntryStore, KeepsEveryEntryAcrossManyBlocks) {
  EntryStore store;
  // A block takes 1,785 such entries (99,960 bytes), since one more would need 100,016.
  const uint32_t n = 120000;  // 56-byte entries: 68 blocks
  for (uint32_t i = 0; i < n; ++i) {
    std::string name = std::to_string(i);
    name.resize(41, 'n');
    // Splitting i at bit 15 keeps both halves in the positive int16_t range and each address
    // distinct.
    store.append({1, static_cast<int16_t>(i >> 15), static_cast<int16_t>(i & 0x7FFF), 0}, i, i % 2, name);
  }
  const std::vector<const uint8_t*> entries = storeEntries(store);
  ASSERT_EQ(entries.size(), n);
  uint32_t i = 0;
  store.forEach([&](const uint8_t* e) {
    ASSERT_LT(i, n);
    EXPECT_EQ(e, entries[i]);
    EXPECT_EQ(EntryStore::dataOffset(e), i);
    EXPECT_EQ(EntryStore::sysDup(e), i % 2);
    // Six characters cover the longest number, 119999; shorter ones are padded, so 7 reads as
    // "7nnnnn".
    EXPECT_EQ(std::string(EntryStore::name(e), 6), (std::to_string(i) + "nnnnnn").substr(0, 6));
    ++i;
  });
  EXPECT_EQ(i, n);
}

TEST(EntryStore, CutsNamesToFortyOneCharacters) {
  EntryStore store;
  std::string longName(60, 'x');
  store.append({1, 1, 1, 0}, 0, 0, longName);
  const std::vector<const uint8_t*> entries = storeEntries(store);
  // 15 fixed bytes plus 41 characters.
  EXPECT_EQ(entries[0][0], 56) << "largest entry";
  EXPECT_EQ(std::string(EntryStore::name(entries[0])), std::string(41, 'x'));
}

TEST(EntryEncoders, WriteLittleEndianLayouts) {
  uint8_t a[kAddressEntrySize];
  encodeAddressEntry(a, {2, 0x1234, -1, 7}, 0xA1B2C3D4);
  const uint8_t ea[] = {2, 0, 0x34, 0x12, 0xFF, 0xFF, 7, 0, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(0, memcmp(a, ea, sizeof ea));

  uint8_t s[kSysopEntrySize];
  // The filler shows that the encoder itself clears the name field: after "Ann" and its NUL, bytes
  // 16 to 53 must come out zero.
  memset(s, 0xEE, sizeof s);
  encodeSysopEntry(s, 0x10203040, {1, 2, 3, 4}, "Ann", 1);
  const uint8_t head[] = {0x40, 0x30, 0x20, 0x10, 1, 0, 2, 0, 3, 0, 4, 0, 'A', 'n', 'n', 0};
  EXPECT_EQ(0, memcmp(s, head, sizeof head));
  for (std::size_t i = 16; i < 54; ++i) EXPECT_EQ(s[i], 0) << i;
  EXPECT_EQ(s[54], 1);

  std::string longName(50, 'q');
  encodeSysopEntry(s, 0, {}, longName.c_str(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 12)), std::string(41, 'q'));
}

}  // namespace
}  // namespace korvane
