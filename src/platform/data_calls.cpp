// The system's data calls, and the switch that lets a test put its own in their place.
#include "platform/data_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace verdanote::platform {
namespace {

DataCalls system_calls;
// Starts at system_calls, a static object, so data_calls() always has a target even before any
// test swaps in its own.
std::atomic<DataCalls*> in_force{&system_calls};

}  // namespace

long DataCalls::write(int fd, const void* bytes, std::size_t length) { return ::write(fd, bytes, length); }

long DataCalls::pwrite(int fd, const void* bytes, std::size_t length, std::int64_t offset) {
  return ::pwrite(fd, bytes, length, static_cast<off_t>(offset));
}

int DataCalls::reserve(int fd, std::int64_t length) {
#if defined(__linux__)
  // FALLOC_FL_KEEP_SIZE allocates blocks for bytes [0, length) while the file's reported size
  // stays as it was.
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
#else
  (void)fd;
  (void)length;
  // Off Linux, a reservation always fails with EOPNOTSUPP, the same answer as a file system that
  // cannot reserve.
  errno = EOPNOTSUPP;
  return -1;
#endif
}

int DataCalls::sync(int fd) { return ::fsync(fd); }

DataCalls& data_calls() { return *in_force.load(std::memory_order_acquire); }

// exchange installs the new calls and keeps the previous ones in one step, so nested scopes
// restore correctly when they close in reverse order.
ScopedDataCalls::ScopedDataCalls(DataCalls& calls) : previous_(in_force.exchange(&calls, std::memory_order_acq_rel)) {}

ScopedDataCalls::~ScopedDataCalls() { in_force.store(previous_, std::memory_order_release); }

}  // namespace verdanote::platform
