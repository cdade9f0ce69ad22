// MappedArray keeps its contents across growth well past its first mapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/mapped_array.h"

namespace verdanote {

using verdanote::platform::MappedArray;

namespace {

// 300000 appends of text pieces and of numbers outgrow the first mapping many times over. The
// numbers are checked at every 997th index and at the last, and one push_back after release()
// shows the array can be used again.
TEST(MappedArray, KeepsContentsAcrossGrowth) {
  MappedArray<char> bytes;
  MappedArray<std::uint64_t> numbers;
  std::string expected;
  for (std::uint64_t i = 0; i < 300000; ++i) {
    const std::string piece = std::to_string(i) + "/";
    bytes.append(piece.data(), piece.size());
    expected += piece;
    numbers.push_back(i * 7);
  }
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_EQ(std::string(bytes.data(), bytes.size()), expected);
  ASSERT_EQ(numbers.size(), 300000u);
  for (std::uint64_t i = 0; i < numbers.size(); i += 997) ASSERT_EQ(numbers[i], i * 7);
  EXPECT_EQ(numbers[299999], 299999u * 7);
  numbers.release();
  EXPECT_TRUE(numbers.empty());
  numbers.push_back(5);  // usable again after release
  EXPECT_EQ(numbers[0], 5u);
}

}  // namespace
}  // namespace verdanote
