// The gitignore-syntax matcher of `.ignore` files: every syntax rule as a table of cases, and
// patterns that would make a backtracking matcher run for ages.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mcp/files/ignore_matcher.h"

namespace verdanote {
namespace {

constexpr auto N = IgnoreMatch::kNone;
constexpr auto I = IgnoreMatch::kIgnore;
constexpr auto W = IgnoreMatch::kWhitelist;

struct Case {
  const char* lines;  // the ignore file's text
  const char* path;   // relative to the ignore file's folder
  bool is_dir;
  IgnoreMatch expected;
};

const char* name_of(IgnoreMatch m) { return m == N ? "none" : m == I ? "ignore" : "whitelist"; }

void run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const IgnoreMatcher m = IgnoreMatcher::parse(c.lines);
    EXPECT_EQ(name_of(m.match(c.path, c.is_dir)), std::string(name_of(c.expected)))
        << "lines [" << c.lines << "] path [" << c.path << "] dir " << c.is_dir;
  }
}

TEST(IgnoreMatcher, CommentsBlanksTrailingSpacesAndEscapes) {
  run_table({
      {"# comment\n\n   \n", "# comment", false, N},
      {"#x", "#x", false, N},
      {"\\#x", "#x", false, I},
      {"\\!x", "!x", false, I},
      {"\\!x", "x", false, N},
      {"a  ", "a", false, I},  // trailing spaces go
      {"a  ", "a  ", false, N},
      {"a\\ ", "a ", false, I},  // an escaped last space stays
      {"a\\ ", "a", false, N},
      {"a\\  ", "a ", false, I},  // spaces after the escaped one go
      {" a", " a", false, I},     // leading spaces stay
      {" a", "a", false, N},
      {"a\t", "a\t", false, I},       // only spaces are trailing blanks
      {"a\r\nb\r\n", "a", false, I},  // CRLF lines
      {"a\r\nb\r\n", "b", false, I},
      {"\xEF\xBB\xBF"
       "a",
       "a", false, I},  // a byte-order mark at the start
      {"\\*", "*", false, I},
      {"\\*", "x", false, N},
      {"\\?", "x", false, N},
      {"a\\[b]", "a[b]", false, I},
      {"a\\\\", "a\\", false, I},  // an escaped backslash
      {"a\\", "a", false, N},      // a trailing lone backslash: not a pattern
      {"a\\", "a\\", false, N},
      {"a\nb\\\nc", "c", false, I},  // ... and the lines around it still count
  });
}

TEST(IgnoreMatcher, NegationAndLastLineWins) {
  run_table({
      {"*.log\n!keep.log", "keep.log", false, W},
      {"*.log\n!keep.log", "other.log", false, I},
      {"!keep.log\n*.log", "keep.log", false, I},  // a later line over an earlier
      {"!x", "x", false, W},
      {"!x", "y", false, N},
      {"!", "!", false, N},  // "!" alone is no pattern
      {"x\n!x\nx", "x", false, I},
      {"build/\n!build/", "build", true, W},
  });
}

TEST(IgnoreMatcher, TrailingSlashMeansFoldersOnly) {
  run_table({
      {"out/", "out", true, I},
      {"out/", "out", false, N},
      {"out/", "a/b/out", true, I},  // still unanchored: no other separator
      {"/", "x", true, N},
      {"a/b/", "a/b", true, I},
      {"a/b/", "a/b", false, N},
      {"!/", "x", true, N},
  });
}

TEST(IgnoreMatcher, AnchoredAndUnanchoredPatterns) {
  run_table({
      {"foo", "foo", false, I},
      {"foo", "a/b/foo", false, I},  // no separator: any depth
      {"foo", "foo/bar", false, N},  // the folder itself matches, not its contents by name
      {"/foo", "foo", false, I},
      {"/foo", "a/foo", false, N},  // a leading separator anchors
      {"a/foo", "a/foo", false, I},
      {"a/foo", "x/a/foo", false, N},  // a middle separator anchors too
      {"a/*", "a/x", false, I},
      {"a/*", "a/x/y", false, N},
      {"doc/*.txt", "doc/n.txt", false, I},
      {"doc/*.txt", "doc/sub/n.txt", false, N},
      {"a//b", "a/b", false, N},
      {"a\\/b", "a/b", false, I},  // an escaped separator still separates
  });
}

