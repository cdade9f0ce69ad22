// Text helpers: paths are byte strings; what reaches an agent is lossy UTF-8 (U+FFFD for every
// invalid sequence). Unicode rules (full lower-case mapping, White_Space) come from ICU, with an
// ASCII fast path so that ordinary names never touch it.
#pragma once

#include <string>
#include <string_view>

namespace verdanote {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF). Vectorised: documents of any size are checked here.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The Unicode full lower-case mapping of `text` (read lossily). "K" (U+212A) becomes "k".
std::string full_lowercase(std::string_view text);

// `text` without the characters that have the Unicode White_Space property at both ends.
// `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace verdanote
