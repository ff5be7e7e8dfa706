// Radix sorts for the index entries: sorting a million entries this way
// takes a few passes over the array instead of twenty comparisons per
// entry.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace korvane {

// A stable sort by a 64-bit key, least significant byte first: items with
// equal keys keep their order. A byte that is the same in every key (the
// zone of a one-zone list, the high bytes of small numbers) costs no pass.
// `scratch` has room for n items; the sorted items end up in `items`.
template <typename T, typename KeyOf>
void radixSortByKey(T* items, std::size_t n, T* scratch, KeyOf key) {
  if (n < 2) return;
  // All eight histograms in one pass.
  std::vector<std::array<uint32_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (std::size_t i = 0; i < n; ++i) {
    uint64_t k = key(items[i]);
    for (int b = 0; b < 8; ++b) ++counts[b][(k >> (8 * b)) & 0xFF];
  }
  const uint64_t first = key(items[0]);
  T* from = items;
  T* to = scratch;
  for (int b = 0; b < 8; ++b) {
    std::array<uint32_t, 256>& c = counts[b];
    // Every key has the same byte here: the pass would move nothing.
    if (c[(first >> (8 * b)) & 0xFF] == n) continue;
    uint32_t sum = 0;
    for (uint32_t& v : c) {
      uint32_t count = v;
      v = sum;
      sum += count;
    }
    const int shift = 8 * b;
    for (std::size_t i = 0; i < n; ++i) to[c[(key(from[i]) >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + n, items);
}

namespace detail {

// Sorts n items that share their first `depth` bytes with less, told how
// many bytes they share when it can use that.
template <typename T, typename Less>
void sortSharing(T* items, std::size_t n, std::size_t depth, const Less& less) {
  if constexpr (std::is_invocable_v<const Less&, const T&, const T&, std::size_t>) {
    std::sort(items, items + n,
              [&less, depth](const T& a, const T& b) { return less(a, b, depth); });
  } else {
    std::sort(items, items + n, less);
  }
}

// Groups are split out of place: reading the items in order and writing
// each once to its group's next place does not wait on the item just
// swapped in, as swaps in place do. The groups then stay where they were
// written and are split from there into the other array, back and forth;
// the n items at `data` end sorted at `home`, which is `data` or `spare`
// (both with room for n).
template <typename T, typename ByteAt, typename Less, typename EndedLess, typename Shared>
void radixSortBytesBetween(T* data, T* spare, T* home, std::size_t n, std::size_t depth,
                           std::size_t depths, const ByteAt& byteAt, const Less& less,
                           const EndedLess& endedLess, const Shared& shared) {
  auto settle = [](T* items, std::size_t count, T* to) {
    if (to != items) std::copy(items, items + count, to);
  };
  constexpr std::size_t kSmall = 48;
  // The bytes of the key come first until a group is small or shares them all.
  while (n >= kSmall && depth < depths) {
    std::array<std::size_t, 256> counts{};
    for (std::size_t i = 0; i < n; ++i) ++counts[byteAt(data[i], depth)];
    const unsigned firstByte = byteAt(data[0], depth);
    if (counts[firstByte] == n) {
      if (firstByte == 0) {  // every key has ended
        std::sort(data, data + n, endedLess);
        settle(data, n, home);
        return;
      }
      // The bytes after it that every key shares need no count of their own.
      depth = std::min(shared(data, n, depth + 1), depths);
      continue;
    }
    // Only the bytes from the lowest to the highest present are looked at
    // (names use a few dozen of them).
    unsigned lo = 0, hi = 255;
    while (counts[lo] == 0) ++lo;
    while (counts[hi] == 0) --hi;
    std::array<std::size_t, 256> next;
    std::size_t sum = 0;
    for (unsigned b = lo; b <= hi; ++b) {
      next[b] = sum;
      sum += counts[b];
    }
    for (std::size_t i = 0; i < n; ++i) spare[next[byteAt(data[i], depth)]++] = data[i];
    // Keys whose byte is 0 have ended: their group is ordered by endedLess.
    std::size_t at = 0;
    for (unsigned b = lo; b <= hi; ++b) {
      if (counts[b] > 0) {
        T* to = (home == data ? data : spare) + at;
        if (b == 0) {
          std::sort(spare + at, spare + at + counts[0], endedLess);
          settle(spare + at, counts[0], to);
        } else {
          radixSortBytesBetween(spare + at, data + at, to, counts[b], depth + 1, depths, byteAt,
                                less, endedLess, shared);
        }
      }
      at += counts[b];
    }
    return;
  }
  // A comparison that is told how many bytes the keys share can skip them.
  sortSharing(data, n, depth, less);
  settle(data, n, home);
}

}  // namespace detail

// Sorts items into the order of less when that order begins with the
// bytes byteAt(item, depth), byteAt(item, depth + 1), ... byteAt(item,
// depths - 1) (unsigned, most significant first), the items sharing the
// `depth` bytes before them, none of them 0, and a byte 0 ends a key, as
// in a string (every later byte is 0 too). Groups that share their first
// bytes are split by the next one, through `scratch` (room for n items);
// small groups, and groups whose keys have all ended or run through all
// the bytes, are left to less. The result is the order of std::sort with
// less; with a total order it is the same array. endedLess orders the
// items whose keys are equal and have ended (less's order for them,
// without comparing keys). When every key of a group has the same byte at
// depth - 1, shared(items, n, depth) tells the first depth from there at
// which the keys may differ or the first key's byte is 0 (depth itself
// when it does not know): the bytes between are not counted.
template <typename T, typename ByteAt, typename Less, typename EndedLess, typename Shared>
void radixSortByBytesFrom(T* items, std::size_t n, std::size_t depth, std::size_t depths,
                          ByteAt byteAt, Less less, EndedLess endedLess, T* scratch,
                          Shared shared) {
  detail::radixSortBytesBetween(items, scratch, items, n, depth, depths, byteAt, less, endedLess,
                                shared);
}

}  // namespace korvane
