#include "common/comma_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// What the scan must find, one byte at a time.
CommaScan expectedScan(const std::string& text, bool stopAtNul) {
  CommaScan scan;
  scan.end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (stopAtNul && text[i] == '\0') {
      scan.end = i;
      break;
    }
    if (text[i] == ',' && scan.commas < CommaScan::kMaxCommas) {
      scan.at[scan.commas++] = static_cast<uint32_t>(i);
    }
  }
  return scan;
}

void expectSame(const CommaScan& got, const CommaScan& want, const std::string& what) {
  ASSERT_EQ(got.end, want.end) << what;
  ASSERT_EQ(got.commas, want.commas) << what;
  for (std::size_t k = 0; k < want.commas; ++k) ASSERT_EQ(got.at[k], want.at[k]) << what << " comma " << k;
}

// Commas and NULs at every position around the 64-byte windows, in texts of
// every length up to three windows, read both from a padded buffer (whose
// bytes past the text are commas and NULs that must not count) and from
// exactly the text's bytes.
TEST(CommaScan, FindsTheFirstSevenCommasAndTheFirstNulAtEveryPosition) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (std::size_t n = 0; n <= 192; ++n) {
    for (int round = 0; round < 40; ++round) {
      std::string text(n, 'x');
      // Few commas, many commas or none; now and then a NUL.
      const unsigned density = round % 4 == 0 ? 0 : 1 + round % 8;
      for (char& c : text) {
        if (density != 0 && next() % density == 0) c = ',';
      }
      if (round % 3 == 0 && n > 0) text[next() % n] = '\0';
      for (NulByte nul : {NulByte::Ordinary, NulByte::EndsText}) {
        const CommaScan want = expectedScan(text, nul == NulByte::EndsText);
        const std::string what = "length " + std::to_string(n) + " round " + std::to_string(round);
        std::vector<char> padded(n + 64, ',');
        for (std::size_t i = n; i < padded.size(); i += 2) padded[i] = '\0';
        std::copy(text.begin(), text.end(), padded.begin());
        expectSame(scanCommas(padded.data(), n, nul, padded.size()), want, what + " padded");
        std::vector<char> exact(text.begin(), text.end());
        expectSame(scanCommas(exact.data(), n, nul, n), want, what + " exact");
      }
    }
  }
}

}  // namespace
}  // namespace korvane
