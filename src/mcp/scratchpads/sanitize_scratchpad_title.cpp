// Turning a Scratchpad title into a file stem that is one safe, bounded file name.
#include "mcp/scratchpads/sanitize_scratchpad_title.h"

#include <unicode/utf8.h>

#include "mcp/core/text.h"

namespace verdanote {
namespace {

bool is_replaced(UChar32 c) {
  return c == '/' || c == ':' || c == '\\' || (c >= 0x00 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string sanitize_scratchpad_title(std::string_view title) {
  // Titles arrive as JSON text; anything that is not UTF-8 is read lossily first so that the
  // walk below only ever sees whole characters.
  const std::string text = lossy_utf8(title);
  const std::string_view trimmed = trim_white_space(text);

  std::string stem;
  bool in_run = false;
  const auto* s = reinterpret_cast<const uint8_t*>(trimmed.data());
  const auto n = static_cast<int32_t>(trimmed.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    std::string_view piece;
    if (is_replaced(c)) {
      if (in_run) continue;
      in_run = true;
      piece = "-";
    } else {
      in_run = false;
      piece = trimmed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    if (stem.size() + piece.size() > MAX_STEM_BYTES) break;
    stem.append(piece);
  }

  std::string_view out = trim_white_space(stem);
  while (!out.empty() && out.front() == '.') out.remove_prefix(1);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.remove_suffix(1);
  return std::string(trim_white_space(out));
}

}  // namespace verdanote
