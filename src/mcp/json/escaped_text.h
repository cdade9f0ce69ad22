// Text already escaped as the body of a JSON string: what a tool result's text is from the moment
// it is written until it is wrapped into the answer line, so that it is escaped exactly once.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace mcp::json {

class EscapedText {
 public:
  EscapedText() = default;

  // `plain` escaped, with room left for a line wrapped around it.
  static EscapedText of(std::string_view plain);
  // `body` as it is: text its writer has escaped already (PrettyText). Spare capacity in it lets
  // the line be wrapped around the text in place.
  static EscapedText already_escaped(std::string body) { return EscapedText(std::move(body)); }

  // The escaped body, without the quotes of the string it belongs in.
  std::string_view body() const { return body_; }
  // The body's buffer, for the line to be built in; the text is empty afterwards.
  std::string release() && { return std::move(body_); }

 private:
  explicit EscapedText(std::string body) : body_(std::move(body)) {}
  std::string body_;
};

}  // namespace mcp::json
