// The warm buffers: a large buffer handed back serves the next take that fits it, and the pool
// stays within its count and size however much is handed back.
#include "platform/buffer_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using verdanote::platform::give_back_buffer;
using verdanote::platform::kPooledBufferMax;
using verdanote::platform::kPooledBufferMin;
using verdanote::platform::kPooledBuffers;
using verdanote::platform::take_buffer;
using verdanote::platform::take_buffer_for_overwrite;

// Empties the pool (every kept buffer fits a take of the smallest poolable size).
void drain_pool() {
  for (std::size_t i = 0; i < kPooledBuffers; ++i) (void)take_buffer(kPooledBufferMin);
}

std::string buffer_of(std::size_t capacity) {
  std::string s;
  s.reserve(capacity);
  return s;
}

TEST(BufferPool, AHandedBackBufferServesTheTakeThatFitsItBest) {
  drain_pool();
  std::string small = buffer_of(kPooledBufferMin), large = buffer_of(2 * kPooledBufferMin);
  const char* small_data = small.data();
  const char* large_data = large.data();
  give_back_buffer(std::move(large));
  give_back_buffer(std::move(small));

  // Larger than the small one: only the large one fits; taken empty.
  std::string a = take_buffer(kPooledBufferMin + 1);
  EXPECT_EQ(a.data(), large_data);
  EXPECT_TRUE(a.empty());
  // The small one is what is left, handed out at the size asked for.
  std::string b = take_buffer_for_overwrite(kPooledBufferMin);
  EXPECT_EQ(b.data(), small_data);
  EXPECT_EQ(b.size(), kPooledBufferMin);
  // Nothing left to hand on: a fresh buffer, of the size asked for all the same.
  std::string c = take_buffer_for_overwrite(kPooledBufferMin);
  EXPECT_NE(c.data(), small_data);
  EXPECT_NE(c.data(), large_data);
  EXPECT_EQ(c.size(), kPooledBufferMin);
  EXPECT_GE(take_buffer(3 * kPooledBufferMin).capacity(), 3 * kPooledBufferMin);
}

TEST(BufferPool, KeepsOnlyAFewBuffersBelowTheCapAndTheLargestOfThem) {
  drain_pool();
  give_back_buffer(buffer_of(kPooledBufferMax + 1));
  // One more than the pool holds, each larger than the last: the first (smallest) makes way. The
  // sizes are told apart by capacity, since a freed buffer's address may be handed out again.
  std::vector<std::size_t> given;
  for (std::size_t i = 1; i <= kPooledBuffers + 1; ++i) {
    given.push_back(kPooledBufferMin + i * 4096);
    give_back_buffer(buffer_of(given.back()));
  }
  std::multiset<std::size_t> taken;
  for (std::size_t i = 0; i < kPooledBuffers + 2; ++i) taken.insert(take_buffer(kPooledBufferMin).capacity());
  EXPECT_FALSE(taken.contains(kPooledBufferMax + 1)) << "a buffer above the cap is freed";
  EXPECT_FALSE(taken.contains(given.front())) << "the smallest made way for a larger one";
  for (std::size_t i = 1; i < given.size(); ++i) EXPECT_EQ(taken.count(given[i]), 1u) << given[i];
  EXPECT_EQ(taken.count(kPooledBufferMin), 2u) << "the takes past the kept ones are fresh";
}

}  // namespace
