// The stdio transport: it only frames lines. LineReader takes lines out of what has been read
// from a file descriptor; LineWriter queues whole answer lines from any thread; StdioTransport
// is the reading thread's wait for input, output room and finished answers, so that neither a
// peer that stops reading nor a non-blocking stream ever blocks or ends the reading. The reading
// thread is whichever thread reads at the time: one at a time, handing over under a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mcp {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next complete non-empty line already read, without its line feed, a trailing carriage
  // return or a leading UTF-8 byte-order mark; once input has ended, a last line without a line
  // feed counts too. The view stays valid until the next call of either function. It reads
  // nothing itself.
  std::optional<std::string_view> buffered_line();

  // Reads once what the descriptor holds. kEnd at the end of input (or when it cannot be read
  // any more); kNothing when a non-blocking stream has nothing yet.
  enum class Fill { kData, kNothing, kEnd };
  Fill fill();

  bool ended() const { return eof_; }
  // True while bytes read are left after the last line taken: more input follows at once.
  bool has_unread() const { return start_ < size_; }
  int fd() const { return fd_; }

 private:
  // Makes room for `n` more bytes after size_, keeping only the unfinished line.
  bool reserve_tail(std::size_t n);
  // Gives back a buffer grown far beyond a usual line once that line has been handled.
  void shrink_after_long_line();

  int fd_;
  // The unconsumed input: the current line and what was read after it. Grown with realloc, which
  // moves large buffers without copying or touching them again.
  char* buf_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
  std::size_t start_ = 0;  // where the next line begins in buf_
  std::size_t scan_ = 0;   // bytes before this offset (from start_) hold no line feed
  bool eof_ = false;
};

class LineWriter {
 public:
  explicit LineWriter(int fd);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `lines` (one or more whole lines, each ending with a line feed); never waits. Once
  // the stream is gone, or after close(), the bytes are dropped.
  void write(std::string lines);

  // Queues `lines` for the reading thread's next write: for the answers that thread makes itself,
  // so that a run of them (pings, refusals) goes out in a few writes instead of one each. A run of
  // them is gathered in one buffer, so that a write takes the run whole, not a few lines of it.
  void queue(std::string_view lines);

  // Drops what is queued and every later write.
  void close();

  // True once the stream is gone for good: a write failed for another cause than a full stream,
  // or a wait saw it hung up or failed. Nothing can reach the peer any more, so everything queued
  // and every later write is dropped, and the reading thread is woken to end serving.
  bool gone() const { return gone_.load(std::memory_order_acquire); }
  // A wait saw the stream hung up or failed: it is gone.
  void hang_up();

  // A request ended with `running` others not yet ended: wakes the reading thread's wait when
  // that waits for requests to end and no more than wake_at_most() of them are left.
  void notify(std::size_t running);
  // Whether notify() wakes the reading thread: only while it waits for requests to end (held back
  // by them, or draining), so that a request that ends in the usual course costs it no wake-up.
  // Turned on before the condition waited for is looked at again, so that no end is missed.
  void wake_on_request_end(bool wake);
  // The most requests left running at which an end wakes the reading thread, when it waits for
  // fewer to run than that anyway (by default every end wakes it).
  void set_wake_at_most(std::size_t running) { wake_at_most_ = running; }

  // Writes as much of the queue as the stream takes without waiting. A blocking stream is given
  // at most one pipe buffer's atomic size per check that it has room.
  void write_ready();

  // Bytes queued and not yet written.
  std::size_t queued_bytes() const { return queued_.load(std::memory_order_relaxed); }
  bool has_output() const { return queued_bytes() > 0; }
  // Bytes are queued and no thread is writing: they wait for the reading thread's next write. A
  // thread that is writing takes what is queued meanwhile, and wakes the reading thread when the
  // stream leaves some of it.
  bool output_waits();

  // The descriptor written to (to wait for room on).
  int fd() const { return out_fd_; }
  // The descriptor that notify(), and output left for the reading thread, make readable; -1 when
  // none could be made (waits then poll).
  int wake_fd() const { return wake_fd_; }
  void clear_wake();

 private:
  // True when a write never waits: on our own non-blocking description, or on a stream that was
  // handed over non-blocking.
  bool never_waits() const;
  // Writes the queue until it is empty or the stream is full, unless another thread is writing
  // already (that one takes up what was queued meanwhile). The lock is held only between system
  // calls. Returns true when bytes are left for a later call.
  bool write_queued(std::unique_lock<std::mutex>& lock);
  // With mu_ held: drops every queued answer that no write has begun.
  void drop_unstarted();
  // With mu_ held and no write under way: the stream is gone, and everything queued with it.
  void drop_all();
  // With mu_ held: puts the run of the reading thread's answers gathered so far in the queue.
  void take_run();

  int own_fd_ = -1;  // our own non-blocking description of the stream, when it is a pipe
  int out_fd_;       // the one written to: that, or the stream as handed to us
  int wake_fd_ = -1;
  std::mutex mu_;
  // Whole answer lines in order; the front one may be written in part (up to offset_). Only the
  // writing thread removes lines, so the ones it writes stay in place while the lock is free.
  std::deque<std::string> queue_;
  std::size_t offset_ = 0;
  // The reading thread's answers queued since the last one in queue_, in order after it.
  std::string run_;
  bool writing_ = false;  // a thread is in a write, outside the lock
  bool closed_ = false;
  std::atomic<bool> gone_{false};
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> wake_on_end_{false};
  std::size_t wake_at_most_ = SIZE_MAX;
};

class StdioTransport {
 public:
  using Clock = std::chrono::steady_clock;

  StdioTransport(int in_fd, int out_fd);

  // The next line, writing queued output while it waits. While `paused()` holds, no input is
  // read (back-pressure through the pipe), but a hang-up of the input is noticed and starts the
  // end-of-input wait at once. Nothing once input has ended and every line is served, or when the
  // end-of-input wait of `drain_limit` has run out while paused. Nothing either once the output is
  // gone: no line is read or served that could not be answered, and the end-of-input wait starts.
  std::optional<std::string_view> next_line(const std::function<bool()>& paused, std::chrono::milliseconds drain_limit);

  // Writes queued output until `done()` holds with nothing left queued, or until `deadline`.
  void drain(Clock::time_point deadline, const std::function<bool()>& done);

  // True while input already read follows the last line.
  bool more_read() const { return reader_.has_unread(); }

  // When the end of input (or a hang-up while paused) was first seen, if it was.
  std::optional<Clock::time_point> input_end() const { return input_end_; }

  const std::shared_ptr<LineWriter>& writer() const { return writer_; }

 private:
  // One wait for output room, wake-ups and the input (read, watched for a hang-up only, or not
  // looked at), up to `deadline`.
  enum class Input { kRead, kWatch, kNone };
  void wait_once(Input input, std::optional<Clock::time_point> deadline);
  void note_input_end();
  // Writes what the stream takes now, and sets when to try again between lines.
  void write_now();
  // True while `holds()` does, with request ends waking the wait that follows.
  bool held_by_requests(const std::function<bool()>& holds);

  LineReader reader_;
  std::shared_ptr<LineWriter> writer_;
  std::optional<Clock::time_point> input_end_;
  bool hung_up_ = false;  // a hang-up seen while paused: stop watching the input until resumed
  std::size_t write_at_;  // queued bytes at which the next write between lines is made
};

}  // namespace mcp
