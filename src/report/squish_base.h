// Squish message bases: NAME.sqd (base header and a chain of message
// frames) and NAME.sqi (one index record per message). Sizes and offsets of
// the on-disk structures, the checks a base must pass before a message is
// appended to it (kept apart as functions on bytes, so that a fuzz target
// can feed them), the name hash of the index and the area of the kit.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "report/msgbase.h"

namespace korvane {

inline constexpr std::size_t kSquishBaseHeaderSize = 256;
inline constexpr std::size_t kSquishFrameHeaderSize = 28;
inline constexpr std::size_t kSquishXmsgSize = 238;
inline constexpr std::size_t kSquishIndexRecordSize = 12;
inline constexpr uint32_t kSquishFrameId = 0xAFAE4453;
inline constexpr uint32_t kSquishMaxMessages = 1000000;
// Frame offsets are signed 32-bit in some readers.
inline constexpr uint64_t kSquishMaxOffset = 0x7FFFFFFF;

// Base header fields (offsets in the 256-byte header).
struct SquishBaseHeader {
  uint16_t len = 256;         // 0
  uint32_t numMsg = 0;        // 4
  uint32_t highMsg = 0;       // 8
  uint32_t skipMsg = 0;       // 12
  uint32_t highWater = 0;     // 16
  uint32_t uid = 1;           // 20
  uint32_t beginFrame = 0;    // 104
  uint32_t lastFrame = 0;     // 108
  uint32_t freeFrame = 0;     // 112
  uint32_t lastFreeFrame = 0; // 116
  uint32_t endFrame = 256;    // 120
  uint32_t maxMsg = 0;        // 124
  uint16_t keepDays = 0;      // 128
  uint16_t szSqhdr = 28;      // 130
};

struct SquishFrameHeader {
  uint32_t id = kSquishFrameId;
  uint32_t nextFrame = 0;
  uint32_t prevFrame = 0;
  uint32_t frameLength = 0;
  uint32_t msgLength = 0;
  uint32_t clen = 0;
  uint16_t frameType = 0;
};

// Decoders need at least the header size in bytes; false otherwise.
bool decodeSquishBaseHeader(std::span<const uint8_t> bytes, SquishBaseHeader& out);
bool decodeSquishFrameHeader(std::span<const uint8_t> bytes, SquishFrameHeader& out);
// Writes the header fields into 256 bytes, leaving the bytes that hold no
// field (base name, reserved) as they are.
void encodeSquishBaseHeader(const SquishBaseHeader& header, std::span<uint8_t, 256> out);
void encodeSquishFrameHeader(const SquishFrameHeader& frame, std::span<uint8_t, 28> out);

// kMsgOk, or kMsgBadFile when the header cannot describe a base that a
// message may be appended to (counts, frame pointers, sizes of both files).
MsgResult checkSquishBaseHeader(const SquishBaseHeader& header, uint64_t sqdSize, uint64_t sqiSize);
// The last frame of the chain (its 28 header bytes, read at last_frame).
// Its next pointer may also point at end_frame: a writer that stopped
// after linking its frame but before updating the header leaves that.
MsgResult checkSquishLastFrame(const SquishBaseHeader& header, std::span<const uint8_t> frame);
// Both checks on the image of a whole .sqd (fuzz entry).
MsgResult checkSquishImage(std::span<const uint8_t> sqd, uint64_t sqiSize);

// Hash of the addressee name stored in the index (bit 31 clear).
uint32_t squishNameHash(std::string_view name);

// Opens (mode 0: creating when both files are missing) the base named by
// path without extension; the files get lower-case extensions ".sqd" and
// ".sqi". The header is checked under the byte-0 lock of the .sqd, taken
// once without waiting: a held lock gives kMsgInUse.
MsgResult openSquishArea(MsgApi& api, const std::string& basePath,
                         std::unique_ptr<MsgArea>& area);

}  // namespace korvane
