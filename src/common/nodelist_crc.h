// The nodelist CRC-16: polynomial 0x1021, most significant bit first,
// initial value 0, no final xor (check value of "123456789" is 0x31C3).
// It runs over every byte of each line as read, line end included.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

uint16_t updateNodelistCrc(std::string_view bytes, uint16_t crc);

}  // namespace korvane
