// The stdio transport: line framing over plain read(2) and write(2).
#include "mcp/protocol/transport.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mcp {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trim_framing(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
  return line;
}

}  // namespace

LineReader::~LineReader() { std::free(buf_); }

bool LineReader::line_buffered() const {
  const std::size_t from = start_ + scan_;
  return size_ > from && std::memchr(buf_ + from, '\n', size_ - from) != nullptr;
}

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

std::optional<std::string_view> LineReader::next_line() {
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
    if (eof_) {
      if (start_ >= size_) return std::nullopt;
      const std::string_view line = trim_framing(std::string_view(buf_ + start_, size_ - start_));
      start_ = size_;
      scan_ = 0;
      if (line.empty()) return std::nullopt;
      return line;
    }
    scan_ = size_ - start_;
    // A line too long for memory ends reading like the end of input would.
    if (!reserve_tail(kReadChunk)) {
      eof_ = true;
      continue;
    }
    ssize_t n;
    do {
      n = ::read(fd_, buf_ + size_, cap_ - size_);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      size_ += static_cast<std::size_t>(n);
    } else {
      eof_ = true;  // end of input, or a stream that can no longer be read
    }
  }
}

void LineWriter::write(std::string_view lines) {
  std::lock_guard lock(mu_);
  while (!closed_ && !lines.empty()) {
    const ssize_t n = ::write(fd_, lines.data(), lines.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      closed_ = true;  // the peer is gone; later answers have nowhere to go
      return;
    }
    lines.remove_prefix(static_cast<std::size_t>(n));
  }
}

void LineWriter::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

}  // namespace mcp
