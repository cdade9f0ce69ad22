// Escaped text made from plain text.
#include "mcp/json/escaped_text.h"

#include "mcp/json/json_text.h"

namespace mcp::json {
namespace {

// What a line usually wraps around a tool result's text: the response's head and its tail.
constexpr std::size_t kRoomAround = 256;

}  // namespace

EscapedText EscapedText::of(std::string_view plain) {
  std::string body;
  body.reserve(plain.size() + plain.size() / 8 + kRoomAround);
  append_escaped(body, plain);
  return EscapedText(std::move(body));
}

}  // namespace mcp::json
