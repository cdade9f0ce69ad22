// The pretty JSON text of a flat result record (string and boolean members), written in one pass
// by mcp::json::PrettyText with its size reserved up front. In the escaped form the text comes out already escaped as the
// body of a JSON string, as the answer line carries it, so that a 1 MiB document is escaped once,
// straight into the buffer that becomes the line. The layout is mcp::json::pretty's.
#pragma once

#include <string>
#include <string_view>

#include "mcp/json/pretty_text.h"

namespace verdanote {

class RecordText {
 public:
  enum class Form { Plain, Escaped };

  // `expected_size`: roughly how many bytes the members will take, to reserve once.
  RecordText(std::size_t expected_size, Form form);

  RecordText& string(std::string_view key, std::string_view value);
  RecordText& boolean(std::string_view key, bool value);
  // How many bytes `value` takes as a string value of the escaped form, quotes included: a
  // reserve made from it never has to grow.
  static std::size_t escaped_quoted_size(std::string_view value);
  // The finished text; the writer is empty afterwards.
  std::string finish();

 private:
  mcp::json::PrettyText text_;
};

}  // namespace verdanote
