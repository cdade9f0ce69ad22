// The JSON reader for one protocol line: Boost.JSON's low-level parser over a value stack, with the
// number rules of the protocol layer.
#include "mcp/protocol/message_parser.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value_stack.hpp>

namespace mcp {
namespace {

namespace bj = boost::json;

// Builds the value tree and settles every number by its own text.
struct ValueHandler {
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  bj::value_stack st;
  std::string number_text;  // the parts of a number split across buffers
  std::string text;         // the parts of a string or key

  bool on_document_begin(bj::error_code&) {
    st.reset();
    return true;
  }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t n, bj::error_code&) {
    // A repeated key keeps its last value.
    st.push_object(n);
    return true;
  }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t n, bj::error_code&) {
    st.push_array(n);
    return true;
  }
  // Long strings come in parts; they are gathered here with amortised growth (the value stack
  // would grow its buffer part by part, which is quadratic on a 16 MiB line).
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    text.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    push_text(s, [&](bj::string_view all) { st.push_key(all); });
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    text.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    push_text(s, [&](bj::string_view all) { st.push_string(all); });
    return true;
  }
  // Pushes a whole string or key: `s` alone, or the parts gathered so far followed by `s`.
  template <class Push>
  void push_text(bj::string_view s, Push push) {
    if (text.empty()) {
      push(s);
      return;
    }
    text.append(s.data(), s.size());
    push(bj::string_view(text));
    text.clear();
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    number_text.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view s, bj::error_code&) {
    const char first = number_text.empty() ? s.front() : number_text.front();
    number_text.clear();
    // "-0" is the only integer text that reads as 0 with a sign: it is the float -0.0.
    if (i == 0 && first == '-') {
      st.push_double(-0.0);
    } else {
      st.push_int64(i);
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
    number_text.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, bj::string_view s, bj::error_code& ec) {
    number_text.append(s.data(), s.size());
    // Read the text again, correctly rounded, so that a float's shortest text is the one its
    // writer meant.
    double exact = 0;
    const auto r = std::from_chars(number_text.data(), number_text.data() + number_text.size(), exact);
    number_text.clear();
    if (r.ec == std::errc()) {
      d = exact;
    } else if (r.ec != std::errc::result_out_of_range || std::isinf(d) || std::fabs(d) >= 1.0) {
      // Beyond the range of a double: the message is unreadable. (An underflow keeps the tiny value.)
      ec = bj::error::exponent_overflow;
      return false;
    }
    if (std::isinf(d) || std::isnan(d)) {
      ec = bj::error::exponent_overflow;
      return false;
    }
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, bj::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

bj::parse_options protocol_parse_options() {
  bj::parse_options opts;
  opts.max_depth = MessageParser::kMaxDepth;
  opts.allow_comments = false;
  opts.allow_trailing_commas = false;
  opts.allow_invalid_utf8 = false;
  return opts;
}

}  // namespace

struct MessageParser::Impl {
  bj::basic_parser<ValueHandler> parser{protocol_parse_options()};
};

MessageParser::MessageParser() : impl_(std::make_unique<Impl>()) {}
MessageParser::~MessageParser() = default;

std::optional<boost::json::value> MessageParser::parse(std::string_view line) {
  auto& p = impl_->parser;
  p.reset();
  p.handler().number_text.clear();
  p.handler().text.clear();
  bj::error_code ec;
  const std::size_t used = p.write_some(false, line.data(), line.size(), ec);
  if (ec || !p.done() || used != line.size()) {
    p.handler().st.reset();
    return std::nullopt;
  }
  return p.handler().st.release();
}

}  // namespace mcp
