// The first commas of a text, found 64 bytes at a time: a data line of a
// nodelist is split at its first seven commas, and one pass over the line
// finds them all (and, where asked, the NUL that ends the line) instead of
// one search per field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane {

// What a NUL byte in the text is: a byte like any other (for a text known
// to hold none, which spares the search for it), or the end of the text.
enum class NulByte { Ordinary, EndsText };

struct CommaScan {
  static constexpr std::size_t kMaxCommas = 7;
  std::size_t commas = 0;        // how many of at[] were found
  uint32_t at[kMaxCommas] = {};  // their offsets, in order
  std::size_t end = 0;           // the first NUL (when stopping at one), else the length
};

namespace detail {

constexpr std::size_t kScanWindow = 64;

struct WindowMasks {
  uint64_t commas = 0;  // bit i: byte i is a comma
  uint64_t nuls = 0;    // bit i: byte i is NUL
};

// The masks of the `size` bytes at p (at most a window; later bits are 0).
// readable: how many bytes from p on may be read; with fewer than a window
// the bytes are copied first.
inline WindowMasks windowMasks(const char* p, std::size_t size, std::size_t readable) {
  WindowMasks masks;
#if defined(__SSE2__)
  alignas(16) char copy[kScanWindow];
  if (readable < kScanWindow) {
    std::memset(copy, 0, sizeof copy);
    std::memcpy(copy, p, size);
    p = copy;
  }
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t k = 0; k < 4; ++k) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto shift = static_cast<unsigned>(16 * k);
    masks.commas |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, comma)))}
                    << shift;
    masks.nuls |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)))}
                  << shift;
  }
  if (size < kScanWindow) {
    const uint64_t inside = (uint64_t{1} << size) - 1;
    masks.commas &= inside;
    masks.nuls &= inside;
  }
#else
  (void)readable;
  for (std::size_t i = 0; i < size; ++i) {
    if (p[i] == ',') masks.commas |= uint64_t{1} << i;
    if (p[i] == '\0') masks.nuls |= uint64_t{1} << i;
  }
#endif
  return masks;
}

}  // namespace detail

// Scans the n bytes at text for their first kMaxCommas commas. With
// NulByte::EndsText the text ends at its first NUL byte (end tells where),
// and no comma after it counts. readable: how many bytes from text on may be read (at least
// n); bytes past n are read only within it and are never looked at, so a
// caller whose buffer has room after the text spares the copy of its last
// piece.
inline CommaScan scanCommas(const char* text, std::size_t n, NulByte nul,
                            std::size_t readable) {
  using detail::kScanWindow;
  const bool stopAtNul = nul == NulByte::EndsText;
  CommaScan scan;
  std::size_t found = 0;
  std::size_t end = n;
  for (std::size_t i = 0; i < n; i += kScanWindow) {
    const std::size_t size = n - i < kScanWindow ? n - i : kScanWindow;
    detail::WindowMasks masks = detail::windowMasks(text + i, size, readable - i);
    uint64_t commas = masks.commas;
    if (stopAtNul && masks.nuls != 0) {
      const unsigned first = static_cast<unsigned>(__builtin_ctzll(masks.nuls));
      end = i + first;
      commas &= (uint64_t{1} << first) - 1;  // first < 64
    }
    for (; commas != 0 && found < CommaScan::kMaxCommas; commas &= commas - 1) {
      scan.at[found++] = static_cast<uint32_t>(i + static_cast<unsigned>(__builtin_ctzll(commas)));
    }
    if (end != n || (found == CommaScan::kMaxCommas && !stopAtNul)) break;
  }
  scan.commas = found;
  scan.end = end;
  return scan;
}

}  // namespace korvane
