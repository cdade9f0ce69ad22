// The stdio transport: it only frames lines. LineReader yields one line at a time from a file
// descriptor; LineWriter writes whole lines so that answers from several threads never interleave.
#pragma once

#include <cstddef>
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

  // The next non-empty line without its line feed, a trailing carriage return or a leading UTF-8
  // byte-order mark; a last line without a line feed counts too. The view stays valid until the
  // next call. Nothing once input has ended (or cannot be read any more).
  std::optional<std::string_view> next_line();

  // True when a complete line is already buffered, so that next_line() will not wait for input.
  bool line_buffered() const;

 private:
  // Makes room for `n` more bytes after size_, keeping only the unfinished line.
  bool reserve_tail(std::size_t n);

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
  explicit LineWriter(int fd) : fd_(fd) {}

  // Writes `lines` (one or more whole lines, each ending with a line feed) in one piece. Once the
  // peer has closed the stream, or after close(), the bytes are dropped.
  void write(std::string_view lines);

  // Drops every later write.
  void close();

 private:
  std::mutex mu_;
  int fd_;
  bool closed_ = false;
};

}  // namespace mcp
