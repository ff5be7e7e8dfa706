#include "common/nodelist_crc.h"

#include <random>

#include "support/test_support.h"

namespace korvane::test {
namespace {

uint16_t bitwise(std::string_view bytes, uint16_t crc) {
  for (unsigned char c : bytes) {
    crc ^= static_cast<uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

TEST(NodelistCrc, CheckValue) { EXPECT_EQ(updateNodelistCrc("123456789", 0), 0x31C3); }

TEST(NodelistCrc, AnyLengthAndStartValueAgreeWithTheBitwiseDefinition) {
  std::mt19937 random(1);
  // Long pieces are folded with carry-less multiplication where the
  // processor has it, short ones go through tables.
  std::string bytes(1200, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    uint16_t start = static_cast<uint16_t>(random());
    std::string_view part(bytes.data(), length);
    ASSERT_EQ(updateNodelistCrc(part, start), bitwise(part, start)) << length;
  }
}

// The CRC of a real list covers every line after the first, line ends
// included, up to the end-of-file character.
TEST(NodelistCrc, RealListsMatchTheirHeaders) {
  NEEDS_REAL_FIXTURES();
  struct Case {
    const char* fixture;
    uint16_t crc;
  };
  const Case cases[] = {{"fidonet/NODELIST.122", 22374},
                        {"tqwnet/chain-a/expected.tqwnet.233", 18117},
                        {"tqwnet/chain-c/tqwnet.311", 43772}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string list = readFile(fixturePath(c.fixture));
    std::size_t body = list.find('\n') + 1;
    std::size_t end = list.find('\x1A');
    if (end == std::string::npos) end = list.size();
    EXPECT_EQ(updateNodelistCrc(std::string_view(list).substr(body, end - body), 0), c.crc);
  }
}

}  // namespace
}  // namespace korvane::test
