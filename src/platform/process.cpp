// The process's streams, home folder and cores over POSIX and the Linux affinity mask; its signals
// and the C library's allocator settings.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

namespace verdanote::platform {

int standard_output() { return STDOUT_FILENO; }
int standard_error() { return STDERR_FILENO; }

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A description for standard stream `fd` that is not open: /dev/null for input and errors, and the
// write end of a pipe without a reader for output. -1 (errno set) when it cannot be had.
int make_stand_in(int fd) {
  if (fd != STDOUT_FILENO) return ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  return ends[1];
}

}  // namespace

int stand_in_for_closed_streams() {
  // In order, so that the streams below `fd` are open whenever `fd`'s stand-in is made.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (is_open(fd)) continue;
    const int made = make_stand_in(fd);
    if (made < 0) return errno;
    if (made == fd) continue;
    const int moved = ::dup2(made, fd);
    const int error = errno;
    ::close(made);
    if (moved < 0) return error;
  }
  return 0;
}

void write_fully(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd ready {
          fd, POLLOUT, 0
        };
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return;  // a closed stream: nothing more can be said
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void tune_allocator() {
#if defined(__GLIBC__)
  // Documents of up to 1 MiB pass through a few buffers of about their size. Such blocks are
  // mapped for the call and returned when it ends, so that no worker's allocator arena keeps
  // megabytes after a large read; small blocks stay in per-worker arenas, which keeps the many
  // short calls (settings, listings) from queueing on one allocator lock.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  // Each call's small blocks (settings text, policy, answer) come and go together; trimming an
  // arena as soon as its free top passes the default 128 KiB gives those pages back to the kernel
  // only to fault them in again on the next call. Keeping up to 1 MiB free per arena costs an idle
  // server at most that much per worker that ever ran.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

}  // namespace verdanote::platform
