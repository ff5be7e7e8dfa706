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

// The same with a second copy of the items made for the sort (from the
// vector's allocator).
template <typename T, typename Allocator, typename KeyOf>
void radixSortByKey(std::vector<T, Allocator>& items, KeyOf key) {
  if (items.size() < 2) return;
  std::vector<T, Allocator> scratch(items.size());
  radixSortByKey(items.data(), items.size(), scratch.data(), key);
}

namespace detail {

// Shares nothing beyond the byte just counted: each byte is counted.
struct CountEachByte {
  template <typename T>
  std::size_t operator()(const T*, std::size_t, std::size_t depth) const {
    return depth;
  }
};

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

// How a group of items goes on at its depth.
enum class Split {
  kByByte,   // split by the byte at depth: counts, lo and hi are set
  kEnded,    // every key has ended: endedLess orders them
  kCompare,  // small, or all bytes looked at: less orders them
};

// The bytes of the key come first until a group is small or shares them
// all; the bytes after one that every key shares need no count of their
// own. Only the bytes from the lowest to the highest present are looked
// at (names use a few dozen of them).
template <typename T, typename ByteAt, typename Shared>
Split nextSplit(const T* items, std::size_t n, std::size_t& depth, std::size_t depths,
                const ByteAt& byteAt, const Shared& shared, std::array<std::size_t, 256>& counts,
                unsigned& lo, unsigned& hi) {
  constexpr std::size_t kSmall = 48;
  while (n >= kSmall && depth < depths) {
    counts.fill(0);
    for (std::size_t i = 0; i < n; ++i) ++counts[byteAt(items[i], depth)];
    const unsigned firstByte = byteAt(items[0], depth);
    if (counts[firstByte] != n) {
      lo = 0;
      hi = 255;
      while (counts[lo] == 0) ++lo;
      while (counts[hi] == 0) --hi;
      return Split::kByByte;
    }
    if (firstByte == 0) return Split::kEnded;
    depth = std::min(shared(items, n, depth + 1), depths);
  }
  return Split::kCompare;
}

// Groups are split out of place: reading the items in order and writing
// each once to its group's next place does not wait on the item just
// swapped in, as the swaps do. The groups then stay where they were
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
  std::array<std::size_t, 256> counts;
  unsigned lo, hi;
  switch (nextSplit(data, n, depth, depths, byteAt, shared, counts, lo, hi)) {
    case Split::kEnded:
      std::sort(data, data + n, endedLess);
      settle(data, n, home);
      return;
    case Split::kCompare:
      sortSharing(data, n, depth, less);
      settle(data, n, home);
      return;
    case Split::kByByte: break;
  }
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
}

template <typename T, typename ByteAt, typename Less, typename EndedLess, typename Shared>
void radixSortBytes(T* items, std::size_t n, std::size_t depth, std::size_t depths,
                    const ByteAt& byteAt, const Less& less, const EndedLess& endedLess, T* scratch,
                    const Shared& shared) {
  if (scratch != nullptr) {
    radixSortBytesBetween(items, scratch, items, n, depth, depths, byteAt, less, endedLess, shared);
    return;
  }
  std::array<std::size_t, 256> counts;
  unsigned lo, hi;
  switch (nextSplit(items, n, depth, depths, byteAt, shared, counts, lo, hi)) {
    case Split::kEnded: std::sort(items, items + n, endedLess); return;
    case Split::kCompare: sortSharing(items, n, depth, less); return;
    case Split::kByByte: break;
  }
  std::array<std::size_t, 256> next, end;
  std::size_t sum = 0;
  for (unsigned b = lo; b <= hi; ++b) {
    next[b] = sum;
    sum += counts[b];
    end[b] = sum;
  }
  // In place: every item is swapped straight into its group.
  for (unsigned b = lo; b <= hi; ++b) {
    while (next[b] < end[b]) {
      unsigned v = byteAt(items[next[b]], depth);
      if (v == b) {
        ++next[b];
      } else {
        std::swap(items[next[b]], items[next[v]++]);
      }
    }
  }
  // Keys whose byte is 0 have ended: their group is ordered by endedLess.
  std::size_t at = 0;
  for (unsigned b = lo; b <= hi; ++b) {
    if (counts[b] > 0) {
      if (b == 0) {
        std::sort(items, items + counts[0], endedLess);
      } else {
        radixSortBytes(items + at, counts[b], depth + 1, depths, byteAt, less, endedLess, scratch,
                       shared);
      }
    }
    at += counts[b];
  }
}

}  // namespace detail

// Sorts items into the order of less when that order begins with the
// bytes byteAt(item, 0), byteAt(item, 1), ... byteAt(item, depths - 1)
// (unsigned, most significant first) and a byte 0 ends a key, as in a
// string (every later byte is 0 too). Groups that share their first bytes
// are split by the next one, in place; small groups, and groups whose keys
// have all ended or run through all the bytes, are left to less. The
// result is the order of std::sort with less; with a total order it is the
// same array. endedLess, when given, orders the items whose keys are
// equal and have ended (less's order for them, without comparing keys).
template <typename T, typename ByteAt, typename Less, typename EndedLess>
void radixSortByBytes(T* items, std::size_t n, std::size_t depths, ByteAt byteAt, Less less,
                      EndedLess endedLess) {
  detail::radixSortBytes(items, n, 0, depths, byteAt, less, endedLess, static_cast<T*>(nullptr),
                         detail::CountEachByte{});
}

template <typename T, typename ByteAt, typename Less>
void radixSortByBytes(T* items, std::size_t n, std::size_t depths, ByteAt byteAt, Less less) {
  detail::radixSortBytes(items, n, 0, depths, byteAt, less, less, static_cast<T*>(nullptr),
                         detail::CountEachByte{});
}

// The same for items that share their first `depth` bytes, none of them 0.
// `scratch`, when not null, has room for n items: groups are then split
// through it instead of in place. When every key of a group has the
// same byte at depth - 1, shared(items, n, depth) tells the first depth
// from there at which the keys may differ or the first key's byte is 0
// (depth itself when it does not know): the bytes between are not counted.
template <typename T, typename ByteAt, typename Less, typename EndedLess, typename Shared>
void radixSortByBytesFrom(T* items, std::size_t n, std::size_t depth, std::size_t depths,
                          ByteAt byteAt, Less less, EndedLess endedLess, T* scratch,
                          Shared shared) {
  detail::radixSortBytes(items, n, depth, depths, byteAt, less, endedLess, scratch, shared);
}

template <typename T, typename Allocator, typename ByteAt, typename Less>
void radixSortByBytes(std::vector<T, Allocator>& items, std::size_t depths, ByteAt byteAt,
                      Less less) {
  radixSortByBytes(items.data(), items.size(), depths, byteAt, less);
}

}  // namespace korvane
