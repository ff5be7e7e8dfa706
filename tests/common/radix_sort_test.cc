#include "common/radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace korvane {
namespace {

struct Keyed {
  uint64_t key;
  uint32_t order;  // position before the sort, to see stability
};

// Key sets that exercise skipped and taken passes: constant bytes, many
// equal keys, full 64-bit keys, packed addresses of one zone.
TEST(RadixSortByKey, GivesTheStableSortOfEveryKind) {
  std::mt19937_64 rng(5);
  struct Case {
    const char* name;
    std::size_t n;
    std::function<uint64_t()> key;
  } cases[] = {
      {"empty", 0, [&] { return rng(); }},
      {"one", 1, [&] { return rng(); }},
      {"all equal", 1000, [] { return uint64_t{0x0102030405060708}; }},
      {"full width", 20000, [&] { return rng(); }},
      {"many duplicates", 20000, [&] { return rng() % 7; }},
      {"high byte only", 5000, [&] { return (rng() % 3) << 56; }},
      {"addresses of one zone", 30000,
       [&] {
         return (uint64_t{2} << 48) | ((rng() % 900) << 32) | ((rng() % 400) << 16) | (rng() % 3);
       }},
  };
  for (const Case& c : cases) {
    std::vector<Keyed> items(c.n);
    for (std::size_t i = 0; i < c.n; ++i) items[i] = {c.key(), static_cast<uint32_t>(i)};
    std::vector<Keyed> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<Keyed> scratch(items.size());
    radixSortByKey(items.data(), items.size(), scratch.data(), [](const Keyed& k) { return k.key; });
    ASSERT_EQ(items.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_EQ(items[i].key, expected[i].key) << c.name << " at " << i;
      ASSERT_EQ(items[i].order, expected[i].order) << c.name << " at " << i;
    }
  }
}

// Names as zero-padded byte strings, then a tie breaker: the order of
// sysop entries in small.
struct Named {
  char text[12];
  uint32_t tie;
};

bool namedBefore(const Named& a, const Named& b) {
  int c = std::memcmp(a.text, b.text, sizeof a.text);
  return c != 0 ? c < 0 : a.tie < b.tie;
}

// The text, cut or padded with zeros, and a random tie breaker.
Named named(const std::string& s, std::mt19937& rng) {
  Named n{};
  std::memcpy(n.text, s.data(), std::min(s.size(), sizeof n.text));
  n.tie = static_cast<uint32_t>(rng());
  return n;
}

unsigned textByte(const Named& n, std::size_t depth) {
  return static_cast<unsigned char>(n.text[depth]);
}

// Knows of no bytes shared past the one just counted: each is counted.
std::size_t eachByte(const Named*, std::size_t, std::size_t depth) { return depth; }

TEST(RadixSortByBytes, GivesTheOrderOfTheComparison) {
  std::mt19937 rng(9);
  const char* const stems[] = {"SMITH, J", "SMITH, JO", "SMITH", "MUELLER, A", "", "Z"};
  struct Case {
    const char* name;
    std::size_t n;
    std::function<std::string()> text;
  } cases[] = {
      {"few", 10, [&] { return std::string(stems[rng() % 6]); }},
      // Long shared prefixes, keys ending at every depth, equal keys in
      // groups larger than those left to the comparison.
      {"shared prefixes", 20000,
       [&] { return std::string(stems[rng() % 6]) + std::to_string(rng() % 300); }},
      {"equal keys", 5000, [&] { return std::string("SAME NAME"); }},
      // Every byte used: the comparison decides past the last one.
      {"full length", 5000,
       [&] { return std::string("ABCDEFGHIJK") + static_cast<char>('A' + rng() % 3); }},
      {"random bytes", 20000,
       [&] {
         std::string s(1 + rng() % 12, ' ');
         for (char& ch : s) ch = static_cast<char>(1 + rng() % 255);
         return s;
       }},
  };
  for (const Case& c : cases) {
    std::vector<Named> items;
    for (std::size_t i = 0; i < c.n; ++i) items.push_back(named(c.text(), rng));
    std::vector<Named> expected = items;
    std::sort(expected.begin(), expected.end(), namedBefore);
    std::vector<Named> scratch(items.size());
    // Given an order for equal keys that have ended, the sort uses it only
    // for them: the result is the same.
    std::vector<Named> withEnded = items;
    radixSortByBytesFrom(withEnded.data(), withEnded.size(), 0, sizeof(Named::text), textByte,
                         namedBefore, [](const Named& a, const Named& b) { return a.tie < b.tie; },
                         scratch.data(), eachByte);
    radixSortByBytesFrom(items.data(), items.size(), 0, sizeof(Named::text), textByte,
                         namedBefore, namedBefore, scratch.data(), eachByte);
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_EQ(std::memcmp(items[i].text, expected[i].text, sizeof items[i].text), 0)
          << c.name << " at " << i;
      ASSERT_EQ(items[i].tie, expected[i].tie) << c.name << " at " << i;
      ASSERT_EQ(std::memcmp(withEnded[i].text, expected[i].text, sizeof items[i].text), 0)
          << c.name << " at " << i;
      ASSERT_EQ(withEnded[i].tie, expected[i].tie) << c.name << " at " << i;
    }
  }
}

// The order of namedBefore, comparing only the bytes from `depth` on when
// told that the items share those before: wrong if the depth given is.
struct NamedFromDepth {
  bool operator()(const Named& a, const Named& b) const { return namedBefore(a, b); }
  bool operator()(const Named& a, const Named& b, std::size_t depth) const {
    int c = std::memcmp(a.text + depth, b.text + depth, sizeof a.text - depth);
    return c != 0 ? c < 0 : a.tie < b.tie;
  }
};

// Large groups split through a second array, shared bytes skipped as the
// caller reports them, small groups compared from the bytes they share:
// the same order as the comparison's.
TEST(RadixSortByBytes, SplitsThroughScratchAndSkipsSharedBytes) {
  std::mt19937 rng(4);
  struct Case {
    const char* name;
    std::size_t n;
    std::function<std::string()> text;
  } cases[] = {
      {"long shared prefix", 20000, [&] { return "SYSOP NR " + std::to_string(rng() % 900); }},
      {"shared then ended", 6000,
       [&] { return rng() % 2 ? std::string("SAME") : "SAME" + std::to_string(rng() % 50); }},
      {"equal keys", 3000, [&] { return std::string("EQUAL KEYS"); }},
  };
  // The bytes from depth on that every item has as the first one has them,
  // up to the first one's first 0.
  auto shared = [](const Named* items, std::size_t n, std::size_t depth) {
    std::size_t end = depth;
    while (end < sizeof(Named::text) && items[0].text[end] != 0 &&
           std::all_of(items, items + n,
                       [&](const Named& x) { return x.text[end] == items[0].text[end]; }))
      ++end;
    return end;
  };
  for (const Case& c : cases) {
    std::vector<Named> items;
    for (std::size_t i = 0; i < c.n; ++i) items.push_back(named(c.text(), rng));
    std::vector<Named> expected = items;
    std::sort(expected.begin(), expected.end(), namedBefore);
    std::vector<Named> scratch(items.size());
    radixSortByBytesFrom(items.data(), items.size(), 0, sizeof(Named::text), textByte,
                         NamedFromDepth{}, namedBefore, scratch.data(), shared);
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_EQ(std::memcmp(items[i].text, expected[i].text, sizeof items[i].text), 0)
          << c.name << " at " << i;
      ASSERT_EQ(items[i].tie, expected[i].tie) << c.name << " at " << i;
    }
  }
}

}  // namespace
}  // namespace korvane
