// One-pass pretty record text, plain or already escaped for the answer line.
#include "mcp/documents/record_text.h"

#include <array>

#include "mcp/json/json_text.h"

namespace verdanote {
namespace {

// For every byte, what it becomes when escaped twice; empty for the bytes that stay as they are.
const std::array<std::string, 256>& twice_escaped() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      std::string once;
      mcp::json::append_escaped(once, std::string_view(&c, 1));
      if (once.size() == 1) continue;
      mcp::json::append_escaped(t[b], once);
    }
    return t;
  }();
  return table;
}

void append_escaped_twice(std::string& out, std::string_view s) {
  const auto& table = twice_escaped();
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p != end; ++p) {
    const std::string& e = table[static_cast<unsigned char>(*p)];
    if (e.empty()) continue;
    out.append(run, p);
    out += e;
    run = p + 1;
  }
  out.append(run, end);
}

}  // namespace

RecordText::RecordText(std::size_t expected_size, Form form) : form_(form) {
  // Escapes add a little; the escaped form also leaves room for the line wrapped around it.
  out_.reserve(expected_size + expected_size / 8 + (form == Form::Escaped ? 512 : 64));
}

std::size_t RecordText::escaped_quoted_size(std::string_view value) {
  const auto& table = twice_escaped();
  std::size_t size = 4 + value.size();
  for (const char c : value) {
    if (const std::size_t e = table[static_cast<unsigned char>(c)].size()) size += e - 1;
  }
  return size;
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
    append_escaped_twice(out_, value);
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
