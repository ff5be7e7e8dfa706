// The Version 7 nodelist database byte for byte: the data file of records
// and the index files (address index, sysop index), B-trees of 512-byte
// blocks. Little-endian throughout, no padding. The writers (data records,
// index blocks) and korvane-lookup's reader take every size, offset and
// the text packing from here; the tests read the files with a reader of
// their own, so that a fault here does not hide itself.
//
// Data file: one record per compiled entry, back to back from offset 0, no
// header, no trailer. A record:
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
// Each word holds three characters of kV7Alphabet: word / 1600,
// word / 40 % 40 and word % 40; a last group of one or two characters is
// filled with blanks. A reader cuts the unpacked text by the three lengths.
//
// Index file: blocks of 512 bytes, block n at offset 512 * n.
// Block 0, the control block (26 bytes used, the rest zero):
//    0  2  block size (512)       14  4  last leaf
//    2  4  root block             18  4  free list (0)
//    6  4  highest block (=root)  22  2  levels, leaves included
//   10  4  first leaf (1)         24  2  parity: xor of the 12 words before
// Node blocks 1 and up (leaves first, then each level above, root last):
//    0  4  first child (-1 in a leaf)
//    4  4  previous node on the level (0 for the first)
//    8  4  next node on the level (0 for the last)
//   12  2  key count n
//   14  2  key area start (512 - key bytes; 0 or 512 without keys)
//   16     n entries: leaf 8 bytes (key offset, key length, data offset),
//          index 12 bytes (the same, then the child that holds the keys
//          from this key on)
//   ...    zeros, then the keys packed up to the end of the block
// The leaves hold every key once, in order, linked by previous and next;
// each key of an index node is the first key below its child.
// Address keys: zone, net, node (6 bytes) and the point only when it is
// not 0 (8 bytes). Name keys: the name's characters without terminator.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/encoding.h"

namespace korvane {

// ---- Data file ----------------------------------------------------------------

// The fixed part of a data record.
struct V7RecordLayout {
  static constexpr std::size_t kZoneAt = 0;
  static constexpr std::size_t kNetAt = 2;
  static constexpr std::size_t kNodeAt = 4;
  static constexpr std::size_t kHubOrPointAt = 6;
  static constexpr std::size_t kCallCostAt = 8;
  static constexpr std::size_t kMessageFeeAt = 10;
  static constexpr std::size_t kNodeFlagsAt = 12;
  static constexpr std::size_t kModemTypeAt = 14;
  static constexpr std::size_t kPhoneLengthAt = 15;
  static constexpr std::size_t kPasswordLengthAt = 16;
  static constexpr std::size_t kSystemNameLengthAt = 17;
  static constexpr std::size_t kSysopNameLengthAt = 18;
  static constexpr std::size_t kLocationLengthAt = 19;
  static constexpr std::size_t kPackedLengthAt = 20;
  static constexpr std::size_t kBaudCodeAt = 21;
  // The phone field follows at once.
  static constexpr std::size_t kHeaderSize = 22;
};

// The length fields are 8 bits wide.
inline constexpr std::size_t kV7MaxFieldLength = 255;
// The longest record the layout allows: the header and phone, password and
// packed text of kV7MaxFieldLength bytes each.
inline constexpr std::size_t kV7LongestRecord = V7RecordLayout::kHeaderSize + 3 * kV7MaxFieldLength;

// The length of the record whose header starts at header.
inline std::size_t v7RecordLength(const uint8_t* header) {
  return V7RecordLayout::kHeaderSize + header[V7RecordLayout::kPhoneLengthAt] +
         header[V7RecordLayout::kPasswordLengthAt] + header[V7RecordLayout::kPackedLengthAt];
}

// The baud code counts steps of this many baud.
inline constexpr uint32_t kV7BaudUnit = 300;

// The node flags word.
inline constexpr uint16_t kV7FlagHub = 0x0001;
inline constexpr uint16_t kV7FlagHost = 0x0002;
inline constexpr uint16_t kV7FlagRegion = 0x0004;
inline constexpr uint16_t kV7FlagZone = 0x0008;
inline constexpr uint16_t kV7FlagCm = 0x0010;
inline constexpr uint16_t kV7FlagPoint = 0x1000;

// ---- Packed texts -------------------------------------------------------------

// The 39 characters of the base-40 packing; every other character packs
// as a blank (index 0), "a" to "z" as "A" to "Z".
inline constexpr std::string_view kV7Alphabet = " EANROSTILCHBDMUGPKYWFVJXZQ-'0123456789";

// putU16 as one 16-bit store where the machine is little-endian (the bytes
// are the same): a record's words and its packed text are written for
// every entry, and the byte stores are not always merged.
inline void putV7Word(uint8_t* p, uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    putU16(p, v);
  }
}

