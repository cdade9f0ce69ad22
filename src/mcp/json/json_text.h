// JSON text output: string escaping, and the compact layout of boost::json values.
// Escaping: \" \\ \b \f \n \r \t, other controls as \u00xx, everything else (/, DEL, non-ASCII) as is.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace mcp::json {

// Appends `s` as a quoted JSON string. `s` must be UTF-8; bytes are copied unchanged apart from
// the escapes above.
void append_quoted(std::string& out, std::string_view s);

// Appends the escaped body of `s` without the surrounding quotes. Scans 16 bytes at a time and
// copies clean runs whole. When `out` lacks the room for a large text, it grows once to what the
// rest of the text needs escaped (and a few hundred bytes more for what closes it), never to twice
// its size.
void append_escaped(std::string& out, std::string_view s);

// Appends the escaped body of the escaped body of `s`, in one pass: the string of a JSON text that
// is itself carried in a JSON string. The same as escaping the escaped text again; grows `out` as
// above.
void append_escaped_twice(std::string& out, std::string_view s);

// How many bytes append_escaped_twice appends for `s`.
std::size_t escaped_twice_size(std::string_view s);

// Compact form: no whitespace outside strings. Object members keep their insertion order.
void append_compact(std::string& out, const boost::json::value& v);
std::string compact(const boost::json::value& v);

}  // namespace mcp::json
