// Version 7 data records and the base-40 text packing (layout in
// data_record.h).
#include "compile/data_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/encoding.h"
#include "common/short_copy.h"
#include "compile/phone_translation.h"

namespace korvane {
namespace {

// The base-40 value of every byte times 1600, 40 and 1: a group of three
// characters packs as the sum of three lookups.
struct PackTables {
  std::array<uint16_t, 256> first{}, second{}, third{};
};

constexpr PackTables makePackTables() {
  PackTables tables;
  for (std::size_t i = 0; i < kPackAlphabet.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(kPackAlphabet[i]);
    for (unsigned char k : {c, static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)}) {
      tables.first[k] = static_cast<uint16_t>(i * 1600);
      tables.second[k] = static_cast<uint16_t>(i * 40);
      tables.third[k] = static_cast<uint16_t>(i);
    }
  }
  return tables;
}

constexpr PackTables kPack = makePackTables();

// putU16 as one 16-bit store where the machine is little-endian (the bytes
// are the same): the record's words and the packed text are written for
// every entry, and the byte stores are not always merged.
inline void put16(uint8_t* p, uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    putU16(p, v);
  }
}
inline void put16(uint8_t* p, int16_t v) { put16(p, static_cast<uint16_t>(v)); }

}  // namespace

std::size_t packText(std::string_view text, uint8_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t whole = n - n % 3;
  uint8_t* at = out;
  for (std::size_t i = 0; i < whole; i += 3, at += 2) {
    put16(at, static_cast<uint16_t>(kPack.first[p[i]] + kPack.second[p[i + 1]] +
                                     kPack.third[p[i + 2]]));
  }
  // A last group of one or two characters is filled with blanks (0).
  if (n % 3 == 1) {
    put16(at, kPack.first[p[whole]]);
    at += 2;
  } else if (n % 3 == 2) {
    put16(at, static_cast<uint16_t>(kPack.first[p[whole]] + kPack.second[p[whole + 1]]));
    at += 2;
  }
  return static_cast<std::size_t>(at - out);
}

std::string unpackText(const uint8_t* words, std::size_t packedLength) {
  std::string text;
  for (std::size_t i = 0; i + 1 < packedLength; i += 2) {
    unsigned word = getU16(words + i);
    unsigned parts[3] = {word / 1600, (word / 40) % 40, word % 40};
    for (unsigned part : parts) text += part < kPackAlphabet.size() ? kPackAlphabet[part] : '?';
  }
  return text;
}

std::size_t buildDataRecord(const V7RecordInput& in, uint8_t* out) {
  std::string_view dial = in.dialString.substr(0, kMaxDialString);
  std::string_view password = in.password.substr(0, kMaxFieldLength);

  // The texts together to what every reader unpacks (which also keeps each
  // within its 8-bit length field): location first, then system name, then
  // sysop name, which keeps at least 156 characters and so always the 40 of
  // it that the sysop index's key holds.
  std::string_view prefix = in.redirected ? std::string_view("-R-") : std::string_view();
  std::string_view system = in.systemName;
  std::string_view sysop = in.sysopName;
  std::string_view location = in.location;
  std::size_t total = prefix.size() + system.size() + sysop.size() + location.size();
  if (total > kMaxPackedCharacters) {
    std::size_t excess = total - kMaxPackedCharacters;
    for (std::string_view* text : {&location, &system, &sysop}) {
      const std::size_t cut = std::min(excess, text->size());
      text->remove_suffix(cut);
      excess -= cut;
    }
  }

  put16(out + 0, in.address.zone);
  put16(out + 2, in.address.net);
  put16(out + 4, in.address.node);
  put16(out + 6, in.hubOrPoint);
  put16(out + 8, in.callCost);
  put16(out + 10, in.messageFee);
  put16(out + 12, in.nodeFlags);
  putU8(out + 14, in.modemType);
  putU8(out + 15, static_cast<uint8_t>(dial.size()));
  putU8(out + 16, static_cast<uint8_t>(password.size()));
  putU8(out + 17, static_cast<uint8_t>(prefix.size() + system.size()));
  putU8(out + 18, static_cast<uint8_t>(sysop.size()));
  putU8(out + 19, static_cast<uint8_t>(location.size()));
  putU8(out + 21, baudCode(in.baud));

  std::size_t at = kV7FixedSize;
  copyShort(reinterpret_cast<char*>(out + at), dial.data(), dial.size());
  at += dial.size();
  copyShort(reinterpret_cast<char*>(out + at), password.data(), password.size());
  at += password.size();

  // The four texts one after the other, each copied on its own: a loop over
  // them keeps its list on the stack and costs more than the copies.
  char text[kMaxPackedCharacters];
  std::size_t length = prefix.size();
  copyShort(text, prefix.data(), prefix.size());
  copyShort(text + length, system.data(), system.size());
  length += system.size();
  copyShort(text + length, sysop.data(), sysop.size());
  length += sysop.size();
  copyShort(text + length, location.data(), location.size());
  length += location.size();
  std::size_t packed = packText(std::string_view(text, length), out + at);
  putU8(out + 20, static_cast<uint8_t>(packed));
  return at + packed;
}

uint8_t modemTypeOf(std::string_view flagList, const std::vector<TypeDef>& typeTable,
                    bool bitType) {
  uint8_t type = 0;
  for (const TypeDef& entry : typeTable) {
    if (!hasFlag(flagList, entry.name)) continue;
    if (!bitType) return entry.value;
    type = static_cast<uint8_t>(type | entry.value);
  }
  return type;
}

}  // namespace korvane
