// The nodelist CRC-16 (polynomial 0x1021, most significant bit first,
// initial value 0, no final xor).
//
// With initial value 0 and no final xor, the CRC of a message depends only
// on the message polynomial modulo P(x) = x^16 + x^12 + x^5 + 1: two
// messages congruent modulo P have the same CRC. The running CRC of what
// came before is taken in by XORing it into the first two bytes.
//
// Short pieces go through tables: table k holds the CRC of one byte
// followed by k zero bytes, so sixteen bytes are taken at a time. Long
// pieces, on processors with carry-less multiplication, are folded: a
// 128-bit block A followed by d bits is congruent to
// A_hi * (x^(d+64) mod P) + A_lo * (x^d mod P), a value of fewer than 128
// bits, so the whole piece folds down to one 16-byte block whose CRC the
// tables give. Four blocks are folded side by side.
#include "common/nodelist_crc.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvane {
namespace {

constexpr int kSlices = 16;
using Tables = std::array<std::array<uint16_t, 256>, kSlices>;

constexpr Tables makeTables() {
  Tables tables{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
    tables[0][i] = crc;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t previous = tables[k - 1][i];
      tables[k][i] = static_cast<uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
    }
  }
  return tables;
}

constexpr Tables kTables = makeTables();

__attribute__((always_inline)) inline uint16_t tableCrc(const unsigned char* p, std::size_t n,
                                                    uint16_t crc) {
  while (n >= kSlices) {
    crc = static_cast<uint16_t>(
        kTables[15][p[0] ^ (crc >> 8)] ^ kTables[14][p[1] ^ (crc & 0xFF)] ^ kTables[13][p[2]] ^
        kTables[12][p[3]] ^ kTables[11][p[4]] ^ kTables[10][p[5]] ^ kTables[9][p[6]] ^
        kTables[8][p[7]] ^ kTables[7][p[8]] ^ kTables[6][p[9]] ^ kTables[5][p[10]] ^
        kTables[4][p[11]] ^ kTables[3][p[12]] ^ kTables[2][p[13]] ^ kTables[1][p[14]] ^
        kTables[0][p[15]]);
    p += kSlices;
    n -= kSlices;
  }
  // The rest of a line: eight and four bytes at a time, then single bytes.
  if (n >= 8) {
    crc = static_cast<uint16_t>(
        kTables[7][p[0] ^ (crc >> 8)] ^ kTables[6][p[1] ^ (crc & 0xFF)] ^ kTables[5][p[2]] ^
        kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
        kTables[0][p[7]]);
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    crc = static_cast<uint16_t>(kTables[3][p[0] ^ (crc >> 8)] ^ kTables[2][p[1] ^ (crc & 0xFF)] ^
                                kTables[1][p[2]] ^ kTables[0][p[3]]);
    p += 4;
    n -= 4;
  }
  while (n-- > 0) {
    crc = static_cast<uint16_t>((crc << 8) ^ kTables[0][((crc >> 8) ^ *p++) & 0xFF]);
  }
  return crc;
}

#if defined(__x86_64__)

// x^n mod P, with P's x^16 term implied.
constexpr uint64_t powerModP(int n) {
  uint32_t r = 1;  // x^0
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x11021;
  }
  return r;
}

constexpr std::size_t kFoldMinimum = 256;

#define KORVANE_CLMUL __attribute__((target("pclmul,ssse3,sse4.1")))

KORVANE_CLMUL inline __m128i loadBigEndian(const unsigned char* at) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

// A * x^d mod P as a 128-bit value; constants = {x^(d+64) mod P, x^d mod P}.
KORVANE_CLMUL inline __m128i fold(__m128i a, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, constants, 0x11),
                       _mm_clmulepi64_si128(a, constants, 0x00));
}

KORVANE_CLMUL inline __m128i foldConstants(int d) {
  return _mm_set_epi64x(static_cast<long long>(powerModP(d + 64)),
                        static_cast<long long>(powerModP(d)));
}

KORVANE_CLMUL uint16_t foldedCrc(const unsigned char* p, std::size_t n, uint16_t crc) {
  static const __m128i by512 = foldConstants(512);  // four blocks ahead
  static const __m128i by384 = foldConstants(384);
  static const __m128i by256 = foldConstants(256);
  static const __m128i by128 = foldConstants(128);  // one block ahead
  auto load = loadBigEndian;

  const uint64_t high = uint64_t{crc} << 48;  // the CRC in the top bits of the first block
  __m128i a0 = _mm_xor_si128(load(p), _mm_set_epi64x(static_cast<long long>(high), 0));
  __m128i a1 = load(p + 16);
  __m128i a2 = load(p + 32);
  __m128i a3 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    a0 = _mm_xor_si128(fold(a0, by512), load(p));
    a1 = _mm_xor_si128(fold(a1, by512), load(p + 16));
    a2 = _mm_xor_si128(fold(a2, by512), load(p + 32));
    a3 = _mm_xor_si128(fold(a3, by512), load(p + 48));
    p += 64;
    n -= 64;
  }
  __m128i x = _mm_xor_si128(_mm_xor_si128(fold(a0, by384), fold(a1, by256)),
                            _mm_xor_si128(fold(a2, by128), a3));
  while (n >= 16) {
    x = _mm_xor_si128(fold(x, by128), load(p));
    p += 16;
    n -= 16;
  }
  unsigned char block[16];
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), _mm_shuffle_epi8(x, reverse));
  crc = tableCrc(block, sizeof block, 0);
  return tableCrc(p, n, crc);
}

bool haveCarrylessMultiply() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") &&
                           __builtin_cpu_supports("sse4.1");
  return have;
}

#endif

}  // namespace

uint16_t updateNodelistCrc(std::string_view bytes, uint16_t crc) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__)
  if (bytes.size() >= kFoldMinimum && haveCarrylessMultiply()) {
    return foldedCrc(p, bytes.size(), crc);
  }
#endif
  return tableCrc(p, bytes.size(), crc);
}

}  // namespace korvane