TEST(IgnoreMatcher, StarsQuestionMarksAndCase) {
  run_table({
      {"*.log", "x.log", false, I},    {"*.log", "x.LOG", false, N},  // case-sensitive
      {"*.log", ".log", false, I},                                    // a star matches a leading dot
      {"*.log", "x.log.gz", false, N}, {"*", "anything", true, I},
      {"a*", "a", false, I},           {"*a*b*", "xxaxxbxx", false, I},
      {"*a*b*", "xxbxxaxx", false, N}, {"a*b*c", "abbbc", false, I},
      {"a*b*c", "abcb", false, N},     {"?", "x", false, I},
      {"?", "xy", false, N},           {"?", "", false, N},
      {"a?c", "abc", false, I},        {"*?", "\xC3\xA9", false, I},
      {"x?", "x\xFF", false, I},    // an invalid byte is a byte like any other
      {"a**b", "a/x/b", false, N},  // "**" inside a component is a plain star
      {"a**b", "axxb", false, I},      {"**b", "xb", false, I},
      {"README", "readme", false, N},
  });
}

TEST(IgnoreMatcher, BracketClasses) {
  run_table({
      {"[abc]", "b", false, I},         {"[abc]", "d", false, N},
      {"[a-c]x", "bx", false, I},       {"[a-c]x", "dx", false, N},
      {"[!a-c]", "d", false, I},        {"[!a-c]", "a", false, N},
      {"[^a-c]", "d", false, I},        {"[]]", "]", false, I},  // "]" first is a member
      {"[!]]", "]", false, N},          {"[!]]", "a", false, I},
      {"[a-]", "-", false, I},  // "-" last is a member
      {"[-a]", "-", false, I},          {"[\\]]", "]", false, I},
      {"[a\\-z]", "b", false, N},                                          // an escaped "-" is no range
      {"[a\\-z]", "-", false, I},       {"[z-a]", "z", false, I},          // a reversed range holds its first end alone
      {"[z-a]", "m", false, N},         {"[[:digit:]]x", "7x", false, I},  // named classes, one ASCII byte each
      {"[[:digit:]]", "d]", false, N},  {"[![:alpha:]_]", "\xC3", false, I},
      {"[![:alpha:]_]", "_", false, N}, {"[[:digit:]-z]", "-", false, I},  // a "-" after a class is a member
      {"[[:space:]]", "\v", false, N},                                     // git's "space" leaves out \v and \f
      {"[[:digit]", ":", false, I},                                        // no ":]" before the next "]": plain members
      {"[[:word:]]\nq", "q", false, I},                                    // an unknown class drops its line alone
      {"[[:word:]]", "w", false, N},    {"[[:digit:]", "1", false, N},     // a class inside an unclosed bracket
      {"[abc", "[abc", false, N},                                          // an unclosed bracket: not a pattern
      {"[abc\nx", "x", false, I},       {"[", "[", false, N},
      {"a[/]b", "a/b", false, N},  // a class never matches a separator
  });
}

