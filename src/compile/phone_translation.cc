// Phone translation and call cost.
#include "compile/phone_translation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compile/data_record.h"

namespace korvane {
namespace {

// The start of the whole flag equal to name in flagList, or npos.
std::size_t findFlag(std::string_view flagList, std::string_view name) {
  const char* const begin = flagList.data();
  const char* const end = begin + flagList.size();
  const char* at = begin;
  for (;;) {
    const std::size_t left = static_cast<std::size_t>(end - at);
    const auto* comma = left ? static_cast<const char*>(std::memchr(at, ',', left)) : nullptr;
    const char* stop = comma ? comma : end;
    if (static_cast<std::size_t>(stop - at) == name.size() &&
        (name.empty() || std::memcmp(at, name.data(), name.size()) == 0)) {
      return static_cast<std::size_t>(at - begin);
    }
    if (!comma) return std::string_view::npos;
    at = comma + 1;
  }
}

// The cost of a phone that no cost entry matches; kept out of
// translatePhone, where a static is checked for its construction on every
// call.
const CostEntry kNoCost{};

// The dial string is put together in the translation itself.
void appendDial(PhoneTranslation& out, std::string_view piece) {
  std::size_t take = std::min(piece.size(), kMaxDialString - out.dialLength);
  if (take > 0) std::memcpy(out.dial + out.dialLength, piece.data(), take);
  out.dialLength += take;
}

// replacement, the rest of the phone and the suffix of a matching entry.
void buildDial(PhoneTranslation& out, const DialEntry& entry, std::string_view rest) {
  appendDial(out, entry.replacement);
  appendDial(out, rest);
  appendDial(out, entry.suffix);
}

}  // namespace

std::optional<std::string_view> matchDialPrefix(std::string_view phone, std::string_view prefix) {
  std::size_t p = 0;
  std::size_t q = 0;
  for (;;) {
    while (p < phone.size() && phone[p] == '-') ++p;
    while (q < prefix.size() && prefix[q] == '-') ++q;
    if (q == prefix.size()) return phone.substr(p);
    if (p == phone.size() || phone[p] != prefix[q]) return std::nullopt;
    ++p;
    ++q;
  }
}

bool hasFlag(std::string_view flagList, std::string_view name) {
  return findFlag(flagList, name) != std::string_view::npos;
}

// Every C (either case) is a candidate, found sixteen bytes at a time (a
// list shorter than that byte by byte: copying it into a block would stall
// the block's load); a candidate is the flag when an M follows and commas or
// the ends of the list stand around the two.
bool hasCmFlag(std::string_view flagList) {
  const char* const text = flagList.data();
  const std::size_t n = flagList.size();
  auto isCmAt = [text, n](std::size_t i) {
    return i + 2 <= n && (text[i + 1] | 0x20) == 'm' && (i == 0 || text[i - 1] == ',') &&
           (i + 2 == n || text[i + 2] == ',');
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i c = _mm_set1_epi8('c');
  // Only C and c become c with the case bit set.
  auto candidatesAt = [&](std::size_t at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(block, caseBit), c)));
  };
  if (n >= 16) {
    for (; i < n; i += 16) {
      uint32_t candidates;
      if (n - i >= 16) {
        candidates = candidatesAt(i);
      } else {
        // The last block ends with the list; its bytes before i were seen.
        candidates = candidatesAt(n - 16) >> (16 - (n - i));
      }
      for (; candidates != 0; candidates &= candidates - 1) {
        if (isCmAt(i + static_cast<unsigned>(__builtin_ctz(candidates)))) return true;
      }
    }
    return false;
  }
#endif
  for (; i < n; ++i) {
    if ((text[i] | 0x20) == 'c' && isCmAt(i)) return true;
  }
  return false;
}

bool mayRemoveFlags(const GlobalConfig& global) {
  if (global.costTable) {
    for (const CostEntry& entry : global.costTable->entries) {
      if (entry.flagsToRemove) return true;
    }
  }
  if (global.dialTable) {
    const DialTable& dial = *global.dialTable;
    if (dial.localValues && dial.localValues->costPart &&
        dial.localValues->costPart->flagsToRemove) {
      return true;
    }
    for (const DialEntry& entry : dial.entries) {
      if (entry.costPart && entry.costPart->flagsToRemove) return true;
    }
  }
  return false;
}

void removeFlags(std::string& flagList, std::string_view toRemove) {
  std::size_t start = 0;
  while (start <= toRemove.size()) {
    std::size_t end = toRemove.find(',', start);
    if (end == std::string_view::npos) end = toRemove.size();
    std::string_view name = toRemove.substr(start, end - start);
    if (!name.empty()) {
      std::size_t at = findFlag(flagList, name);
      if (at != std::string_view::npos) {
        std::size_t length = name.size();
        if (at + length < flagList.size()) ++length;  // the ',' after it
        flagList.erase(at, length);
      }
    }
    if (end == toRemove.size()) break;
    start = end + 1;
  }
}

void translatePhone(const GlobalConfig& global, std::string_view phone, bool nullPhone,
                    std::string& flagList, PhoneTranslation& out) {
  out.dialLength = 0;
  if (nullPhone) {
    out.cost = static_cast<uint16_t>(global.costNullPhoneCost);
    out.fee = static_cast<uint16_t>(global.costNullPhoneFee);
    return;
  }

  // The configuration guarantees a final empty-prefix entry in both tables;
  // a table built without one leaves the defaults of an empty cost entry.
  const CostEntry* cost = &kNoCost;
  if (global.costTable) {
    for (const CostEntry& entry : global.costTable->entries) {
      if (matchDialPrefix(phone, entry.prefix)) {
        cost = &entry;
        break;
      }
    }
  }

  bool translated = false;
  if (global.dialTable) {
    const DialTable& dial = *global.dialTable;
    if (dial.localValues) {
      const DialEntry& local = *dial.localValues;
      if (auto rest = matchDialPrefix(phone, local.prefix)) {
        for (const std::string& exchange : dial.localExchanges) {
          if (!matchDialPrefix(*rest, exchange)) continue;
          buildDial(out, local, *rest);
          if (local.costPart) cost = &*local.costPart;
          translated = true;
          break;
        }
      }
    }
    if (!translated) {
      for (const DialEntry& entry : dial.entries) {
        auto rest = matchDialPrefix(phone, entry.prefix);
        if (!rest) continue;
        buildDial(out, entry, *rest);
        if (entry.costPart) cost = &*entry.costPart;
        break;
      }
    }
  }

  if (global.dash2comma || global.nodash) {
    // dash2comma first: with both, no dash is left to erase.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.dialLength; ++i) {
      char c = out.dial[i];
      if (c == '-') {
        if (global.dash2comma) {
          c = ',';
        } else {
          continue;
        }
      }
      out.dial[kept++] = c;
    }
    out.dialLength = kept;
  }
  out.cost = static_cast<uint16_t>(cost->cost);
  out.fee = static_cast<uint16_t>(cost->fee);
  if (cost->flagsToRemove) removeFlags(flagList, *cost->flagsToRemove);
}

}  // namespace korvane
