// One-pass pretty record text, plain or already escaped for the answer line.
#include "mcp/documents/record_text.h"

#include "mcp/json/json_text.h"
#include "platform/buffer_pool.h"

namespace verdanote {
RecordText::RecordText(std::size_t expected_size, Form form) : form_(form) {
  // Escapes add a little; the escaped form also leaves room for the line wrapped around it. A
  // large record is written into a warm buffer, which the writer hands back once the line is out.
  out_ = pinnock::take_buffer(expected_size + expected_size / 8 + (form == Form::Escaped ? 512 : 64));
}

std::size_t RecordText::escaped_quoted_size(std::string_view value) {
  // Each quote of the JSON text is itself escaped in the answer line: \" on both sides.
  return 4 + mcp::json::escaped_twice_size(value);
}

RecordText& RecordText::string(std::string_view key, std::string_view value) {
  begin(key);
  quoted(value);
  return *this;
}

RecordText& RecordText::boolean(std::string_view key, bool value) {
  begin(key);
  structure(value ? "true" : "false");
  return *this;
}

std::string RecordText::finish() {
  structure(out_.empty() ? "{}" : "\n}");
  return std::move(out_);
}

void RecordText::structure(std::string_view text) {
  if (form_ == Form::Escaped) {
    mcp::json::append_escaped(out_, text);
  } else {
    out_ += text;
  }
}

void RecordText::quoted(std::string_view value) {
  if (form_ == Form::Escaped) {
    out_ += "\\\"";
    mcp::json::append_escaped_twice(out_, value);
    out_ += "\\\"";
  } else {
    mcp::json::append_quoted(out_, value);
  }
}

void RecordText::begin(std::string_view key) {
  structure(out_.empty() ? "{\n  " : ",\n  ");
  quoted(key);
  structure(": ");
}

}  // namespace verdanote
