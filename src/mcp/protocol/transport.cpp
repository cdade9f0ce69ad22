// The stdio transport: line framing, the queue of answers, and the reading thread's poll(2) wait.
#include "mcp/protocol/transport.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/buffer_pool.h"
#include "platform/stdio_streams.h"

namespace mcp {
namespace {

namespace platform = verdanote::platform;

constexpr std::size_t kReadChunk = 64 * 1024;
// A read buffer grown beyond this for one long line is given back once that line is handled.
constexpr std::size_t kKeptReadBuffer = 16 * kReadChunk;
// Queued answers are gathered into writes of at most this many lines.
constexpr std::size_t kMaxPieces = 64;
// Queued output of this size is written between lines, without waiting for the input to run dry.
constexpr std::size_t kWriteBetweenLines = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trim_framing(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
  return line;
}

}  // namespace

// ---- LineReader ----

LineReader::~LineReader() { std::free(buf_); }

bool LineReader::reserve_tail(std::size_t n) {
  if (start_ > 0) {
    std::memmove(buf_, buf_ + start_, size_ - start_);
    size_ -= start_;
    start_ = 0;
  }
  if (cap_ - size_ >= n) return true;
  std::size_t cap = cap_ == 0 ? kReadChunk : cap_;
  while (cap - size_ < n) cap *= 2;
  char* grown = static_cast<char*>(std::realloc(buf_, cap));
  if (grown == nullptr) return false;
  buf_ = grown;
  cap_ = cap;
  return true;
}

void LineReader::shrink_after_long_line() {
  const std::size_t left = size_ - start_;
  if (cap_ <= kKeptReadBuffer || left > kReadChunk / 2) return;
  // A fresh block, so that the large one goes back to the system as a whole.
  char* small = static_cast<char*>(std::malloc(kReadChunk));
  if (small == nullptr) return;
  std::memcpy(small, buf_ + start_, left);
  std::free(buf_);
  buf_ = small;
  cap_ = kReadChunk;
  size_ = left;
  start_ = 0;
}

std::optional<std::string_view> LineReader::buffered_line() {
  shrink_after_long_line();
  for (;;) {
    const std::size_t from = start_ + scan_;
    if (const void* nl = size_ > from ? std::memchr(buf_ + from, '\n', size_ - from) : nullptr) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_);
      const std::string_view line = trim_framing(std::string_view(buf_ + start_, end - start_));
      start_ = end + 1;
      scan_ = 0;
      if (line.empty()) continue;
      return line;
    }
    scan_ = size_ - start_;
    if (!eof_ || start_ >= size_) return std::nullopt;
    const std::string_view line = trim_framing(std::string_view(buf_ + start_, size_ - start_));
    start_ = size_;
    scan_ = 0;
    if (line.empty()) return std::nullopt;
    return line;
  }
}

LineReader::Fill LineReader::fill() {
  if (eof_) return Fill::kEnd;
  // A line too long for memory ends reading like the end of input would.
  if (!reserve_tail(kReadChunk)) {
    eof_ = true;
    return Fill::kEnd;
  }
  const platform::Transfer read = platform::read_stream(fd_, buf_ + size_, cap_ - size_);
  if (read.bytes > 0) {
    size_ += read.bytes;
    return Fill::kData;
  }
  // A non-blocking stream with nothing yet is not the end of input.
  if (read.would_block) return Fill::kNothing;
  eof_ = true;  // end of input, or a stream that can no longer be read
  return Fill::kEnd;
}

// ---- LineWriter ----

LineWriter::LineWriter(int fd) : out_fd_(fd) {
  wake_fd_ = platform::open_wake_counter();
  // A pipe is reopened as a description of our own that never waits: its flags are ours to set,
  // unlike those of the one we were handed, which the host and other processes may share. Then
  // every write takes what the pipe has room for, and any thread can write without waiting.
  if (const int own = platform::reopen_pipe_for_writing(fd); own >= 0) {
    own_fd_ = own;
    out_fd_ = own;
  }
}

LineWriter::~LineWriter() {
  for (int fd : {wake_fd_, own_fd_}) platform::close_descriptor(fd);
}

bool LineWriter::never_waits() const { return own_fd_ >= 0 || platform::is_nonblocking(out_fd_); }

