// Names of the database files and of the temporary files of one
// compilation. Temporary names are the temporary directory ("" or ending in
// "/") followed by a fixed 8.3 name.
#pragma once

#include <string>

namespace korvane {

inline constexpr const char* kAddressEntryFile = "NodexNdx.$$$";  // AddressEntry, compile order
inline constexpr const char* kUniqueAddressFile = "NODEXNDX.$$1";  // one per address
inline constexpr const char* kSysopEntryFile = "SysOpLst.$$$";    // SysopEntry, compile order
inline constexpr const char* kSysopLevelFile = "SYSOPNDX.$$$";    // sysop index input

// "%s.DA%c": "T", or "$" while the database is built under temporary names.
inline std::string dataFileName(const std::string& base, bool killAfter) {
  return base + (killAfter ? ".DA$" : ".DAT");
}
// "%s.ND%c": "X", or "$" under temporary names.
inline std::string indexFileName(const std::string& base, bool killAfter) {
  return base + (killAfter ? ".ND$" : ".NDX");
}

inline std::string tempFile(const std::string& tmpPath, const char* name) { return tmpPath + name; }

}  // namespace korvane
