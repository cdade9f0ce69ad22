// The file stem of a new Scratchpad, derived from its title.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace verdanote {

// The longest stem in UTF-8 bytes; a character that would pass it ends the stem.
inline constexpr std::size_t MAX_STEM_BYTES = 200;

// The stem for `title`: runs of path separators, colons, backslashes and control characters
// become one '-', the text is cut before MAX_STEM_BYTES would be passed (never inside a
// character), leading dots and trailing dots and spaces are removed, and white space is trimmed.
// May be empty; never fails.
std::string sanitize_scratchpad_title(std::string_view title);

}  // namespace verdanote
