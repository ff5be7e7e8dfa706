// ASCII case mapping a word at a time, for the long texts of every entry
// (flag lists); bytes outside "a" to "z" are left as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace korvane {

// "a" to "z" turned into "A" to "Z" in the eight bytes of a word at once.
inline uint64_t upperCaseWord(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  uint64_t low = x & ~kHigh;
  uint64_t atLeastA = low + kOnes * (0x80 - 'a');
  uint64_t pastZ = low + kOnes * (0x80 - 'z' - 1);
  uint64_t lower = atLeastA & ~pastZ & ~x & kHigh;
  return x ^ (lower >> 2);
}

inline void upperCaseAscii(char* text, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, text + i, sizeof x);
    x = upperCaseWord(x);
    std::memcpy(text + i, &x, sizeof x);
  }
  for (; i < n; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
}

inline void upperCaseAscii(std::string& text) { upperCaseAscii(text.data(), text.size()); }

}  // namespace korvane
