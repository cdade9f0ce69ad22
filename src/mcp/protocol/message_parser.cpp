// The JSON reader for one protocol line: a strict recursive-descent reader over a Boost.JSON value
// stack. Strings are scanned sixteen bytes at a time, and a string with escapes is unescaped as it
// is copied in whole words, so that a long string costs little more than copying it.
#include "mcp/protocol/message_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value_stack.hpp>

namespace mcp {
namespace {

namespace bj = boost::json;

// Strings, eight bytes at a time. A word is loaded as memory holds it; text_order puts the first
// byte of the text lowest, so that a borrow in the tests below runs towards later bytes.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

inline std::uint64_t text_order(std::uint64_t loaded) {
  if constexpr (std::endian::native == std::endian::big) loaded = __builtin_bswap64(loaded);
  return loaded;
}

// One high bit per byte of a loaded word that needs a look of its own: a quote, a backslash, a
// control character or a byte beyond ASCII. Only the lowest flagged byte is exact (a borrow can
// flag bytes after it), and it is the only one the scanners use.
inline std::uint64_t special_bytes(std::uint64_t loaded) {
  const std::uint64_t x = text_order(loaded);
  const std::uint64_t quote = x ^ (kOnes * '"');
  const std::uint64_t backslash = x ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((x - kOnes * 0x20) & ~x) | x) & kHighs;
}

inline bool is_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

// The offset of the lowest flagged byte of a non-zero mask.
inline std::size_t first_flagged(std::uint64_t mask) { return static_cast<std::size_t>(std::countr_zero(mask)) / 8; }

inline unsigned char byte_at(std::uint64_t loaded, std::size_t k) {
  return static_cast<unsigned char>(text_order(loaded) >> (8 * k));
}

// The length of the well-formed UTF-8 sequence at `p` (its first byte beyond ASCII), or 0 when
// the bytes up to `end` do not hold one: no overlong forms, no surrogates, nothing past U+10FFFF.
inline std::size_t utf8_sequence(const char* p, const char* end) {
  const auto b = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  const auto tail = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const auto avail = static_cast<std::size_t>(end - p);
  const unsigned char b0 = b(0);
  if (b0 >= 0xC2 && b0 <= 0xDF) return avail >= 2 && tail(b(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail < 3) return 0;
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return b(1) >= lo && b(1) <= hi && tail(b(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail < 4) return 0;
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return b(1) >= lo && b(1) <= hi && tail(b(2)) && tail(b(3)) ? 4 : 0;
  }
  return 0;
}

// The four hex digits at `p` (which has at least four bytes) as a number, or -1.
inline long hex4(const char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c = static_cast<unsigned char>(c | 0x20); c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

// What each one-letter escape stands for; 0 for every other letter.
constexpr auto kSingleEscapes = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

inline char* put_utf8(char* o, unsigned long cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

// Where a string with escapes is unescaped. It keeps its size from line to line, as the pieces of
// a long string were kept before.
class Scratch {
 public:
  char* room_for(std::size_t n) {
    if (n > capacity_) {
      buf_ = std::make_unique_for_overwrite<char[]>(n);
      capacity_ = n;
    }
    return buf_.get();
  }

 private:
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0;
};

// Boost.JSON's own reading of a number, for the rare texts where its result decides: it refuses
// an exponent beyond an int, and its value is the one kept when the text underflows a double.
struct NumberProbe {
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();
  double value = 0;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_double(double d, bj::string_view, bj::error_code&) {
    value = d;
    return true;
  }
  // Nothing else can come of a number's text.
  bool on_object_begin(bj::error_code&) { return false; }
  bool on_object_end(std::size_t, bj::error_code&) { return false; }
  bool on_array_begin(bj::error_code&) { return false; }
  bool on_array_end(std::size_t, bj::error_code&) { return false; }
  bool on_key_part(bj::string_view, std::size_t, bj::error_code&) { return false; }
  bool on_key(bj::string_view, std::size_t, bj::error_code&) { return false; }
  bool on_string_part(bj::string_view, std::size_t, bj::error_code&) { return false; }
  bool on_string(bj::string_view, std::size_t, bj::error_code&) { return false; }
  bool on_number_part(bj::string_view, bj::error_code&) { return false; }
  bool on_int64(std::int64_t, bj::string_view, bj::error_code&) { return false; }
  bool on_uint64(std::uint64_t, bj::string_view, bj::error_code&) { return false; }
  bool on_bool(bool, bj::error_code&) { return false; }
  bool on_null(bj::error_code&) { return false; }
  bool on_comment_part(bj::string_view, bj::error_code&) { return false; }
  bool on_comment(bj::string_view, bj::error_code&) { return false; }
};

// Boost.JSON's value for the number text [s, e) of a line that ends at `end`, or nothing when it
// refuses the text. It takes a shortcut when enough bytes follow a number, and the shortcut can
// round differently, so the probe has as many bytes after the number (spaces) as the line has, up
// to more than the shortcut asks for.
std::optional<double> boost_number(const char* s, const char* e, const char* end) {
  const auto len = static_cast<std::size_t>(e - s);
  std::string text(s, len);
  text.resize(std::min(static_cast<std::size_t>(end - s), len + 64), ' ');
  bj::basic_parser<NumberProbe> probe{bj::parse_options{}};
  bj::error_code ec;
  const std::size_t used = probe.write_some(false, text.data(), text.size(), ec);
  if (ec || !probe.done() || used != text.size()) return std::nullopt;
  return probe.handler().value;
}

class Reader {
 public:
  Reader(std::string_view line, bj::value_stack& st, Scratch& scratch)
      : p_(line.data()), end_(line.data() + line.size()), st_(st), scratch_(scratch) {}

  bool document() {
    skip_whitespace();
    if (p_ == end_ || !value()) return false;
    skip_whitespace();
    return p_ == end_;
  }

 private:
  const char* p_;
  const char* const end_;
  bj::value_stack& st_;
  Scratch& scratch_;
  std::size_t depth_left_ = MessageParser::kMaxDepth;

  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // p_ is at a byte that is not white space.
  bool value() {
    switch (*p_) {
      case '{': return object();
      case '[': return array();
      case '"': return string(false);
      case 't':
        if (!literal("true")) return false;
        st_.push_bool(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        st_.push_bool(false);
        return true;
      case 'n':
        if (!literal("null")) return false;
        st_.push_null();
        return true;
      default: return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool object() {
    // A repeated key keeps its last value.
    return container(
        '}', [this] { return member(); }, [this](std::size_t n) { st_.push_object(n); });
  }

  bool array() {
    return container(
        ']', [this] { return value(); }, [this](std::size_t n) { st_.push_array(n); });
  }

  // p_ is at the opening bracket or brace; `item` reads one element or member at a byte that is
  // not white space, and `push` makes the container of the `n` read.
  template <class Item, class Push>
  bool container(char close, Item item, Push push) {
    if (depth_left_ == 0) return false;
    --depth_left_;
    ++p_;
    skip_whitespace();
    std::size_t n = 0;
    if (p_ != end_ && *p_ == close) {
      ++p_;
    } else {
      for (;;) {
        if (p_ == end_ || !item()) return false;
        ++n;
        skip_whitespace();
        if (p_ == end_) return false;
        if (*p_ == close) {
          ++p_;
          break;
        }
        if (*p_ != ',') return false;
        ++p_;
        skip_whitespace();
      }
    }
    push(n);
    ++depth_left_;
    return true;
  }

  bool member() {
    if (*p_ != '"' || !string(true)) return false;
    skip_whitespace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_whitespace();
    return p_ != end_ && value();
  }

  void push_text(bool key, bj::string_view s) {
    if (key) {
      st_.push_key(s);
    } else {
      st_.push_string(s);
    }
  }

  // p_ is at the opening quote. A string without escapes is taken straight from the line.
  bool string(bool key) {
    const char* const start = ++p_;
    const char* p = start;
    for (;;) {
      while (end_ - p >= 16) {
        const std::uint64_t m0 = special_bytes(load8(p));
        const std::uint64_t m1 = special_bytes(load8(p + 8));
        if ((m0 | m1) != 0) {
          p += m0 != 0 ? first_flagged(m0) : 8 + first_flagged(m1);
          break;
        }
        p += 16;
      }
      while (p != end_ && !is_special(static_cast<unsigned char>(*p))) ++p;
      if (p == end_) return false;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        push_text(key, bj::string_view(start, static_cast<std::size_t>(p - start)));
        p_ = p + 1;
        return true;
      }
      if (c == '\\') return escaped_string(key, start, p);
      if (c < 0x20) return false;
      const std::size_t n = utf8_sequence(p, end_);
      if (n == 0) return false;
      p += n;
    }
  }

  // The rest of a string from its first escape at `p`. The plain runs between the bytes that need
  // a look are copied sixteen bytes at a time, whatever follows them; the next look overwrites it.
  bool escaped_string(bool key, const char* start, const char* p) {
    // What is written never gets ahead of what is read, so room for the rest of the line holds
    // the whole-word copies too.
    char* const out = scratch_.room_for(static_cast<std::size_t>(end_ - start));
    char* o = out;
    std::memcpy(o, start, static_cast<std::size_t>(p - start));
    o += p - start;
    auto c = static_cast<unsigned char>(*p);
    for (;;) {
      if (c == '\\') {
        if (end_ - p < 2) return false;
        const char letter = p[1];
        const char single = kSingleEscapes[static_cast<unsigned char>(letter)];
        if (single != 0) {
          *o++ = single;
          p += 2;
        } else if (letter == 'u') {
          p += 2;
          if (end_ - p < 4) return false;
          const long u1 = hex4(p);
          if (u1 < 0) return false;
          p += 4;
          auto cp = static_cast<unsigned long>(u1);
          if (u1 >= 0xD800 && u1 <= 0xDFFF) {
            // A surrogate stands only as the first half of a pair, the second half at once after.
            if (u1 > 0xDBFF || end_ - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
            const long u2 = hex4(p + 2);
            if (u2 < 0xDC00 || u2 > 0xDFFF) return false;
            p += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned long>(u2) - 0xDC00);
          }
          o = put_utf8(o, cp);
        } else {
          return false;
        }
      } else if (c == '"') {
        push_text(key, bj::string_view(out, static_cast<std::size_t>(o - out)));
        p_ = p + 1;
        return true;
      } else if (c >= 0x80) {
        const std::size_t n = utf8_sequence(p, end_);
        if (n == 0) return false;
        std::memcpy(o, p, n);
        o += n;
        p += n;
      } else {
        return false;  // a control character
      }
      // The plain run up to the next byte to look at, taken from the words at hand.
      for (;;) {
        if (end_ - p >= 16) {
          const std::uint64_t w0 = load8(p);
          const std::uint64_t w1 = load8(p + 8);
          std::memcpy(o, &w0, 8);
          std::memcpy(o + 8, &w1, 8);
          const std::uint64_t m0 = special_bytes(w0);
          const std::uint64_t m1 = special_bytes(w1);
          if ((m0 | m1) != 0) {
            const bool first = m0 != 0;
            const std::size_t k = first_flagged(first ? m0 : m1);
            c = byte_at(first ? w0 : w1, k);
            const std::size_t at = k + (first ? 0 : 8);
            p += at;
            o += at;
            break;
          }
          p += 16;
          o += 16;
          continue;
        }
        while (p != end_ && !is_special(static_cast<unsigned char>(*p))) *o++ = *p++;
        if (p == end_) return false;
        c = static_cast<unsigned char>(*p);
        break;
      }
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // A number: an integer when it is written as one and fits 64 bits (signed, or unsigned when
  // positive), else a double read correctly rounded from its text, so that a float's shortest
  // text is the one its writer meant; "-0" is the double -0.0.
  bool number() {
    const char* const s = p_;
    const char* p = p_;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p == end_) return false;
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      while (p != end_ && is_digit(*p)) ++p;
    } else {
      return false;
    }
    const char* const int_end = p;
    bool integer = true;
    if (p != end_ && *p == '.') {
      integer = false;
      ++p;
      if (p == end_ || !is_digit(*p)) return false;
      while (p != end_ && is_digit(*p)) ++p;
    }
    std::uint64_t exponent = 0;  // its size, held far beyond an int
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      integer = false;
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_ || !is_digit(*p)) return false;
      while (p != end_ && is_digit(*p)) {
        exponent = std::min<std::uint64_t>(exponent * 10 + static_cast<std::uint64_t>(*p - '0'), 1ULL << 40);
        ++p;
      }
    }
    p_ = p;
    if (integer) {
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (const char* d = s + negative; fits && d != int_end; ++d) {
        const auto digit = static_cast<std::uint64_t>(*d - '0');
        fits = magnitude <= (UINT64_MAX - digit) / 10;
        magnitude = magnitude * 10 + digit;
      }
      if (fits && negative && magnitude <= (1ULL << 63)) {
        if (magnitude == 0) {
          st_.push_double(-0.0);
        } else {
          st_.push_int64(static_cast<std::int64_t>(~magnitude + 1));
        }
        return true;
      }
      if (fits && !negative) {
        if (magnitude <= static_cast<std::uint64_t>(INT64_MAX)) {
          st_.push_int64(static_cast<std::int64_t>(magnitude));
        } else {
          st_.push_uint64(magnitude);
        }
        return true;
      }
    }
    const auto len = static_cast<std::uint64_t>(p - s);
    double exact = 0;
    const auto r = std::from_chars(s, p, exact);
    // Boost.JSON refuses an exponent near the limit of an int (with the digits counted in), and
    // its value stands where the text underflows: those rare texts are settled by its reading.
    if (r.ec == std::errc() && exponent + len + 2 < static_cast<std::uint64_t>(INT_MAX)) {
      st_.push_double(exact);
      return true;
    }
    const auto probed = boost_number(s, p, end_);
    if (!probed) return false;
    double d = *probed;
    if (r.ec == std::errc()) {
      d = exact;
    } else if (r.ec != std::errc::result_out_of_range || std::isinf(d) || std::fabs(d) >= 1.0) {
      return false;  // beyond the range of a double (an underflow keeps the tiny value)
    }
    if (std::isinf(d) || std::isnan(d)) return false;
    st_.push_double(d);
    return true;
  }
};

}  // namespace

struct MessageParser::Impl {
  bj::value_stack st;
  Scratch scratch;
};

MessageParser::MessageParser() : impl_(std::make_unique<Impl>()) {}
MessageParser::~MessageParser() = default;

std::optional<boost::json::value> MessageParser::parse(std::string_view line) {
  auto& st = impl_->st;
  st.reset();
  if (!Reader(line, st, impl_->scratch).document()) {
    st.reset();
    return std::nullopt;
  }
  return st.release();
}

}  // namespace mcp
