// The DOMAIN of the BinkdNodes keyword: a word binkd reads whole in a node
// line's address ("2:5020/1042@fidonet").
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane {

// 1 to 32 letters, digits, '-', '_' and '.'.
inline bool isBinkdDomain(std::string_view domain) {
  constexpr std::size_t kMaxBinkdDomain = 32;
  if (domain.empty() || domain.size() > kMaxBinkdDomain) return false;
  for (char c : domain) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace korvane
