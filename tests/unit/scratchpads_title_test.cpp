// The file stem that a Scratchpad title gives.
#include <gtest/gtest.h>

#include <string>

#include "mcp/scratchpads/sanitize_scratchpad_title.h"

namespace {
using verdanote::sanitize_scratchpad_title;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ScratchpadTitle, StemsOfTitles) {
  const std::string snowman = "\xE2\x98\x83";  // U+2603, three bytes
  struct Case {
    std::string title;
    std::string stem;
  } cases[] = {
      {"Notes", "Notes"},
      {"  Notes\t\n", "Notes"},
      // Runs of replaced characters become one '-'; a '-' of the title neither starts nor joins one.
      {"a/b:c", "a-b-c"},
      {"a//::b", "a-b"},
      {"a\\\x01\x7F\xC2\x9F"
       "b",
       "a-b"},
      {"a -/ b", "a -- b"},
      {"/etc/passwd", "-etc-passwd"},
      {"one\ntwo", "one-two"},
      {"a*?|<>\"b", "a*?|<>\"b"},
      {"\xC2\xA0x\xC2\xA0", "x"},  // no-break spaces are trimmed
      // Leading dots go; trailing dots and spaces go in any mix.
      {"...hidden", "hidden"},
      {"report. . .", "report"},
      {"...", ""},
      {". .x", ".x"},
      // Only '.' and ' ' go from the end; the last trim can then uncover a dot, which stays
      // (U+2000 is white space but not a space).
      {"a. \xE2\x80\x80 .", "a."},
      {"", ""},
      // The stem stops before passing 200 bytes and never splits a character.
      {repeat("a", 250), repeat("a", 200)},
      {repeat(snowman, 67), repeat(snowman, 66)},
      {repeat("a", 199) + snowman + "b", repeat("a", 199)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_scratchpad_title(c.title), c.stem) << c.title;
}

}  // namespace