TEST(IgnoreMatcher, WildcardsCountBytesAsGitignoreDoes) {
  // "\xC3\xA9" is e-acute, "\xE2\x82\xAC" the euro sign: two and three bytes.
  run_table({
      {"??.md", "\xC3\xA9.md", false, I},  // `?` is one byte
      {"?.md", "\xC3\xA9.md", false, N},
      {"?.md", "a.md", false, I},
      {"a???", "a\xE2\x82\xAC", false, I},
      {"a?", "a\xE2\x82\xAC", false, N},
      {"*\xA9.md", "\xC3\xA9.md", false, I},  // a star may end inside a character
      {"*\xC3\xA9.md", "a\xC3\xA9.md", false, I},
      {"a[!b].md", "a\xC3\xA9.md", false, N},  // a negated class excludes one byte ...
      {"a[!b].md", "a\xC3.md", false, I},      // ... and takes one
      {"a[!b]?.md", "a\xC3\xA9.md", false, I},
      {"a[\xC3\xA9].md", "a\xC3\xA9.md", false, N},  // each member is one byte
      {"a[\xC3\xA9].md", "a\xA9.md", false, I},
      {"a[\xC3\xA9][\xC3\xA9].md", "a\xC3\xA9.md", false, I},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", false, N},  // members 0xC3, 0xA0-0xC3, 0xBF
      {"[\xC3\xA0-\xC3\xBF]", "\xB0", false, I},
      {"[\xC3\xA0-\xC3\xBF]?", "\xC3\xA9", false, I},
      {"[!\xC3\xA9]", "\xC3\xA9", false, N},
      {"[!\xC3\xA9]?", "\xC3\xA9", false, N},
      {"[!\xC3\xA9]", "\xA0", false, I},
      {"a[\xC3\xA9-\xC3\xA0]", "a\xC3", false, I},  // 0xA9-0xC3 is in order as bytes
      {"a\\\xC3\xA9", "a\xC3\xA9", false, I},       // an escape takes one byte, the rest follows
  });
}

TEST(IgnoreMatcher, DoubleStarForms) {
  run_table({
      {"**/foo", "foo", false, I},
      {"**/foo", "a/b/foo", false, I},
      {"**/foo/bar", "x/foo/bar", false, I},
      {"**/foo/bar", "foo/bar", false, I},
      {"**/foo/bar", "foo/x/bar", false, N},
      {"abc/**", "abc/x", false, I},
      {"abc/**", "abc/x/y", false, I},
      {"abc/**", "abc", true, N},   // everything inside, not the folder itself
      {"a/**/b", "a/b", false, I},  // zero or more folders
      {"a/**/b", "a/x/b", false, I},
      {"a/**/b", "a/x/y/z/b", false, I},
      {"a/**/b", "a/x/y/z/c", false, N},
      {"a/**/b", "x/a/b", false, N},
      {"a/**/**/b", "a/b", false, I},
      {"a/**/b/**/c", "a/1/b/2/b/3/c", false, I},
      {"a/**/b/**/c", "a/1/b/2/c/3", false, N},
      {"**", "x/y", false, I},
      {"**/", "x", true, I},
      {"**/", "x", false, N},
      {"/**", "x/y", false, I},
      {"***/x", "a/b/x", false, I},  // a run of stars alone is a double star
      {"**/*.log", "a/b/c.log", false, I},
      {"**/*.log", "c.log", false, I},
  });
}

TEST(IgnoreMatcher, NoPatternBacktracksExponentially) {
  // Each of these takes exponential time in a naive recursive glob; here well under a second.
  std::string name(200, 'a');
  std::string path;
  for (int i = 0; i < 60; ++i) path += "a/";
  path += "b";
  const auto start = std::chrono::steady_clock::now();
  IgnoreMatcher star = IgnoreMatcher::parse("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b");
  IgnoreMatcher globstar = IgnoreMatcher::parse("**/a/**/a/**/a/**/a/**/a/**/a/**/a/**/a/**/a/**/c");
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(star.match(name, false), N);
    EXPECT_EQ(globstar.match(path, false), N);
  }
  EXPECT_EQ(star.match(name + "b", false), I);
  EXPECT_EQ(globstar.match(path.substr(0, path.size() - 1) + "c", false), I);
  // Not a timing assertion on speed: a generous bound that only a blow-up would cross.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace verdanote
