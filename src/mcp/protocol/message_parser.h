// The JSON reader for one protocol line. Beside plain JSON it guarantees what tool-argument decoding
// relies on: "-0" is the floating-point -0.0, a number beyond the range of a double, invalid UTF-8
// and nesting deeper than kMaxDepth make the line unreadable, and a repeated key keeps its last value.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

namespace mcp {

class MessageParser {
 public:
  // Arrays and objects nested deeper than this make a line unreadable.
  static constexpr std::size_t kMaxDepth = 64;

  MessageParser();
  ~MessageParser();
  MessageParser(const MessageParser&) = delete;
  MessageParser& operator=(const MessageParser&) = delete;

  // The one JSON value that `line` holds (surrounding whitespace allowed), or nothing when the line
  // is not exactly one readable JSON value.
  std::optional<boost::json::value> parse(std::string_view line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mcp
