// JSON text output: escaping, compact and pretty layouts.
#include "mcp/json/json_text.h"

#include <array>
#include <charconv>

#include <boost/json/serialize.hpp>

namespace mcp::json {
namespace {

// For every byte: 0 = copy, 'u' = \u00xx, otherwise the letter after the backslash.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

void append_number(std::string& out, const boost::json::value& v) {
  char buf[32];
  std::to_chars_result r{};
  if (v.is_uint64()) {
    r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
  } else if (v.is_int64()) {
    r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
  } else {
    out += boost::json::serialize(v);
    return;
  }
  out.append(buf, r.ptr);
}

void pretty_into(std::string& out, const boost::json::value& v, std::size_t indent) {
  switch (v.kind()) {
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      if (obj.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& member : obj) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        append_quoted(out, member.key());
        out += ": ";
        pretty_into(out, member.value(), indent + 2);
      }
      out += '\n';
      out.append(indent, ' ');
      out += '}';
      return;
    }
    case boost::json::kind::array: {
      const auto& arr = v.get_array();
      if (arr.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const auto& element : arr) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        pretty_into(out, element, indent + 2);
      }
      out += '\n';
      out.append(indent, ' ');
      out += ']';
      return;
    }
    default:
      append_compact(out, v);
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p != end; ++p) {
    const char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, p);
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(seq, 6);
    } else {
      const char seq[2] = {'\\', e};
      out.append(seq, 2);
    }
    run = p + 1;
  }
  out.append(run, end);
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  append_escaped(out, s);
  out += '"';
}

void append_compact(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      return;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      append_number(out, v);
      return;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      append_quoted(out, std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v.get_array()) {
        if (!first) out += ',';
        first = false;
        append_compact(out, element);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, member.key());
        out += ':';
        append_compact(out, member.value());
      }
      out += '}';
      return;
    }
  }
}

std::string compact(const boost::json::value& v) {
  std::string out;
  append_compact(out, v);
  return out;
}

void append_pretty(std::string& out, const boost::json::value& v) { pretty_into(out, v, 0); }

std::string pretty(const boost::json::value& v) {
  std::string out;
  append_pretty(out, v);
  return out;
}

}  // namespace mcp::json
