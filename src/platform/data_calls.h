// The calls that put a file's data on storage (write, positioned write, reservation, flush), behind
// one seam: the system's by default, a test's own in their place so that a full disk, a write that
// stops half-way or a failing flush can be had on demand without a small mount or a limit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace verdanote::platform {

// Each call answers as the system call it stands for: a count or 0 on success, -1 with errno set
// on failure. The defaults are the system's, so a fake overrides only the calls it makes fail.
class DataCalls {
 public:
  virtual ~DataCalls() = default;
  virtual long write(int fd, const void* bytes, std::size_t length);
  virtual long pwrite(int fd, const void* bytes, std::size_t length, std::int64_t offset);
  // Reserves storage for the first `length` bytes without changing the file's size.
  virtual int reserve(int fd, std::int64_t length);
  // Flushes the file's data and metadata.
  virtual int sync(int fd);
};

// The calls in force: the system's unless a ScopedDataCalls is alive.
DataCalls& data_calls();

// Puts `calls` in place of the system's for its lifetime, for every thread; for tests, one at a time.
class ScopedDataCalls {
 public:
  explicit ScopedDataCalls(DataCalls& calls);
  ~ScopedDataCalls();
  ScopedDataCalls(const ScopedDataCalls&) = delete;
  ScopedDataCalls& operator=(const ScopedDataCalls&) = delete;

 private:
  DataCalls* previous_;
};

}  // namespace verdanote::platform
