// Names of the database files and of the temporary files of one
// compilation. Temporary names are the temporary directory ("" or ending in
// "/") followed by a fixed 8.3 name.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/path.h"
#include "common/platform.h"
#include "config/config_types.h"

namespace korvane {

// A database file another program holds (a mailer reading it, another run
// writing it) is tried again after each of this many one-second waits.
inline constexpr int kDatabaseRetries = 15;

inline constexpr const char* kAddressEntryFile = "NodexNdx.$$$";  // AddressEntry, compile order
inline constexpr const char* kUniqueAddressFile = "NODEXNDX.$$1";  // one per address
inline constexpr const char* kSysopEntryFile = "SysOpLst.$$$";    // SysopEntry, compile order
inline constexpr const char* kSysopLevelFile = "SYSOPNDX.$$$";    // sysop index input

// Under which names a compilation writes the database: those of the
// database in place, or (killafter) temporary names beside them, which are
// moved into place at its end.
enum class DatabaseNames { InPlace, Temporary };

inline DatabaseNames databaseNamesOf(const GlobalConfig& global) {
  return global.killAfter ? DatabaseNames::Temporary : DatabaseNames::InPlace;
}

// "%s.DA%c": "T", or "$" under temporary names.
inline std::string dataFileName(const std::string& base, DatabaseNames names) {
  return base + (names == DatabaseNames::Temporary ? ".DA$" : ".DAT");
}
// "%s.ND%c": "X", or "$" under temporary names.
inline std::string indexFileName(const std::string& base, DatabaseNames names) {
  return base + (names == DatabaseNames::Temporary ? ".ND$" : ".NDX");
}
// "%s.DT%c": "P", or "$" under temporary names: the Version 7+ lines beside
// the data file.
inline std::string dtpFileName(const std::string& base, DatabaseNames names) {
  return base + (names == DatabaseNames::Temporary ? ".DT$" : ".DTP");
}
// The user list, or, under temporary names, the list beside it whose
// extension ends in "$" ("FIDOUSER.LST" is written as "FIDOUSER.LS$"; a
// name without an extension gets ".$$$").
inline std::string userListFileName(const std::string& path, DatabaseNames names) {
  if (names == DatabaseNames::InPlace) return path;
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return path + ".$$$";
  if (dot + 1 == path.size()) return path + "$$$";
  if (path.back() == '$') return path + "$";
  return path.substr(0, path.size() - 1) + "$";
}

// The files a compilation under temporary names makes beside the database
// and moves into place at its end.
inline std::vector<std::string> temporaryDatabaseFiles(const CompileDef& def) {
  constexpr DatabaseNames kTemporary = DatabaseNames::Temporary;
  std::vector<std::string> names = {dataFileName(def.databasePath, kTemporary),
                                    indexFileName(def.databasePath, kTemporary)};
  if (!def.sysopIndexPath.empty()) names.push_back(indexFileName(def.sysopIndexPath, kTemporary));
  if (!def.userListPath.empty()) names.push_back(userListFileName(def.userListPath, kTemporary));
  if (def.v7Plus) names.push_back(dtpFileName(def.databasePath, kTemporary));
  return names;
}

// The old file in place, opened for update without being cut: its pages are
// written over instead of freed and taken anew, and it is cut to the new
// length when it is closed. Null when there is none under the name as built
// (*absent is then true): a link there is not written through, and a file
// of another spelling is left alone. Null with *absent false on any other
// failure, with the platform's error.
inline std::unique_ptr<File> openOldInPlace(const std::string& path, bool* absent = nullptr) {
  std::unique_ptr<File> file = platform().open(path, Access::ReadWrite, Share::DenyAll);
  bool none = !file && (platform().lastError() == ENOENT || platform().lastError() == ELOOP);
  if (file && file->path() != normalizeSeparators(path)) {
    file->close();
    file.reset();
    none = true;
  }
  if (absent) *absent = none;
  return file;
}

inline std::string tempFile(const std::string& tmpPath, const char* name) { return tmpPath + name; }

}  // namespace korvane
