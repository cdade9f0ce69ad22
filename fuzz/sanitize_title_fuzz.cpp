// Fuzzes the Scratchpad file-stem sanitizer: whatever the title, the stem is valid UTF-8 of at most
// 200 bytes, holds no separator, colon, backslash or control character, and has no white space at
// either end. (It may still end in a dot: the last trim can uncover one, as in "a. \u2000".)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp/core/text.h"
#include "mcp/scratchpads/sanitize_scratchpad_title.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Titles arrive as JSON strings, so they are always valid UTF-8.
  const std::string title = verdanote::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string stem = verdanote::sanitize_scratchpad_title(title);
  if (stem.size() > 200 || !verdanote::is_valid_utf8(stem)) std::abort();
  for (unsigned char c : stem) {
    if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7f) std::abort();
  }
  // U+0080..U+009F are replaced too (two-byte sequences C2 80..C2 9F).
  for (std::size_t i = 0; i + 1 < stem.size(); ++i) {
    if (static_cast<unsigned char>(stem[i]) == 0xC2 && static_cast<unsigned char>(stem[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(stem[i + 1]) <= 0x9F) {
      std::abort();
    }
  }
  if (verdanote::trim_white_space(stem).size() != stem.size()) std::abort();
  return 0;
}
