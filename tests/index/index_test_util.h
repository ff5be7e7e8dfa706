// Helpers shared by the index builder tests: record files, recording
// platform.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/encoding.h"
#include "compile/compile_context.h"
#include "support/test_support.h"

namespace korvane::test {

// Returns the encoded record as a string with an explicit length, because its bytes include zeros:
// zone 1 is stored as 1, 0.
inline std::string addressRecord(FidoAddress a, uint32_t offset) {
  uint8_t r[kAddressEntrySize];
  encodeAddressEntry(r, a, offset);
  return std::string(reinterpret_cast<char*>(r), sizeof r);
}

// Takes the name first, unlike encodeSysopEntry, which wants the offset first.
inline std::string sysopRecord(const std::string& name, FidoAddress a, uint32_t offset,
                               uint8_t dup) {
  uint8_t r[kSysopEntrySize];
  encodeSysopEntry(r, offset, a, name.c_str(), dup);
  return std::string(reinterpret_cast<char*>(r), sizeof r);
}

// Cuts bytes into records of the given size, which must be above zero for the loop to advance. An
// incomplete tail is dropped: 25 bytes at size 12 give two records.
inline std::vector<std::string> splitRecords(const std::string& bytes, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + size <= bytes.size(); i += size) out.push_back(bytes.substr(i, size));
  return out;
}

// Remembers every rename (file names only).
class RenameLog : public FaultPlatform {
 public:
  bool rename(const std::string& from, const std::string& to) override {
    // Logged before the base class acts, so failed renames are recorded too. Without a slash,
    // rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
    renamed.emplace_back(from.substr(from.rfind('/') + 1), to.substr(to.rfind('/') + 1));
    return FaultPlatform::rename(from, to);
  }
  std::vector<std::pair<std::string, std::string>> renamed;
};

// Names of the files in dir whose names contain `part`.
inline std::vector<std::string> filesLike(const ScratchDir& dir, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& name : dir.list()) {
    if (name.find(part) != std::string::npos) out.push_back(name);
  }
  return out;
}

}  // namespace korvane::test
