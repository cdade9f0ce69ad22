// The block scan behind JSON string escaping: which bytes of a 16-byte block need an escape (the
// controls below 0x20, '"' and '\\'). SSE2 where the target has it (every x86-64), otherwise a
// portable form over two 64-bit words. Both are kept visible so that the fuzz target can hold them
// against each other and against the byte-by-byte rule.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mcp::json::scan {

inline constexpr unsigned kBlock = 16;

// True for a byte that a JSON string cannot hold as it is.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

namespace detail {

// The eight bytes at `p` as a little-endian word whatever the machine's order (one load where the
// machine is little-endian).
inline std::uint64_t load_le64(const char* p) {
  std::uint64_t w = 0;
  for (unsigned k = 0; k < 8; ++k) w |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  return w;
}

// 0x80 in each byte of `y` that is zero, 0 elsewhere. Exact for every byte: the sum of the low
// seven bits never carries into the next byte, unlike the shorter (y - 0x01..) & ~y form.
constexpr std::uint64_t zero_bytes(std::uint64_t y) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((y & kLow7) + kLow7) | y | kLow7);
}

// One bit a byte (bit k for byte k) from a word with 0x80 or 0 in every byte.
constexpr unsigned gather_bits(std::uint64_t high_bits) {
  return static_cast<unsigned>(((high_bits >> 7) * 0x0102040810204080ULL) >> 56);
}

constexpr unsigned word_mask(std::uint64_t w) {
  constexpr std::uint64_t kEach = 0x0101010101010101ULL;
  const std::uint64_t special =
      zero_bytes(w & (0xE0 * kEach)) | zero_bytes(w ^ ('"' * kEach)) | zero_bytes(w ^ ('\\' * kEach));
  return gather_bits(special);
}

}  // namespace detail

// Bit k set when byte k of the 16 at `p` needs an escape.
inline unsigned portable_mask(const char* p) {
  return detail::word_mask(detail::load_le64(p)) | detail::word_mask(detail::load_le64(p + 8)) << 8;
}

#if defined(__SSE2__)
inline unsigned sse2_mask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Unsigned v <= 0x1F: the unsigned maximum of v and 0x1F is 0x1F.
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}
inline unsigned block_mask(const char* p) { return sse2_mask(p); }
#else
inline unsigned block_mask(const char* p) { return portable_mask(p); }
#endif

}  // namespace mcp::json::scan
