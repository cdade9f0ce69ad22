// Bench support: starts an MCP server as a child process with its standard input and output on
// pipes, writes whole buffers to it and reads its answers line by line.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct PipedServer {
  pid_t pid = -1;
  int to = -1;    // the server's standard input
  int from = -1;  // the server's standard output
};

// Starts argv[0] (looked up on PATH) with the environment `env` ("NAME=value" entries) and, when
// `stderr_path` is given, its standard error appended to that file; nothing when the pipes or the
// process cannot be made.
inline std::optional<PipedServer> spawn_piped(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                              const std::string& stderr_path = {}) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (!stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  PipedServer server;
  const int rc = ::posix_spawnp(&server.pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  server.to = in[1];
  server.from = out[0];
  return server;
}

// Writes all of `s`; exits the benchmark when the server has gone.
inline void write_all(int fd, std::string_view s) {
  for (std::size_t off = 0; off < s.size();) {
    const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("write to the server");
      std::exit(2);
    }
    off += static_cast<std::size_t>(n);
  }
}

// Writes all of the pieces in `iov` (which it uses up); false when the reader has gone.
inline bool write_all(int fd, std::vector<iovec>& iov) {
  std::size_t first = 0;
  while (first < iov.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    ssize_t n = ::writev(fd, iov.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    while (first < iov.size() && static_cast<std::size_t>(n) >= iov[first].iov_len) {
      n -= static_cast<ssize_t>(iov[first].iov_len);
      ++first;
    }
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + n;
      iov[first].iov_len -= static_cast<std::size_t>(n);
    }
  }
  iov.clear();
  return true;
}

// Lines of a descriptor without their line feeds, each a view valid until the next one is asked
// for: read in large pieces, with no copy of a line.
class LineViews {
 public:
  explicit LineViews(int fd) : fd_(fd), buf_(1 << 20) {}
  std::optional<std::string_view> next() {
    for (;;) {
      if (const void* nl = std::memchr(buf_.data() + scan_, '\n', end_ - scan_)) {
        const std::size_t at = static_cast<const char*>(nl) - buf_.data();
        std::string_view line(buf_.data() + start_, at - start_);
        start_ = scan_ = at + 1;
        return line;
      }
      if (start_ == end_) start_ = scan_ = end_ = 0;
      if (end_ == buf_.size()) {
        if (start_ > 0) {
          std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
          end_ -= start_;
          start_ = 0;
        } else {
          buf_.resize(buf_.size() * 2);
        }
      }
      scan_ = end_;
      const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      end_ += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::vector<char> buf_;
  std::size_t start_ = 0, scan_ = 0, end_ = 0;
};

// Whole lines from a descriptor, without their line feeds.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line, or nothing at the end of the output.
  std::optional<std::string> next() {
    for (;;) {
      const std::size_t nl = buf_.find('\n', scan_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scan_ = 0;
        return line;
      }
      scan_ = buf_.size();
      char chunk[1 << 16];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
  std::size_t scan_ = 0;
};

}  // namespace bench
