// Whole-file reading, atomic replacement and inode-stable locking over POSIX descriptors: what the
// native bridge's platform layer and the server's plain document access both stand on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

namespace pinnock::posix {

// Faults these helpers report themselves; every other error is the errno of the failed call.
enum class FileErrc {
  write_zero = 1,    // a write accepted no bytes
  not_regular_file,  // what was opened is a folder, pipe, device or socket
  too_large,         // the file holds more than the caller's limit
  replaced,          // the path kept pointing at another file while a lock was being taken
};
const std::error_category& file_category();
std::error_code make_error_code(FileErrc e);

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Writes all `length` bytes, continuing short writes and retrying interrupted ones. Fails with the
// errno of the write, or write_zero when a write accepts nothing.
std::error_code write_all(int fd, const std::uint8_t* bytes, std::size_t length);

// Reads the regular file at `path` (a link there is refused, a pipe or device never blocks the
// caller) into `out`. Fails with the errno of open/fstat/read, not_regular_file, or too_large when
// the file holds more than `max_bytes`, also when it grows past that while being read.
std::error_code read_regular_file(const std::string& path, std::size_t max_bytes, std::string& out);

// Replaces the content of the existing regular file at `path` as a whole: a temporary file in the
// same folder with the document's permission bits, flushed to storage, then renamed over it, so a
// reader sees the old or the new content and a failure leaves the old one. Never creates the
// document: a missing one fails with ENOENT, one that may not be written with its open error, a
// link with ELOOP. When `in_place_if_folder_refuses` is set and the folder refuses a new file
// (EACCES, EPERM), the document is truncated and written in place instead.
std::error_code replace_file_contents(const std::string& path, const std::uint8_t* bytes, std::size_t length,
                                      bool in_place_if_folder_refuses);

// Opens `path` with `open_flags` (O_CLOEXEC, O_NOFOLLOW and O_NONBLOCK are added) and applies
// `lock` to the descriptor, which blocks until the lock is granted and returns 0 or an errno.
// Since a replacement renames a new file over the path, a lock granted on a file that no longer
// stands at the path is dropped and taken again on the new one. Fails with the errno of open or
// the lock, or `replaced` when the path keeps changing under it.
std::error_code open_locked(const std::string& path, int open_flags, const std::function<int(int)>& lock,
                            UniqueFd& out);

}  // namespace pinnock::posix

template <>
struct std::is_error_code_enum<pinnock::posix::FileErrc> : std::true_type {};