namespace v7_packing {

constexpr std::array<uint8_t, 256> makeIndex() {
  std::array<uint8_t, 256> index{};
  for (std::size_t i = 0; i < kV7Alphabet.size(); ++i) {
    const auto c = static_cast<unsigned char>(kV7Alphabet[i]);
    index[c] = static_cast<uint8_t>(i);
    if (c >= 'A' && c <= 'Z') index[c - 'A' + 'a'] = static_cast<uint8_t>(i);
  }
  return index;
}

// The base-40 index of every byte times 1600, 40 and 1: a group of three
// characters packs as the sum of three lookups.
struct Tables {
  std::array<uint16_t, 256> first{}, second{}, third{};
};

constexpr Tables makeTables() {
  const std::array<uint8_t, 256> index = makeIndex();
  Tables tables;
  for (std::size_t c = 0; c < 256; ++c) {
    tables.first[c] = static_cast<uint16_t>(index[c] * 1600);
    tables.second[c] = static_cast<uint16_t>(index[c] * 40);
    tables.third[c] = index[c];
  }
  return tables;
}

inline constexpr Tables kTables = makeTables();

}  // namespace v7_packing

// The base-40 index of every byte.
inline constexpr std::array<uint8_t, 256> kV7PackIndex = v7_packing::makeIndex();

// A byte as unpacking gives it back: upper case, a blank for what the
// alphabet lacks.
inline char v7PackedForm(unsigned char c) { return kV7Alphabet[kV7PackIndex[c]]; }

// Whether a word is three characters of the alphabet.
inline bool isV7Word(unsigned word) {
  const auto size = static_cast<unsigned>(kV7Alphabet.size());
  return word / 1600 < size && word / 40 % 40 < size && word % 40 < size;
}

// The three characters of a word; a part the alphabet lacks (a damaged
// word) gives "?".
inline void unpackV7Word(unsigned word, char* out) {
  const unsigned parts[3] = {word / 1600, word / 40 % 40, word % 40};
  for (int k = 0; k < 3; ++k) out[k] = parts[k] < kV7Alphabet.size() ? kV7Alphabet[parts[k]] : '?';
}

// Packs text into little-endian base-40 words at out; returns the number of
// bytes written (2 per started group of three characters).
inline std::size_t packText(std::string_view text, uint8_t* out) {
  using v7_packing::kTables;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t whole = n - n % 3;
  uint8_t* at = out;
  for (std::size_t i = 0; i < whole; i += 3, at += 2) {
    putV7Word(at, static_cast<uint16_t>(kTables.first[p[i]] + kTables.second[p[i + 1]] +
                                        kTables.third[p[i + 2]]));
  }
  // A last group of one or two characters is filled with blanks (0).
  if (n % 3 == 1) {
    putV7Word(at, kTables.first[p[whole]]);
    at += 2;
  } else if (n % 3 == 2) {
    putV7Word(at, static_cast<uint16_t>(kTables.first[p[whole]] + kTables.second[p[whole + 1]]));
    at += 2;
  }
  return static_cast<std::size_t>(at - out);
}

// The reverse: three characters per whole word of the packedLength bytes.
inline std::string unpackText(const uint8_t* words, std::size_t packedLength) {
  std::string text(packedLength / 2 * 3, ' ');
  for (std::size_t i = 0; i < packedLength / 2; ++i) unpackV7Word(getU16(words + 2 * i), &text[3 * i]);
  return text;
}

// ---- Index files --------------------------------------------------------------

inline constexpr std::size_t kV7BlockSize = 512;

// Block 0 of an index file.
struct V7ControlLayout {
  static constexpr std::size_t kBlockSizeAt = 0;
  static constexpr std::size_t kRootAt = 2;
  static constexpr std::size_t kHighestAt = 6;
  static constexpr std::size_t kFirstLeafAt = 10;
  static constexpr std::size_t kLastLeafAt = 14;
  static constexpr std::size_t kFreeListAt = 18;
  static constexpr std::size_t kLevelsAt = 22;
  static constexpr std::size_t kParityAt = 24;
  // The bytes in use; the rest of the block is zero.
  static constexpr std::size_t kUsedSize = 26;
};

// The parity a control block should hold: the xor of its words before it.
inline uint16_t v7ControlParity(const uint8_t* control) {
  uint16_t parity = 0;
  for (std::size_t at = 0; at < V7ControlLayout::kParityAt; at += 2) parity ^= getU16(control + at);
  return parity;
}

// A node block: its header, then the entries.
struct V7NodeLayout {
  static constexpr std::size_t kFirstChildAt = 0;
  static constexpr std::size_t kPreviousAt = 4;
  static constexpr std::size_t kNextAt = 8;
  static constexpr std::size_t kKeyCountAt = 12;
  static constexpr std::size_t kKeyAreaStartAt = 14;
  static constexpr std::size_t kHeaderSize = 16;
  // The first child of a leaf.
  static constexpr int32_t kNoChild = -1;
  static constexpr std::size_t kLeafEntrySize = 8;
  static constexpr std::size_t kIndexEntrySize = 12;
};

// One entry of a node; the child only in an index node.
struct V7EntryLayout {
  static constexpr std::size_t kKeyOffsetAt = 0;
  static constexpr std::size_t kKeyLengthAt = 2;
  static constexpr std::size_t kDataOffsetAt = 4;
  static constexpr std::size_t kChildAt = 8;
};

// Address keys without and with the point.
inline constexpr std::size_t kV7AddressKeyShort = 6;
inline constexpr std::size_t kV7AddressKeyLong = 8;

}  // namespace korvane
