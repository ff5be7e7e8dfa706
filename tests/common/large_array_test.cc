#include "common/large_array.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvane {
namespace {

// Growing from the heap to mapped memory and shrinking back keeps every
// element; mapped blocks start on a huge-page boundary.
TEST(LargeVector, KeepsItsElementsAcrossTheSizeWhereMemoryIsMapped) {
  LargeVector<uint64_t> values;
  for (uint64_t i = 0; i < 700000; ++i) {  // 5.6 MB, through several reallocations
    values.push_back(i * 2654435761u);
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % (std::uintptr_t{2} << 20), 0u);
  for (uint64_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], i * 2654435761u) << i;
  values.resize(1000);
  values.shrink_to_fit();
  for (uint64_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], i * 2654435761u) << i;
  LargeVector<uint64_t> filled(300000, 7);  // made with a value: every element has it
  for (uint64_t v : filled) ASSERT_EQ(v, 7u);
}

// A smaller request reuses the memory as it is; a larger one gets memory of
// the larger size, from the heap or mapped.
TEST(ReusedMemory, GrowsOnlyWhenAskedForMore) {
  ReusedMemory memory;
  auto* small = static_cast<uint64_t*>(memory.reserve(4096));
  small[0] = 42;
  EXPECT_EQ(memory.reserve(100), small);
  EXPECT_EQ(small[0], 42u);
  for (std::size_t bytes : {std::size_t{8} << 20, std::size_t{24} << 20}) {
    auto* large = static_cast<uint64_t*>(memory.reserve(bytes));
    for (std::size_t i = 0; i < bytes / sizeof(uint64_t); i += 512) large[i] = i;
    for (std::size_t i = 0; i < bytes / sizeof(uint64_t); i += 512) ASSERT_EQ(large[i], i);
    EXPECT_EQ(memory.reserve(bytes / 2), large);
  }
}

}  // namespace
}  // namespace korvane
