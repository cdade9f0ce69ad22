// Descriptors: the owned kind, closing a bare one, and the base that stands for the current folder.
#pragma once

#include <cstddef>

namespace verdanote::platform {

// An owned file descriptor, closed on destruction; -1 when there is none.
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

// Closes `fd` when it is one (not -1).
void close_descriptor(int fd);

// The base that stands for the current folder in the calls relative to a folder; an absolute path
// is opened from it the same way.
int current_folder();

// The longest path (its terminating NUL included) and the longest name the system's calls take.
#if defined(__APPLE__)
inline constexpr std::size_t kPathLimit = 1024;
#else
inline constexpr std::size_t kPathLimit = 4096;
#endif
inline constexpr std::size_t kNameLimit = 255;

}  // namespace verdanote::platform
