// Text helpers over ICU with ASCII fast paths; UTF-8 is checked by simdjson's vectorised validator.
#include "mcp/core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include <simdjson.h>

namespace verdanote {
namespace {

// Checks, repairs, lower-cases and trims UTF-8 byte strings. lossy_utf8 returns valid input as it
// is and otherwise rebuilds it with replacement characters, and full_lowercase runs it first so
// that ICU only ever gets well-formed input. Pure ASCII text skips ICU when lower-casing, and
// short ASCII text skips simdjson when validating. trim_white_space returns a view into its
// argument, not a copy.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

// Non-ASCII input, or input of 16 bytes or more, goes to simdjson.
bool is_valid_utf8(std::string_view bytes) {
  // A few bytes are checked faster by hand than through the library's dispatch.
  if (bytes.size() < 16 && is_ascii(bytes)) return true;
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // Each maximal invalid subsequence becomes one three-byte U+FFFD, and valid sequences are copied
  // unchanged: a, one invalid byte, then b gives five bytes.
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);  // advances past one maximal invalid subsequence when c < 0
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

std::string full_lowercase(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // On any ICU failure, the repaired text is returned without lower-casing.
  std::string valid = lossy_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never has more units than UTF-8 has bytes, so size + 1 leaves room for the terminator.
  std::vector<UChar> utf16(valid.size() + 1);
  int32_t len16 = 0;
  u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &len16, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;
  // Full lower-casing can grow a string (İ becomes i + combining dot), so size generously.
  std::vector<UChar> lower(static_cast<std::size_t>(len16) * 3 + 1);
  status = U_ZERO_ERROR;
  const int32_t lower_len =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), len16, "", &status);
  if (U_FAILURE(status)) return valid;
  // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so three bytes per unit is enough.
  std::string out(static_cast<std::size_t>(lower_len) * 3, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // Trimming stops at an invalid sequence as well as at non-white-space, so invalid bytes at
    // either end are kept.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    // Stepping back never crosses begin, so bytes already trimmed from the front are not read
    // again.
    U8_PREV(s, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace verdanote
