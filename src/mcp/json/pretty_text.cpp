// Pretty JSON text from records, already escaped for the answer line.
#include "mcp/json/pretty_text.h"

#include <charconv>

#include "mcp/json/json_text.h"

namespace mcp::json {

// The text in `buffer` is dropped but its capacity is kept, so a buffer warmed by an earlier large
// answer is written into without growing.
PrettyText::PrettyText(std::string buffer) : out_(std::move(buffer)) { out_.clear(); }

// Each of the two quotes is itself escaped as \" (2 bytes). The value "a" takes 4 + 1 = 5 bytes:
// \"a\".
std::size_t PrettyText::quoted_size(std::string_view value) {
  // Each quote of the JSON text is itself escaped in the answer line: \" on both sides.
  return 4 + escaped_twice_size(value);
}

void PrettyText::quoted(std::string_view s) {
  out_ += "\\\"";
  append_escaped_twice(out_, s);
  out_ += "\\\"";
}

// The first element of a container follows its bracket on a new line; every later one follows ",".
// Both are written as the two characters \n. The indent is two spaces for each open container, so
// a member at depth 2 gets 4 spaces.
void PrettyText::next_element() {
  if (open_.back().empty) {
    open_.back().empty = false;
    out_ += "\\n";
  } else {
    out_ += ",\\n";
  }
  out_.append(2 * open_.size(), ' ');
}

// A value right after key() stays on that key's line, after ": ". At the top, with nothing open,
// it gets no separator.
void PrettyText::begin_value() {
  if (after_key_) {
    after_key_ = false;
  } else if (!open_.empty()) {
    next_element();
  }
}

PrettyText& PrettyText::begin(char open, char close) {
  begin_value();
  out_ += open;
  open_.push_back({close, true});
  return *this;
}

PrettyText& PrettyText::begin_object() { return begin('{', '}'); }
PrettyText& PrettyText::begin_array() { return begin('[', ']'); }

// There must be an open container. One left empty closes at once as {} or []. Otherwise the
// bracket goes on its own line, at the indent of the enclosing level.
PrettyText& PrettyText::end() {
  if (!open_.back().empty) {
    out_ += "\\n";
    out_.append(2 * (open_.size() - 1), ' ');
  }
  out_ += open_.back().close;
  open_.pop_back();
  return *this;
}

PrettyText& PrettyText::key(std::string_view key) {
  next_element();
  quoted(key);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

PrettyText& PrettyText::string(std::string_view value) {
  begin_value();
  quoted(value);
  return *this;
}

PrettyText& PrettyText::number(std::uint64_t value) {
  begin_value();
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, written.ptr);
  return *this;
}

PrettyText& PrettyText::boolean(bool value) {
  begin_value();
  out_ += value ? "true" : "false";
  return *this;
}

PrettyText& PrettyText::null() {
  begin_value();
  out_ += "null";
  return *this;
}

// State is reset so that the writer can be used again. out_ is cleared after the move so that it
// is left in a definite empty state.
EscapedText PrettyText::finish() {
  open_.clear();
  after_key_ = false;
  EscapedText text = EscapedText::already_escaped(std::move(out_));
  out_.clear();
  return text;
}

}  // namespace mcp::json