void LineWriter::write(std::string lines) {
  if (lines.empty()) return;
  std::unique_lock lock(mu_);
  if (closed_) return;
  take_run();
  const bool idle = queue_.empty() && !writing_;
  queued_.fetch_add(lines.size(), std::memory_order_relaxed);
  queue_.push_back(std::move(lines));
  // With nothing ahead of it, an answer goes out at once when that cannot wait; queued behind a
  // write under way, it goes out with the next one of that writer.
  if (!idle) return;
  const bool left = !never_waits() || write_queued(lock);
  lock.unlock();
  if (left) platform::signal_wake(wake_fd_);  // the reading thread writes the rest once the stream has room
}

void LineWriter::queue(std::string_view lines) {
  if (lines.empty()) return;
  std::lock_guard lock(mu_);
  if (closed_) return;
  queued_.fetch_add(lines.size(), std::memory_order_relaxed);
  run_ += lines;
}

void LineWriter::take_run() {
  if (run_.empty()) return;
  queue_.push_back(std::move(run_));
  run_.clear();
}

void LineWriter::drop_unstarted() {
  queued_.fetch_sub(run_.size(), std::memory_order_relaxed);
  run_.clear();
  const std::size_t keep = offset_ > 0 ? 1 : 0;
  while (queue_.size() > keep) {
    queued_.fetch_sub(queue_.back().size(), std::memory_order_relaxed);
    queue_.pop_back();
  }
}

void LineWriter::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // Lines under way in a write stay until it returns; the writer drops the rest then.
  if (!writing_) drop_unstarted();
}

void LineWriter::drop_all() {
  closed_ = true;
  queue_.clear();
  run_.clear();
  offset_ = 0;
  queued_.store(0, std::memory_order_relaxed);
  // Once: the reading thread may be waiting for input that can no longer be answered.
  if (!gone_.exchange(true, std::memory_order_acq_rel)) platform::signal_wake(wake_fd_);
}

void LineWriter::hang_up() {
  std::lock_guard lock(mu_);
  closed_ = true;
  if (!writing_) {
    drop_all();
    return;
  }
  // The lines of the write under way stay until it returns; the writer drops everything then.
  gone_.store(true, std::memory_order_release);
}

void LineWriter::notify(std::size_t running) {
  if (running <= wake_at_most_ && wake_on_end_.load()) platform::signal_wake(wake_fd_);
}

void LineWriter::wake_on_request_end(bool wake) {
  if (wake_on_end_.load(std::memory_order_relaxed) != wake) wake_on_end_.store(wake);
}

void LineWriter::clear_wake() { platform::clear_wake(wake_fd_); }

bool LineWriter::output_waits() {
  std::lock_guard lock(mu_);
  return !writing_ && has_output();
}

void LineWriter::write_ready() {
  std::unique_lock lock(mu_);
  write_queued(lock);
}

bool LineWriter::write_queued(std::unique_lock<std::mutex>& lock) {
  if (writing_) return false;  // the thread writing now also writes what is left
  // A stream that never waits takes what it can and says EAGAIN for the rest; a blocking one
  // takes PIPE_BUF bytes without waiting whenever poll says it has room.
  const bool nonblocking = never_waits();
  const std::size_t limit = nonblocking ? SIZE_MAX : platform::atomic_pipe_write();
  platform::Piece pieces[kMaxPieces];
  const std::size_t max_pieces = std::min(kMaxPieces, platform::max_pieces());
  for (;;) {
    take_run();
    if (queue_.empty()) break;
    if (!nonblocking && !platform::writable_now(out_fd_)) return true;
    // Every line queued so far goes out in one gathered write, the first from where the last
    // write ended; the lines stay where they are while the lock is free.
    std::size_t count = 0, total = 0;
    for (auto it = queue_.begin(); it != queue_.end() && count < max_pieces && total < limit; ++it) {
      const std::size_t from = count == 0 ? offset_ : 0;
      const std::size_t size = std::min(it->size() - from, limit - total);
      pieces[count++] = {it->data() + from, size};
      total += size;
    }
    writing_ = true;
    lock.unlock();
    const platform::Transfer written = platform::write_pieces(out_fd_, pieces, count);
    lock.lock();
    writing_ = false;
    // A write that failed for another cause than a full stream, or a hang-up seen meanwhile: the
    // peer is gone, and neither these answers nor later ones have anywhere to go.
    if ((written.bytes == 0 && !written.would_block) || gone()) {
      drop_all();
      return false;
    }
    std::size_t done = written.bytes;
    queued_.fetch_sub(done, std::memory_order_relaxed);
    while (done > 0 && done >= queue_.front().size() - offset_) {
      done -= queue_.front().size() - offset_;
      // A large answer's buffer is handed on to a later answer.
      verdanote::platform::give_back_buffer(std::move(queue_.front()));
      queue_.pop_front();
      offset_ = 0;
    }
    offset_ += done;
    if (closed_) drop_unstarted();
    // A stream that never waits and took less than it was given is full now: the next write
    // would only fail.
    if (written.would_block || (nonblocking && written.bytes < total)) break;
  }
  return !queue_.empty() || !run_.empty();
}

