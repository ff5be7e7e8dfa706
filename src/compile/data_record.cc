// Version 7 data records (layout in compile/v7_format.h).
#include "compile/data_record.h"

#include <algorithm>

#include "common/encoding.h"
#include "common/short_copy.h"
#include "compile/phone_translation.h"

namespace korvane {
namespace {

// The record's words as the packed text's: one store each.
inline void put16(uint8_t* p, uint16_t v) { putV7Word(p, v); }
inline void put16(uint8_t* p, int16_t v) { putV7Word(p, static_cast<uint16_t>(v)); }

}  // namespace

std::size_t buildDataRecord(const V7RecordInput& in, uint8_t* out) {
  std::string_view dial = in.dialString.substr(0, kMaxDialString);
  std::string_view password = in.password.substr(0, kV7MaxFieldLength);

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

  using Record = V7RecordLayout;
  put16(out + Record::kZoneAt, in.address.zone);
  put16(out + Record::kNetAt, in.address.net);
  put16(out + Record::kNodeAt, in.address.node);
  put16(out + Record::kHubOrPointAt, in.hubOrPoint);
  put16(out + Record::kCallCostAt, in.callCost);
  put16(out + Record::kMessageFeeAt, in.messageFee);
  put16(out + Record::kNodeFlagsAt, in.nodeFlags);
  putU8(out + Record::kModemTypeAt, in.modemType);
  putU8(out + Record::kPhoneLengthAt, static_cast<uint8_t>(dial.size()));
  putU8(out + Record::kPasswordLengthAt, static_cast<uint8_t>(password.size()));
  putU8(out + Record::kSystemNameLengthAt, static_cast<uint8_t>(prefix.size() + system.size()));
  putU8(out + Record::kSysopNameLengthAt, static_cast<uint8_t>(sysop.size()));
  putU8(out + Record::kLocationLengthAt, static_cast<uint8_t>(location.size()));
  putU8(out + Record::kBaudCodeAt, baudCode(in.baud));

  std::size_t at = Record::kHeaderSize;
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
  putU8(out + Record::kPackedLengthAt, static_cast<uint8_t>(packed));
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
