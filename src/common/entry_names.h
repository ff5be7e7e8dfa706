// Names of directory entries, as both platforms judge them.
#pragma once

#include <cstddef>
#include <string>

namespace korvane {

// A name makePrivateDirectory gives with that prefix: the prefix and six
// letters or digits.
inline bool isPrivateName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

// One entry of a directory: not empty, no "/", not "." or "..".
inline bool singleName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace korvane
