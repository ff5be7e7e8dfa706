// Little-endian encoders for every binary format Korvane writes: data
// records, index blocks, entry files, the state file and message headers.
// Values are put a byte at a time; never copy a struct to a file.
#pragma once

#include <cstdint>

namespace korvane {

inline void putU8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void putS16(uint8_t* p, int16_t v) { putU16(p, static_cast<uint16_t>(v)); }
inline void putS32(uint8_t* p, int32_t v) { putU32(p, static_cast<uint32_t>(v)); }

inline uint16_t getU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int16_t getS16(const uint8_t* p) { return static_cast<int16_t>(getU16(p)); }
inline int32_t getS32(const uint8_t* p) { return static_cast<int32_t>(getU32(p)); }

}  // namespace korvane
