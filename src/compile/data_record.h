// The Version 7 data record of one compiled entry (layout in
// compile/v7_format.h): what the nodelist reader hands over, and how what
// does not fit is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "compile/v7_format.h"
#include "config/config_types.h"

namespace korvane {

// Longest dial string the phone translation produces.
inline constexpr std::size_t kMaxDialString = 49;
// Readers unpack the packed text of a record, all its words, into a buffer
// of 160 bytes with a NUL after the text (GoldED+ on its stack: a longer
// text overruns it). Each word unpacks to three characters, so the texts
// of a record ("-R-", system name, sysop name and location together) may
// pack to at most 53 words, 159 characters. Anything a record's packed text
// is to carry besides the three texts must fit in it as well.
inline constexpr std::size_t kReaderTextBuffer = 160;
inline constexpr std::size_t kMaxPackedCharacters = (kReaderTextBuffer - 1) / 3 * 3;  // 159
inline constexpr std::size_t kMaxPackedLength = kMaxPackedCharacters / 3 * 2;         // 106
// The longest record buildDataRecord makes.
inline constexpr std::size_t kV7MaxRecordSize =
    V7RecordLayout::kHeaderSize + kV7MaxFieldLength + kV7MaxFieldLength + kMaxPackedLength;

// What the nodelist reader hands over for one entry.
struct V7RecordInput {
  FidoAddress address;
  int16_t hubOrPoint = 0;
  uint16_t callCost = 0;
  uint16_t messageFee = 0;
  uint16_t nodeFlags = 0;
  uint8_t modemType = 0;
  uint32_t baud = 0;
  std::string_view dialString;
  std::string_view password;
  bool redirected = false;
  // As they stand in the line, underscores kept.
  std::string_view systemName;
  std::string_view location;
  std::string_view sysopName;
};

// Builds one record into out (at least kV7MaxRecordSize bytes); returns its
// length. What does not fit is cut so that every length field matches what
// was stored and every reader can hold the record: the password to 255
// characters, the dial string to 49, and the texts together to
// kMaxPackedCharacters (159, 106 packed bytes), taking the excess from the
// location first, then the system name (a "-R-" before it stays), then the
// sysop name.
std::size_t buildDataRecord(const V7RecordInput& in, uint8_t* out);

// Modem type byte from the final flag list and the typedef table: the value
// of the first matching entry, or with BitType the OR of all matching ones.
uint8_t modemTypeOf(std::string_view flagList, const std::vector<TypeDef>& typeTable,
                    bool bitType);
// baud / 300, low 8 bits.
inline uint8_t baudCode(uint32_t baud) { return static_cast<uint8_t>(baud / kV7BaudUnit); }

}  // namespace korvane
