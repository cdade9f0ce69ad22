// Pretty JSON text from records, plain or already escaped for the answer line.
#include "mcp/json/pretty_text.h"

#include "mcp/json/json_text.h"

namespace mcp::json {

PrettyText::PrettyText(Form form, std::size_t expected_size) : form_(form) { out_.reserve(expected_size); }

PrettyText::PrettyText(Form form, std::string buffer) : form_(form), out_(std::move(buffer)) { out_.clear(); }

void PrettyText::layout(std::string_view plain, std::string_view escaped) {
  out_ += form_ == Form::kEscaped ? escaped : plain;
}

void PrettyText::quoted(std::string_view s) {
  if (form_ == Form::kEscaped) {
    out_ += "\\\"";
    append_escaped_twice(out_, s);
    out_ += "\\\"";
  } else {
    append_quoted(out_, s);
  }
}

void PrettyText::next_element() {
  if (open_.back().empty) {
    open_.back().empty = false;
    layout("\n", "\\n");
  } else {
    layout(",\n", ",\\n");
  }
  out_.append(2 * open_.size(), ' ');
}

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

PrettyText& PrettyText::end() {
  if (!open_.back().empty) {
    layout("\n", "\\n");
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

PrettyText& PrettyText::boolean(bool value) {
  begin_value();
  out_ += value ? "true" : "false";
  return *this;
}

std::string PrettyText::finish() {
  open_.clear();
  after_key_ = false;
  return std::move(out_);
}

}  // namespace mcp::json
