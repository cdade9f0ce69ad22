// Fuzzes the text helpers that every name and path passes through: lossy UTF-8, the Unicode
// lower-case mapping and White_Space trimming must always give valid UTF-8 and never crash. The
// vectorised UTF-8 check must agree with the plain one kept here, which walks the text code point by
// code point with ICU.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/core/text.h"

namespace {

bool plain_is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// Every start and length up to a few blocks, so the library's block and tail paths all meet the
// fault where it is.
void check_utf8_against_plain(std::string_view bytes) {
  if (verdanote::is_valid_utf8(bytes) != plain_is_valid_utf8(bytes)) std::abort();
  const std::size_t n = bytes.size() < 80 ? bytes.size() : 80;
  for (std::size_t start = 0; start < n; ++start) {
    for (std::size_t len = 1; start + len <= n; len += 1 + len / 8) {
      const std::string_view part = bytes.substr(start, len);
      if (verdanote::is_valid_utf8(part) != plain_is_valid_utf8(part)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_utf8_against_plain(bytes);
  const std::string text = verdanote::lossy_utf8(bytes);
  if (!verdanote::is_valid_utf8(text)) std::abort();
  if (verdanote::is_valid_utf8(bytes) && text != bytes) std::abort();
  const std::string lower = verdanote::full_lowercase(bytes);
  if (!verdanote::is_valid_utf8(lower)) std::abort();
  const std::string_view trimmed = verdanote::trim_white_space(text);
  if (!verdanote::is_valid_utf8(trimmed) || trimmed.size() > text.size()) std::abort();
  return 0;
}
