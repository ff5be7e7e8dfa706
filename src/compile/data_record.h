// The Version 7 data record: one variable-length record per compiled entry,
// back to back in the data file, no header, no trailer.
//
// V7DataRecord, little-endian, no padding:
//    0  2  zone                 signed
//    2  2  net                  signed
//    4  2  node                 signed
//    6  2  hubOrPoint           point number of a point, else the hub
//    8  2  callCost             unsigned
//   10  2  messageFee           unsigned
//   12  2  nodeFlags            kV7Flag* bits
//   14  1  modemType
//   15  1  phoneLength
//   16  1  passwordLength
//   17  1  systemNameLength     characters before packing, "-R-" included
//   18  1  sysopNameLength
//   19  1  locationLength
//   20  1  packedLength         bytes of the packed text (even)
//   21  1  baudCode             baud / 300, low 8 bits
//   22  phoneLength             dial string, no terminator
//   ..  passwordLength          password, no terminator
//   ..  packedLength            base-40 words of system name, sysop name,
//                               location (in that order)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "config/config_types.h"

namespace korvane {

inline constexpr std::size_t kV7FixedSize = 22;
// Longest dial string the phone translation produces.
inline constexpr std::size_t kMaxDialString = 49;
// The length fields are 8 bits wide.
inline constexpr std::size_t kMaxFieldLength = 255;
// Readers unpack the packed text of a record, all its words, into a buffer
// of 160 bytes with a NUL after the text (GoldED+ on its stack: a longer
// text overruns it). Each word unpacks to three characters, so the texts
// of a record ("-R-", system name, sysop name and location together) may
// pack to at most 53 words, 159 characters. Anything a record's packed text
// is to carry besides the three texts must fit in it as well.
inline constexpr std::size_t kReaderTextBuffer = 160;
inline constexpr std::size_t kMaxPackedCharacters = (kReaderTextBuffer - 1) / 3 * 3;  // 159
inline constexpr std::size_t kMaxPackedLength = kMaxPackedCharacters / 3 * 2;         // 106
inline constexpr std::size_t kV7MaxRecordSize =
    kV7FixedSize + kMaxFieldLength + kMaxFieldLength + kMaxPackedLength;

// The node flags word.
inline constexpr uint16_t kV7FlagHub = 0x0001;
inline constexpr uint16_t kV7FlagHost = 0x0002;
inline constexpr uint16_t kV7FlagRegion = 0x0004;
inline constexpr uint16_t kV7FlagZone = 0x0008;
inline constexpr uint16_t kV7FlagCm = 0x0010;
inline constexpr uint16_t kV7FlagPoint = 0x1000;

// The 39 characters of the base-40 packing; every other character packs
// as a blank (index 0).
inline constexpr std::string_view kPackAlphabet = " EANROSTILCHBDMUGPKYWFVJXZQ-'0123456789";

// Packs text into little-endian base-40 words at out; returns the number of
// bytes written (2 per started group of three characters).
std::size_t packText(std::string_view text, uint8_t* out);
// The reverse, for readers and tests: three characters per word.
std::string unpackText(const uint8_t* words, std::size_t packedLength);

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
inline uint8_t baudCode(uint32_t baud) { return static_cast<uint8_t>(baud / 300); }

}  // namespace korvane
