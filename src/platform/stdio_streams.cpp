// The stdio transport's system calls over POSIX descriptors, eventfd and poll(2).
#include "platform/stdio_streams.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace verdanote::platform {
namespace {

// Repeats `call` while a signal interrupts it. A positive count comes back as bytes moved; a zero
// return (end of input) or a failure gives 0 bytes, and would_block is set only for EAGAIN or
// EWOULDBLOCK, so callers tell waiting from ending by that flag alone.
template <class Call>
Transfer transfer(Call call) {
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  if (n > 0) return {static_cast<std::size_t>(n), false};
  return {0, n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)};
}

}  // namespace

Transfer read_stream(int fd, char* into, std::size_t length) {
  return transfer([&] { return ::read(fd, into, length); });
}

Transfer write_pieces(int fd, const Piece* pieces, std::size_t count) {
  struct iovec iov[64];
  // Clamped to the 64 entries of `iov`: with 70 pieces only the first 64 go out in this call, and
  // the returned bytes tell the caller where to resume.
  const int n = static_cast<int>(count < max_pieces() ? count : max_pieces());
  for (int i = 0; i < n; ++i) iov[i] = {const_cast<char*>(pieces[i].data), pieces[i].size};
  return transfer([&] { return ::writev(fd, iov, n); });
}

std::size_t max_pieces() { return 64; }

std::size_t atomic_pipe_write() { return PIPE_BUF; }

bool is_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

bool writable_now(int fd) {
  struct pollfd p {
    fd, POLLOUT, 0
  };
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  // A zero timeout only samples the stream. r counts streams with any event, so a hang-up or error
  // also gives true, and the next write then reports it.
  return r > 0;
}

int reopen_pipe_for_writing(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Opening the /proc entry makes a new open file description, so O_NONBLOCK set here leaves the
  // flags of the inherited one alone.
  return ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

int open_wake_counter() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void signal_wake(int fd) {
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void clear_wake(int fd) {
  std::uint64_t count;
  // One read takes the whole count and resets it to zero. On an empty counter the non-blocking
  // read fails with EAGAIN, which is ignored.
  if (fd >= 0) [[maybe_unused]]
    const ssize_t n = ::read(fd, &count, sizeof count);
}

int wait_for(Watched* streams, std::size_t count, int timeout_ms) {
  struct pollfd fds[8];
  std::vector<struct pollfd> more;
  struct pollfd* p = fds;
  if (count > 8) {
    more.resize(count);
    p = more.data();
  }
  for (std::size_t i = 0; i < count; ++i) {
    const short events =
        static_cast<short>((streams[i].want_read ? POLLIN : 0) | (streams[i].want_write ? POLLOUT : 0));
    p[i] = {streams[i].fd, events, 0};
  }
  const int r = ::poll(p, static_cast<nfds_t>(count), timeout_ms);
  for (std::size_t i = 0; i < count; ++i) {
    streams[i].readable = r > 0 && (p[i].revents & POLLIN) != 0;
    streams[i].writable = r > 0 && (p[i].revents & POLLOUT) != 0;
    // Set whatever was asked for, since poll reports these conditions without being requested.
    streams[i].hung_up = r > 0 && (p[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return r > 0 ? r : 0;
}

}  // namespace verdanote::platform
