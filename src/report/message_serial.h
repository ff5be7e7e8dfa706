// The serial numbers of the MSGID lines of the report messages. A serial is
// the time in seconds times 16 (wrapping in 32 bits), kept above the last
// one handed out. With a serial file it is also kept above every serial an
// earlier or a concurrent run handed out: runs reserve blocks of serials in
// that file under a lock, so that many parts cost few updates of it.
//
// Serial file (8 bytes, little-endian): 0 u32 the last serial reserved,
// 4 u32 its complement. A file of any other form, or none, counts as no
// record: the serials then follow the time rule alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

inline constexpr std::size_t kSerialRecordSize = 8;

// The serial file beside the state file: its name with the extension "Mid".
std::optional<std::string> messageSerialFileName(const std::optional<std::string>& stateFile);

// The MSGID serials of one run, handed out to its messages.
class MessageSerials {
 public:
  // Serials reserved in the serial file given (none: unique within this
  // object only).
  explicit MessageSerials(std::optional<std::string> file = std::nullopt);

  // The next MSGID serial.
  uint32_t next();

 private:
  std::optional<std::string> file_;  // given up after a failure to update it
  bool handedOut_ = false;
  uint32_t last_ = 0;
  bool haveBlock_ = false;
  uint32_t blockEnd_ = 0;  // the last serial of the block reserved
  uint32_t blockSize_;     // of the next block to reserve
};

// The record bytes of a serial, and the serial of record bytes (none when
// they do not form a record).
std::string encodeSerialRecord(uint32_t serial);
std::optional<uint32_t> decodeSerialRecord(const std::string& bytes);

}  // namespace korvane
