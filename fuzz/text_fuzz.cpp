// Fuzzes the text helpers that every name and path passes through: lossy UTF-8, the Unicode
// lower-case mapping and White_Space trimming must always give valid UTF-8 and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = verdanote::lossy_utf8(bytes);
  if (!verdanote::is_valid_utf8(text)) std::abort();
  if (verdanote::is_valid_utf8(bytes) && text != bytes) std::abort();
  const std::string lower = verdanote::full_lowercase(bytes);
  if (!verdanote::is_valid_utf8(lower)) std::abort();
  const std::string_view trimmed = verdanote::trim_white_space(text);
  if (!verdanote::is_valid_utf8(trimmed) || trimmed.size() > text.size()) std::abort();
  return 0;
}
