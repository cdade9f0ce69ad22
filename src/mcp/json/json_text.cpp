// JSON text output: escaping and the compact layout.
#include "mcp/json/json_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <boost/json/serialize.hpp>

#include "mcp/json/escape_scan.h"

namespace mcp::json {
namespace {

// What one byte becomes in an escaped text: `size` bytes of `text`. A table entry is written as a
// whole 8 bytes and the output advanced by `size`, so no entry needs a loop or a branch.
struct Escape {
  char text[8];
  std::uint8_t size;
};
using EscapeTable = std::array<Escape, 256>;

// Once: \" \\ \b \f \n \r \t, the other controls as \u00xx, every other byte as it is.
constexpr EscapeTable make_once() {
  constexpr char kHex[] = "0123456789abcdef";
  EscapeTable t{};
  for (int b = 0; b < 256; ++b) {
    Escape& e = t[b];
    const auto c = static_cast<unsigned char>(b);
    char letter = 0;
    switch (c) {
      case '\b': letter = 'b'; break;
      case '\f': letter = 'f'; break;
      case '\n': letter = 'n'; break;
      case '\r': letter = 'r'; break;
      case '\t': letter = 't'; break;
      case '"': letter = '"'; break;
      case '\\': letter = '\\'; break;
      default: break;
    }
    if (letter != 0) {
      e = Escape{{'\\', letter}, 2};
    } else if (c < 0x20) {
      e = Escape{{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}, 6};
    } else {
      e = Escape{{static_cast<char>(c)}, 1};
    }
  }
  return t;
}
constexpr EscapeTable kOnce = make_once();

// Twice: each byte of the escape above escaped once more (at most 7 bytes: \\u00xx).
constexpr EscapeTable make_twice() {
  EscapeTable t{};
  for (int b = 0; b < 256; ++b) {
    const Escape& once = kOnce[b];
    Escape& e = t[b];
    for (std::uint8_t i = 0; i < once.size; ++i) {
      const Escape& inner = kOnce[static_cast<unsigned char>(once.text[i])];
      for (std::uint8_t k = 0; k < inner.size; ++k) e.text[e.size++] = inner.text[k];
    }
  }
  return t;
}
constexpr EscapeTable kTwice = make_twice();
static_assert(kTwice['\x01'].size == 7 && kTwice['"'].size == 4 && kTwice['\n'].size == 3 && kTwice['a'].size == 1);

// The escaped size of `s`: a block with nothing to escape costs one comparison.
std::size_t escaped_size_with(std::string_view s, const EscapeTable& table) {
  std::size_t size = s.size();
  const char* p = s.data();
  const char* end = p + s.size();
  for (; end - p >= scan::kBlock; p += scan::kBlock) {
    for (unsigned m = scan::block_mask(p); m != 0; m &= m - 1) {
      size += table[static_cast<unsigned char>(p[std::countr_zero(m)])].size - 1u;
    }
  }
  for (; p != end; ++p) size += table[static_cast<unsigned char>(*p)].size - 1u;
  return size;
}

// Makes room for `capacity` bytes in all.
void reserve_exactly(std::string& out, std::size_t capacity) {
  if (capacity <= out.capacity()) return;
  // std::string::reserve gives at least twice the old capacity; a fresh string gets what it asks.
  std::string grown;
  grown.reserve(capacity);
  grown.append(out);
  out.swap(grown);
}

// The output is built in a small buffer on the stack and handed to `out` in pieces of a few KiB:
// every store is then a fixed 16-byte block or an 8-byte table entry, with no bound check a byte
// and no zero-filled room in `out`.
constexpr std::size_t kPiece = 4096;
// Room past kPiece: one block escaped (at most 16 * 7 bytes), the 16-byte store that copies a
// block's clean bytes, and the 8-byte store of a table entry.
constexpr std::size_t kPieceSlack = 16 * 8 + 32;

// Left after the escaped text when `out` grows for it: the bytes that usually close it (the rest of
// a record and of the answer line around it).
constexpr std::size_t kRoomAfter = 512;

// Hands a piece of the escaping of a text of `text_size` bytes to `out`; `rest` is what is still
// to escape. When `out` cannot take the piece and the text is large next to `out`, `out` grows
// once, to what the rest needs escaped (one more scan, of the rest only) and kRoomAfter more,
// instead of doubling. Small texts let std::string grow as it does, which keeps many of them in a
// row linear.
void hand_over(std::string& out, const char* piece, std::size_t n, std::size_t text_size, std::string_view rest,
               const EscapeTable& table) {
  if (out.capacity() - out.size() < n && text_size >= out.capacity() / 4) {
    reserve_exactly(out, out.size() + n + escaped_size_with(rest, table) + kRoomAfter);
  }
  out.append(piece, n);
}

// Writes the bytes of one block, `len` (<= 16) of them in `block`, whose escapes are marked in
// `mask`, at `dst`; returns the new end. `block` has 32 readable bytes.
char* escape_block(char* dst, const char* block, unsigned len, unsigned mask, const EscapeTable& table) {
  unsigned done = 0;
  for (; mask != 0; mask &= mask - 1) {
    const auto i = static_cast<unsigned>(std::countr_zero(mask));
    std::memcpy(dst, block + done, 16);  // the clean bytes before i, and some that are overwritten
    dst += i - done;
    const Escape& e = table[static_cast<unsigned char>(block[i])];
    std::memcpy(dst, e.text, 8);
    dst += e.size;
    done = i + 1;
  }
  std::memcpy(dst, block + done, 16);
  return dst + (len - done);
}

void append_with(std::string& out, std::string_view s, const EscapeTable& table) {
  char piece[kPiece + kPieceSlack];
  char* dst = piece;
  const char* p = s.data();
  const char* end = p + s.size();
  const auto rest = [&] { return std::string_view(p, static_cast<std::size_t>(end - p)); };
  while (end - p >= scan::kBlock) {
    if (static_cast<std::size_t>(dst - piece) >= kPiece) {
      hand_over(out, piece, static_cast<std::size_t>(dst - piece), s.size(), rest(), table);
      dst = piece;
    }
    const unsigned mask = scan::block_mask(p);
    if (mask == 0) {
      std::memcpy(dst, p, scan::kBlock);
      dst += scan::kBlock;
    } else {
      char block[32] = {};
      std::memcpy(block, p, scan::kBlock);
      dst = escape_block(dst, block, scan::kBlock, mask, table);
    }
    p += scan::kBlock;
  }
  if (p != end) {
    // The last bytes, padded with clean ones to a block.
    if (static_cast<std::size_t>(dst - piece) >= kPiece) {
      hand_over(out, piece, static_cast<std::size_t>(dst - piece), s.size(), rest(), table);
      dst = piece;
    }
    const auto len = static_cast<unsigned>(end - p);
    char block[32];
    std::memset(block, ' ', sizeof block);
    std::memcpy(block, p, len);
    dst = escape_block(dst, block, len, scan::block_mask(block), table);
  }
  hand_over(out, piece, static_cast<std::size_t>(dst - piece), s.size(), {}, table);
}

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

}  // namespace

std::size_t escaped_twice_size(std::string_view s) { return escaped_size_with(s, kTwice); }

void append_escaped(std::string& out, std::string_view s) { append_with(out, s, kOnce); }
void append_escaped_twice(std::string& out, std::string_view s) { append_with(out, s, kTwice); }

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  append_escaped(out, s);
  out += '"';
}

void append_compact(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: append_number(out, v); return;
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

}  // namespace mcp::json