// ---- StdioTransport ----

StdioTransport::StdioTransport(int in_fd, int out_fd)
    : reader_(in_fd), writer_(std::make_shared<LineWriter>(out_fd)), write_at_(kWriteBetweenLines) {}

void StdioTransport::write_now() {
  writer_->write_ready();
  // What a full stream left queued is tried again between lines only once as much again has
  // gathered; until then the wait for room writes it, instead of a failing write every line.
  write_at_ = writer_->queued_bytes() + kWriteBetweenLines;
}

void StdioTransport::note_input_end() {
  if (!input_end_) input_end_ = Clock::now();
}

void StdioTransport::wait_once(Input input, std::optional<Clock::time_point> deadline) {
  // Watched with no events, the input still reports a hang-up, and nothing is read from it.
  platform::Watched streams[3];
  streams[0].fd = input == Input::kNone ? -1 : reader_.fd();
  streams[0].want_read = input == Input::kRead;
  // The output is watched even with nothing to write, so that a peer that has stopped reading is
  // noticed while the server waits for its next request.
  streams[1].fd = writer_->gone() ? -1 : writer_->fd();
  // Not while another thread writes: the stream has room then, and the wait would only end at once
  // until that thread is done.
  streams[1].want_write = writer_->output_waits();
  streams[2].fd = writer_->wake_fd();
  streams[2].want_read = true;
  int timeout = -1;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
  }
  // Without a wake-up descriptor, finished answers are noticed by looking again now and then.
  if (writer_->wake_fd() < 0 && (timeout < 0 || timeout > 10)) timeout = 10;
  if (platform::wait_for(streams, 3, timeout) == 0) return;  // a timeout, or a signal: the caller looks again
  if (streams[2].any()) writer_->clear_wake();
  if (streams[1].hung_up) {
    writer_->hang_up();
  } else if (streams[1].writable) {
    write_now();
  }
  if (input == Input::kRead && (streams[0].readable || streams[0].hung_up)) {
    if (reader_.fill() == LineReader::Fill::kEnd) note_input_end();
  } else if (input == Input::kWatch && streams[0].hung_up) {
    hung_up_ = true;
    note_input_end();
  }
}

std::optional<std::string_view> StdioTransport::next_line(const std::function<bool()>& paused,
                                                          std::chrono::milliseconds drain_limit) {
  for (;;) {
    // Output that cannot reach the peer ends serving as the end of input does.
    if (writer_->gone()) {
      note_input_end();
      return std::nullopt;
    }
    std::optional<Clock::time_point> deadline;
    if (input_end_) {
      deadline = *input_end_ + drain_limit;
      if (Clock::now() >= *deadline) return std::nullopt;  // serving ends with the wait
    }
    if (held_by_requests(paused)) {
      // No input is read, so the pipe fills and the peer waits; a hang-up starts the end-of-input
      // wait at once, and the lines still in the pipe are read if the pause ends within it.
      wait_once(hung_up_ || reader_.ended() ? Input::kNone : Input::kWatch, deadline);
      continue;
    }
    hung_up_ = false;
    if (auto line = reader_.buffered_line()) {
      // Output that workers wrote meanwhile brings the next write between lines back to as much
      // again after what is left.
      const std::size_t queued = writer_->queued_bytes();
      write_at_ = std::min(write_at_, queued + kWriteBetweenLines);
      if (queued >= write_at_) write_now();
      return line;
    }
    if (reader_.ended()) return std::nullopt;
    wait_once(Input::kRead, deadline);
  }
}

bool StdioTransport::held_by_requests(const std::function<bool()>& holds) {
  if (!holds()) {
    writer_->wake_on_request_end(false);
    return false;
  }
  writer_->wake_on_request_end(true);
  return holds();  // a request that ended before the wake-up was asked for shows now
}

void StdioTransport::drain(Clock::time_point deadline, const std::function<bool()>& done) {
  writer_->wake_on_request_end(true);
  for (;;) {
    if (done() && !writer_->has_output()) return;
    if (Clock::now() >= deadline) return;
    wait_once(Input::kNone, deadline);
  }
}

}  // namespace mcp
