/*
 * Computes a 16-bit CRC, high bit first with polynomial 0x1021, a byte at a time through a table
 * built at compile time.
 */
#include "maint/nodelist_crc.h"

#include <array>

namespace korvane {
namespace {

constexpr std::array<uint16_t, 256> makeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    // Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts and ends as 0x1021.
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();

}  // namespace

// The result passed back in as crc continues the sum, so how the bytes are split into calls does
// not matter; empty input returns crc unchanged.
uint16_t updateNodelistCrc(std::string_view bytes, uint16_t crc) {
  for (unsigned char c : bytes) {
    crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ c) & 0xFF]);
  }
  return crc;
}

}  // namespace korvane
