// Fuzzes JSON string escaping: the block escaper, once and twice, must give byte for byte what the
// plain byte-at-a-time escaper kept here gives, whatever is already in the buffer and however much
// room it has; the SSE2 and portable block scans must mark exactly the bytes that need escaping;
// and a large text must never leave its buffer at twice what it needs. The record writers lay the
// text out as the pretty printer does, and their escaped form is their plain one escaped again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp/core/record_text.h"
#include "mcp/json/escape_scan.h"
#include "mcp/json/json_text.h"
#include "mcp/json/pretty_text.h"

namespace {

// The rule as it has always been: \" \\ \b \f \n \r \t, other controls as \u00xx (lower-case hex),
// every other byte (/, DEL, non-ASCII) as it is.
void plain_escape(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(seq, 6);
        } else {
          out += ch;
        }
    }
  }
}

std::string plain_escaped(std::string_view s) {
  std::string out;
  plain_escape(out, s);
  return out;
}

void check_masks(std::string_view s) {
  for (std::size_t at = 0; at + mcp::json::scan::kBlock <= s.size(); ++at) {
    const char* p = s.data() + at;
    unsigned expected = 0;
    for (unsigned k = 0; k < mcp::json::scan::kBlock; ++k) {
      if (mcp::json::scan::needs_escape(static_cast<unsigned char>(p[k]))) expected |= 1u << k;
    }
    if (mcp::json::scan::portable_mask(p) != expected) std::abort();
    if (mcp::json::scan::block_mask(p) != expected) std::abort();
  }
}

// Escapes `s` after `prefix` in a buffer reserved to `room`, once and twice, against the plain
// escaper; a text large next to its buffer must not leave the buffer doubled.
void check_escapes(std::string_view prefix, std::string_view s, std::size_t room) {
  const std::string once = plain_escaped(s);
  const std::string twice = plain_escaped(once);
  for (int twice_over = 0; twice_over < 2; ++twice_over) {
    const std::string& expected = twice_over ? twice : once;
    std::string out;
    out.reserve(room);
    out += prefix;
    const std::size_t before = out.capacity();
    if (twice_over) {
      mcp::json::append_escaped_twice(out, s);
    } else {
      mcp::json::append_escaped(out, s);
    }
    if (out.size() != prefix.size() + expected.size()) std::abort();
    if (std::string_view(out).substr(0, prefix.size()) != prefix) std::abort();
    if (std::string_view(out).substr(prefix.size()) != expected) std::abort();
    // Grown for a large text: to what it needs and a little, not to twice the old buffer.
    if (out.capacity() > before && s.size() >= before / 4 && out.capacity() > out.size() + 4096) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose how much is already in the buffer and how much room it has.
  const std::size_t prefix_size = data[0] % 64;
  const std::size_t room = static_cast<std::size_t>(data[1]) * 97;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string prefix(prefix_size, 'p');

  check_masks(bytes);
  check_escapes(prefix, bytes, room);
  // Repeated past the size of the escaper's pieces (for half the inputs, to keep the runs quick),
  // so texts cross them at every offset.
  if (!bytes.empty() && (data[1] & 1) != 0) {
    std::string large;
    while (large.size() < 9000) large += bytes;
    check_escapes(prefix, large, room);
  }

  // A record is the pretty layout of its values escaped by the plain rule, and escaped once more
  // for the answer line.
  const std::string_view value = bytes;
  const bool created = (data[0] & 1) != 0;
  verdanote::RecordWriter record(room);
  record.begin_object().key("path").string("/p/doc.md").key("content").string(value);
  const verdanote::RecordText escaped = record.key("created").boolean(created).end().finish();
  const std::string expected_plain = "{\n  \"path\": \"/p/doc.md\",\n  \"content\": \"" + plain_escaped(value) +
                                     "\",\n  \"created\": " + (created ? "true" : "false") + "\n}";
  if (escaped.body() != plain_escaped(expected_plain)) std::abort();

  // A listing of records, the value as name and path of each, as the value tree prints it.
  std::string buffer;
  buffer.reserve(room);
  mcp::json::PrettyText listing(std::move(buffer));
  listing.begin_array();
  for (int i = 0; i < 2; ++i) listing.begin_object().key("name").string(value).key(value).string("/p").end();
  const std::string entry =
      "{\n    \"name\": \"" + plain_escaped(value) + "\",\n    \"" + plain_escaped(value) + "\": \"/p\"\n  }";
  const std::string expected_listing = "[\n  " + entry + ",\n  " + entry + ",\n  []\n]";
  if (listing.begin_array().end().end().finish().body() != plain_escaped(expected_listing)) std::abort();
  return 0;
}
