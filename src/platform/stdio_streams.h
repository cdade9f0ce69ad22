// The stdio transport's system calls: reading and writing the streams without blocking where they
// allow it, the wake-up counter between threads, and the one wait on all of them.
#pragma once

#include <cstddef>

#include "platform/descriptor.h"

namespace verdanote::platform {

// What one read or write on a stream did: `bytes` moved (more than 0), or nothing because the
// stream would have to wait, or nothing because it ended or failed. Interrupted calls are retried.
struct Transfer {
  std::size_t bytes = 0;
  bool would_block = false;
};
Transfer read_stream(int fd, char* into, std::size_t length);

// One run of bytes of a gathered write.
struct Piece {
  const char* data;
  std::size_t size;
};
// Writes `count` pieces in order with one system call, as far as the stream takes them.
Transfer write_pieces(int fd, const Piece* pieces, std::size_t count);
// The most pieces one gathered write takes.
std::size_t max_pieces();

// The largest write to a pipe that the system makes whole or not at all.
std::size_t atomic_pipe_write();

// True when the open file description of `fd` never waits.
bool is_nonblocking(int fd);

// True when `fd` can take bytes now.
bool writable_now(int fd);

// A description of its own for the pipe open as `fd`, for writing and never waiting, so that its
// flags are not shared with whoever handed the pipe over; -1 when `fd` is no pipe or it cannot be
// had.
int reopen_pipe_for_writing(int fd);

// A counter that wakes a wait: -1 when none can be made. signal_wake adds one (a full counter is
// already a pending wake-up); clear_wake takes all that is pending.
int open_wake_counter();
void signal_wake(int fd);
void clear_wake(int fd);

// One stream of a wait: `fd` (-1 to leave it out) and what is waited for; after the wait, what it
// showed. A hang-up or error shows on every stream whatever was asked for.
struct Watched {
  int fd = -1;
  bool want_read = false;
  bool want_write = false;
  bool readable = false;
  bool writable = false;
  bool hung_up = false;  // hung up, failed or not open
  bool any() const { return readable || writable || hung_up; }
};

// Waits up to `timeout_ms` (-1: without limit) until one of `streams` shows something. Returns the
// number that did, 0 after the timeout or a signal.
int wait_for(Watched* streams, std::size_t count, int timeout_ms);

}  // namespace verdanote::platform
