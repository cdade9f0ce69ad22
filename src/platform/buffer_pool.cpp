// The process's few warm large buffers.
#include "platform/buffer_pool.h"

#include <mutex>
#include <utility>

namespace verdanote::platform {
namespace {

struct Pool {
  std::mutex mu;
  std::string kept[kPooledBuffers];
  std::size_t count = 0;  // kept[0..count) hold buffers
};

Pool& pool() {
  // Never destroyed: answers may still be handed back while the process ends.
  static Pool* const p = new Pool;
  return *p;
}

bool poolable(std::size_t capacity) { return capacity >= kPooledBufferMin && capacity <= kPooledBufferMax; }

// The kept buffer that fits `capacity` most closely, taken out of the pool; empty when none fits.
std::string take_kept(std::size_t capacity) {
  std::string out;
  if (!poolable(capacity)) return out;
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  std::size_t best = p.count;
  for (std::size_t i = 0; i < p.count; ++i) {
    const std::size_t c = p.kept[i].capacity();
    if (c >= capacity && (best == p.count || c < p.kept[best].capacity())) best = i;
  }
  if (best == p.count) return out;
  out.swap(p.kept[best]);
  p.kept[best].swap(p.kept[--p.count]);
  return out;
}

}  // namespace

std::string take_buffer(std::size_t capacity) {
  std::string out = take_kept(capacity);
  out.clear();
  out.reserve(capacity);
  return out;
}

std::string take_buffer_for_overwrite(std::size_t size) {
  std::string out = take_kept(size);
  out.resize(size);
  return out;
}

void keep_buffer(std::string buffer) {
  if (!poolable(buffer.capacity())) return;
  std::string dropped;  // freed, like a buffer not kept, after the lock is let go
  {
    Pool& p = pool();
    std::lock_guard lock(p.mu);
    if (p.count < kPooledBuffers) {
      p.kept[p.count++].swap(buffer);
      return;
    }
    // Full: the smallest kept buffer makes way for a larger one, so that what stays fits the
    // largest calls.
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < p.count; ++i) {
      if (p.kept[i].capacity() < p.kept[smallest].capacity()) smallest = i;
    }
    if (p.kept[smallest].capacity() >= buffer.capacity()) return;
    dropped.swap(p.kept[smallest]);
    p.kept[smallest].swap(buffer);
  }
}

}  // namespace verdanote::platform
