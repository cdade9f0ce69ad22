// The pretty text of a boost::json value tree, as the server wrote its records before the handlers
// wrote them straight from their own: the reference that every record writer is held to, byte for
// byte. Two spaces a level, empty containers as {} and [], scalars in their compact form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "mcp/json/json_text.h"

namespace verdanote::testing {

inline void append_pretty_tree(std::string& out, const boost::json::value& v, std::size_t indent = 0) {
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
        mcp::json::append_quoted(out, member.key());
        out += ": ";
        append_pretty_tree(out, member.value(), indent + 2);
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
        append_pretty_tree(out, element, indent + 2);
      }
      out += '\n';
      out.append(indent, ' ');
      out += ']';
      return;
    }
    default: mcp::json::append_compact(out, v);
  }
}

inline std::string pretty_tree(const boost::json::value& v) {
  std::string out;
  append_pretty_tree(out, v);
  return out;
}

// The pretty text escaped once, as the answer line carries a record.
inline std::string escaped_pretty_tree(const boost::json::value& v) {
  std::string out;
  mcp::json::append_escaped(out, pretty_tree(v));
  return out;
}

// Strings that every escape and every kind of byte pass through: quotes, backslashes, each control
// with a short escape and some without, NUL, DEL, a separator JSON leaves alone, several scripts,
// bytes that are no UTF-8, and runs long enough for the 16-byte scan.
inline const std::vector<std::string>& awkward_strings() {
  static const std::vector<std::string> strings = {
      "",
      "plain",
      "quote \" and \\ backslash \\\" both",
      std::string("nul \0 one \x01 unit \x1F del \x7F", 24),
      "\b\f\n\r\t\v",
      "/slash \xE2\x80\xA8 line separator \xF0\x9F\x93\x9D emoji \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
      "lone \xFF byte \xC3",
      std::string(40, '"') + std::string(33, '\\') + std::string(17, '\n') + std::string(70, 'x'),
  };
  return strings;
}

// Sizes and times from nothing to the largest a record can hold.
inline constexpr std::uint64_t kAwkwardNumbers[] = {
    0, 1, 999, 4096, 1700000000123, 9007199254740993, 18446744073709551615u};

}  // namespace verdanote::testing
