// Differential fuzzing of the protocol line reader: every input is read by MessageParser and by the
// reader it replaced (Boost.JSON's event parser with the protocol's number rules, kept here as the
// reference). Both must refuse the same lines, and for every line they accept give the same value,
// kind by kind, double by double and key by key, hence the same classification and the same
// answers. The first input byte picks how the rest becomes a line: as it is; as the rest of a long
// string that already holds an escape (where the old reader worked in 4 KiB pieces); repeated past
// a few KiB; as the params of a request; or nested around the nesting limit.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value_stack.hpp>

#include "mcp/json/json_text.h"
#include "mcp/protocol/jsonrpc.h"
#include "mcp/protocol/message_parser.h"

namespace {

namespace bj = boost::json;

// The reference: the line reader as it was before the recursive-descent one, unchanged.
struct ValueHandler {
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  bj::value_stack st;
  std::string number_text;
  std::string text;

  bool on_document_begin(bj::error_code&) {
    st.reset();
    return true;
  }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t n, bj::error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t n, bj::error_code&) {
    st.push_array(n);
    return true;
  }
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
    double exact = 0;
    const auto r = std::from_chars(number_text.data(), number_text.data() + number_text.size(), exact);
    number_text.clear();
    if (r.ec == std::errc()) {
      d = exact;
    } else if (r.ec != std::errc::result_out_of_range || std::isinf(d) || std::fabs(d) >= 1.0) {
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

bj::parse_options reference_options() {
  bj::parse_options opts;
  opts.max_depth = mcp::MessageParser::kMaxDepth;
  opts.allow_comments = false;
  opts.allow_trailing_commas = false;
  opts.allow_invalid_utf8 = false;
  return opts;
}

std::optional<bj::value> reference_parse(std::string_view line) {
  static bj::basic_parser<ValueHandler> p{reference_options()};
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

// Equal as the protocol sees values: the same kinds all the way down, doubles bit for bit, object
// members in the same order.
bool same(const bj::value& a, const bj::value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case bj::kind::null: return true;
    case bj::kind::bool_: return a.get_bool() == b.get_bool();
    case bj::kind::int64: return a.get_int64() == b.get_int64();
    case bj::kind::uint64: return a.get_uint64() == b.get_uint64();
    case bj::kind::double_: {
      const double x = a.get_double(), y = b.get_double();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case bj::kind::string: return a.get_string() == b.get_string();
    case bj::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same(x[i], y[i])) return false;
      }
      return true;
    }
    case bj::kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->key() != j->key() || !same(i->value(), j->value())) return false;
      }
      return true;
    }
  }
  return false;
}

[[noreturn]] void differ(std::string_view what, std::string_view line) {
  std::string shown;
  mcp::json::append_escaped(shown, line.substr(0, 2000));
  std::fprintf(stderr, "readers differ (%.*s) on line of %zu bytes: \"%s\"\n", static_cast<int>(what.size()),
               what.data(), line.size(), shown.c_str());
  std::abort();
}

// What the framework makes of a line: its kind, and the text its answers and descriptions use.
struct Reading {
  mcp::MessageKind kind = mcp::MessageKind::kInvalid;
  std::string method;
  std::string id;
  std::string params;
  std::string rendered;
};

Reading reading_of(std::optional<bj::value> doc) {
  Reading r;
  if (!doc) return r;
  mcp::Message m;
  m.doc = std::move(*doc);
  mcp::classify(m);
  r.kind = m.kind;
  r.method = std::string(m.method);
  if (m.id) r.id = mcp::id_key(*m.id);
  if (m.params) r.params = mcp::json::compact(bj::value(*m.params));
  r.rendered = mcp::json::compact(m.doc);
  return r;
}

std::string line_of(const uint8_t* data, size_t size) {
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 1: {
      // The rest continues a long string whose first escape came long before, so that it crosses
      // the old reader's piece boundaries at every offset.
      std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":{"content":"\n)";
      line.append(4000 + (size > 1 ? data[1] % 128 : 0), 'x');
      line.append(rest);
      return line;
    }
    case 2: {
      std::string line;
      if (rest.empty()) return line;
      while (line.size() < 9000) line.append(rest);
      return line;
    }
    case 3: return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":)" + std::string(rest) + "}";
    case 4: {
      // The rest nested in 60 to 67 arrays and objects, around the nesting limit.
      const std::uint8_t shape = size > 1 ? data[1] : 0;
      const std::size_t levels = 60 + shape % 8;
      std::string line, close;
      for (std::size_t i = 0; i < levels; ++i) {
        const bool object = (shape >> (3 + i % 5)) & 1;
        line += object ? "{\"k\":" : "[";
        close += object ? '}' : ']';
      }
      line.append(rest.substr(rest.empty() ? 0 : 1));
      line.append(close.rbegin(), close.rend());
      return line;
    }
    default: return std::string(rest);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static mcp::MessageParser parser;
  const std::string line = line_of(data, size);
  auto want = reference_parse(line);
  auto got = parser.parse(line);
  if (want.has_value() != got.has_value())
    differ(want ? "only the reference reads it" : "only the new reader reads it", line);
  if (!want) return 0;
  if (!same(*want, *got)) differ("values", line);
  const Reading a = reading_of(std::move(want));
  const Reading b = reading_of(std::move(got));
  if (a.kind != b.kind || a.method != b.method || a.id != b.id || a.params != b.params || a.rendered != b.rendered) {
    differ("classification", line);
  }
  return 0;
}
