// decode_params: strict decoding of tool arguments by the records' field lists.
#include "mcp/tools/decode_params.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <boost/json/value.hpp>

namespace verdanote {
namespace {

namespace json = boost::json;

// Each of these words ends a type reason, so a null under a required text key gives "invalid type:
// null, expected a string".
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectBoolean = "a boolean";
// The one word that names the integer type of a count.
constexpr std::string_view kExpectCount = "u64";

// Code points written as a braced escape in a quoted string, beside the ASCII controls.
bool is_unprintable(UChar32 c) {
  // A code point is escaped when its Unicode general category is one of these seven. ASCII
  // controls other than the six handled in quoted land here as control characters.
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_UNASSIGNED:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR: return true;
    default: return false;
  }
}

void append_braced_escape(std::string& out, std::uint32_t code_point) {
  char hex[16];
  const int n = std::snprintf(hex, sizeof hex, "\\u{%x}", code_point);
  out.append(hex, static_cast<std::size_t>(n));
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one character, or past an ill-formed sequence and sets c negative.
    // Either way, start to i spans exactly the bytes just read.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, s.size(), c);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    // The c >= 0 test sends ill-formed bytes to the copying branch instead of the category lookup.
    // A format character such as U+200B is escaped, while é is printable and keeps its two bytes.
    if (c >= 0 && is_unprintable(c)) {
      append_braced_escape(out, static_cast<std::uint32_t>(c));
    } else {
      out.append(s.substr(start, i - start));  // printable, or bytes that are not UTF-8: as they are
    }
  }
  out += '"';
  return out;
}

// How a given value is named in a reason.
std::string describe(const json::value& value) {
  // Strings are named with the escaped quoting above, so a value "a\nb" shows as string "a\nb"
  // with the escape written out. A double of 3.5 shows as floating point `3.5`.
  switch (value.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return value.get_bool() ? "boolean `true`" : "boolean `false`";
    case json::kind::int64: return "integer `" + std::to_string(value.get_int64()) + "`";
    case json::kind::uint64: return "integer `" + std::to_string(value.get_uint64()) + "`";
    case json::kind::double_: return "floating point `" + float_text(value.get_double()) + "`";
    case json::kind::string: return "string " + quoted(value.get_string());
    case json::kind::array: return "sequence";
    case json::kind::object: return "map";
  }
  return "map";  // unreachable: every kind is named above
}

std::string invalid_type(const json::value& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Each conversion stores the value into the member and returns nothing, or returns the reason.
using Reason = std::optional<std::string>;

// A required string has no null case: null is reported as a wrong type, unlike the optional
// overloads below.
Reason convert(const json::value& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, kExpectString);
  out = value.get_string();
  return std::nullopt;
}

// Null is treated like an absent key and leaves the member unset, but the field still counts as
// supplied in decode_params.
Reason convert(const json::value& value, std::optional<std::string>& out) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return invalid_type(value, kExpectString);
  out = std::string(value.get_string());
  return std::nullopt;
}

// Both integer kinds are accepted, so a count need not fit in int64. -1 gives "invalid value:
// integer `-1`, expected u64", and 2.0 gives "invalid type: floating point `2.0`, expected u64".
Reason convert(const json::value& value, std::optional<std::uint64_t>& out) {
  if (value.is_null()) return std::nullopt;
  if (value.is_uint64()) {
    out = value.get_uint64();
    return std::nullopt;
  }
  if (value.is_int64()) {
    if (value.get_int64() < 0) return "invalid value: " + describe(value) + ", expected " + std::string(kExpectCount);
    out = static_cast<std::uint64_t>(value.get_int64());
    return std::nullopt;
  }
  return invalid_type(value, kExpectCount);
}

// Only JSON true and false are accepted; strings and numbers are not coerced.
Reason convert(const json::value& value, bool& out) {
  if (!value.is_bool()) return invalid_type(value, kExpectBoolean);
  out = value.get_bool();
  return std::nullopt;
}

mcp::RpcError decoding_error(std::string_view reason) {
  std::string message = std::string(mcp::kDecodeErrorPrefix).append(reason);
  return mcp::RpcError{mcp::rpc_codes::kInvalidParams, std::move(message), std::nullopt};
}

}  // namespace

std::string float_text(double value) {
  // Zero is handled apart so that -0.0 keeps its sign, which the digit handling below would not
  // show.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  // Infinities and NaN come back as to_chars's own text, since they have no 'e' part to split.
  if (ec != std::errc() || !std::isfinite(value)) return std::string(sci);

  // Shortest scientific form: [-]d[.ddd]e(+|-)XX.
  std::string out;
  std::string_view rest = sci;
  if (rest.front() == '-') {
    out += '-';
    rest.remove_prefix(1);
  }
  const std::size_t e_pos = rest.find('e');
  std::string digits;
  for (const char c : rest.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  std::string_view exp_text = rest.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int count = static_cast<int>(digits.size());
  // Plain notation: 1.5e+03 has exponent 3 and two digits, so it pads to "1500.0", and 1.23e-04
  // becomes "0.000123".
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= count - 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent - count + 1), '0');
      out += ".0";
    } else if (exponent >= 0) {
      out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent + 1));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  // Outside the plain range the exponent loses its leading zeros, so 1.5e-07 becomes "1.5e-7",
  // while 1e+16 stays "1e+16".
  out += digits.front();
  if (count > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(exponent < 0 ? -exponent : exponent);
  return out;
}

template <class Record>
Result<Record, mcp::RpcError> decode_params(const json::object* arguments) {
  constexpr auto& fields = RecordFields<Record>::fields;
  Record record{};
  // A flag is set only after its value converted; the pass at the end reads these flags to find
  // missing required text.
  std::array<bool, fields.size()> supplied{};

  if (arguments != nullptr) {
    // Members in ascending byte order of their keys, so that the first wrong value reported is the
    // one under the smallest key, whatever order the request text had.
    std::vector<const json::key_value_pair*> members;
    members.reserve(arguments->size());
    for (const auto& member : *arguments) members.push_back(&member);
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return std::string_view(a->key()) < std::string_view(b->key()); });
    for (const auto* member : members) {
      const auto field = std::find_if(fields.begin(), fields.end(),
                                      [&](const auto& f) { return f.key == std::string_view(member->key()); });
      if (field == fields.end()) continue;  // a key the record does not know: its value is not looked at
      const Reason failure =
          std::visit([&](auto pointer) { return convert(member->value(), record.*pointer); }, field->member);
      if (failure) return decoding_error(*failure);
      supplied[static_cast<std::size_t>(field - fields.begin())] = true;
    }
  }

  // Missing fields are checked only after every present value converted. A wrong value therefore
  // wins over a missing field, and missing fields are named in field-list order.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (kind_of(fields[i]) == FieldKind::kRequiredText && !supplied[i]) {
      return decoding_error("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return record;
}

// The template is defined only here, so these four records are the only ones that link, matching
// the extern declarations in the header.
template Result<PathParams, mcp::RpcError> decode_params(const json::object*);
template Result<CreateScratchpadParams, mcp::RpcError> decode_params(const json::object*);
template Result<ListProjectFilesParams, mcp::RpcError> decode_params(const json::object*);
template Result<WriteDocumentParams, mcp::RpcError> decode_params(const json::object*);

}  // namespace verdanote
