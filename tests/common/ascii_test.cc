#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// Every byte value at every position of a word and in the tail, among
// neighbours that carry into or borrow from it when the word arithmetic
// is wrong ("@", "[", "`", "{", 0x7F, 0xFF).
TEST(UpperCaseAscii, MapsOnlyLowerCaseLettersAtEveryPosition) {
  const std::string neighbours = "@[`{\x7f\xff" "aZ";
  for (int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at < 11; ++at) {
      std::string text;
      for (std::size_t i = 0; i < 11; ++i) text += neighbours[(i + at) % neighbours.size()];
      text[at] = static_cast<char>(c);
      std::string expected = text;
      for (char& ch : expected) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      }
      upperCaseAscii(text);
      ASSERT_EQ(text, expected) << "byte " << c << " at " << at;
    }
  }
}

}  // namespace
}  // namespace korvane
