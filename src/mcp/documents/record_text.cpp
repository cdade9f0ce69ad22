// One-pass pretty record text, plain or already escaped for the answer line.
#include "mcp/documents/record_text.h"

#include "mcp/json/json_text.h"
#include "platform/buffer_pool.h"

namespace verdanote {
namespace {

// Escapes add a little; the escaped form also leaves room for the line wrapped around it. A large
// record is written into a warm buffer, which the writer hands back once the line is out.
std::string buffer_for(std::size_t expected_size, RecordText::Form form) {
  return pinnock::take_buffer(expected_size + expected_size / 8 + (form == RecordText::Form::Escaped ? 512 : 64));
}

}  // namespace

RecordText::RecordText(std::size_t expected_size, Form form)
    : text_(form == Form::Escaped ? mcp::json::PrettyText::Form::kEscaped : mcp::json::PrettyText::Form::kPlain,
            buffer_for(expected_size, form)) {
  text_.begin_object();
}

std::size_t RecordText::escaped_quoted_size(std::string_view value) {
  // Each quote of the JSON text is itself escaped in the answer line: \" on both sides.
  return 4 + mcp::json::escaped_twice_size(value);
}

RecordText& RecordText::string(std::string_view key, std::string_view value) {
  text_.key(key).string(value);
  return *this;
}

RecordText& RecordText::boolean(std::string_view key, bool value) {
  text_.key(key).boolean(value);
  return *this;
}

std::string RecordText::finish() { return text_.end().finish(); }

}  // namespace verdanote
