// The stdio transport: line framing over plain read(2) and write(2).
#include "mcp/protocol/transport.h"

#include <unistd.h>

#include <cerrno>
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

bool LineReader::line_buffered() const {
  return std::memchr(buf_.data() + start_ + scan_, '\n', buf_.size() - start_ - scan_) != nullptr;
}

std::optional<std::string_view> LineReader::next_line() {
  for (;;) {
    const char* base = buf_.data();
    const std::size_t from = start_ + scan_;
    if (const void* nl = std::memchr(base + from, '\n', buf_.size() - from)) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
      const std::string_view line = trim_framing(std::string_view(base + start_, end - start_));
      start_ = end + 1;
      scan_ = 0;
      if (line.empty()) continue;
      return line;
    }
    if (eof_) {
      if (start_ == buf_.size()) return std::nullopt;
      const std::string_view line = trim_framing(std::string_view(base + start_, buf_.size() - start_));
      start_ = buf_.size();
      scan_ = 0;
      if (line.empty()) return std::nullopt;
      return line;
    }
    // Only the unfinished line is kept while more input is read.
    buf_.erase(0, start_);
    start_ = 0;
    scan_ = buf_.size();
    const std::size_t old = buf_.size();
    buf_.resize(old + kReadChunk);
    ssize_t n;
    do {
      n = ::read(fd_, buf_.data() + old, kReadChunk);
    } while (n < 0 && errno == EINTR);
    buf_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0) eof_ = true;  // end of input, or a stream that can no longer be read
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
