// A few large buffers kept warm between calls. A large document passes through two buffers of
// about its size (the text read, and the answer line it is escaped into); a fresh block of that
// size is a new mapping whose every page faults in on first touch, and is unmapped again when the
// call ends. Handing those buffers on to the next call instead keeps their pages.
//
// The pool is one for the whole process, not one per worker, and bounded in count and size, so
// an idle server holds at most a few megabytes more. Small buffers never enter it: they come from
// the allocator's per-thread arenas, which serve them warm without a shared lock.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace verdanote::platform {

// Buffers smaller than this are left to the allocator.
inline constexpr std::size_t kPooledBufferMin = 256 * 1024;
// Buffers larger than this are freed rather than kept (a pathological answer, e.g. a document of
// control characters, whose every byte becomes seven).
inline constexpr std::size_t kPooledBufferMax = 4 * 1024 * 1024;
// How many buffers are kept at most.
inline constexpr std::size_t kPooledBuffers = 4;

// An empty string whose capacity is at least `capacity`: a kept buffer when one is large enough,
// else a fresh reservation.
std::string take_buffer(std::size_t capacity);

// A string of exactly `size` bytes whose content is to be overwritten: a kept buffer keeps the
// bytes it last held (only those beyond its last length are zeroed), so reading into it touches
// nothing twice.
std::string take_buffer_for_overwrite(std::size_t size);

// Keeps `buffer` for a later take when its capacity is within the pool's range and there is room;
// frees it otherwise. Its content is dropped either way. Never blocks for long: the kept buffers
// are only exchanged under the pool's lock, and any freeing happens outside it.
void keep_buffer(std::string buffer);

// keep_buffer for a buffer large enough to be kept; a small one is left to its owner to free, at
// the cost of one comparison (every answer line passes here).
inline void give_back_buffer(std::string&& buffer) {
  if (buffer.capacity() >= kPooledBufferMin) keep_buffer(std::move(buffer));
}

}  // namespace verdanote::platform
