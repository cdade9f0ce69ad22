// The patterns of one `.ignore` file, in gitignore syntax, and the test of a path against them.
// Matching is case-sensitive, counts bytes as gitignore matching does (`?` and each bracket
// member stand for one byte), and runs in time bounded by name length times pattern length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace verdanote {

// What the lines of one ignore file say about a path.
enum class IgnoreMatch : std::uint8_t {
  kNone,       // no line matches
  kIgnore,     // the last matching line excludes the path
  kWhitelist,  // the last matching line is a "!" line that re-includes it
};

class IgnoreMatcher {
 public:
  IgnoreMatcher() = default;

  // Compiles the text of one ignore file. Comments, blank lines and lines that are not valid
  // patterns (an unclosed bracket, an unknown class name as in "[[:word:]]", a trailing lone
  // backslash) add nothing, as git matches nothing with them.
  static IgnoreMatcher parse(std::string_view text);

  bool empty() const { return patterns_.empty(); }

  // Tests `path`, relative to the ignore file's folder ("/" between components, no leading or
  // trailing separator); `is_dir` says whether it names a folder. The last matching line decides.
  IgnoreMatch match(std::string_view path, bool is_dir) const;

 private:
  enum class TokenKind : std::uint8_t { kLiteral, kAnyByte, kStar, kClass };
  struct Token {
    TokenKind kind;
    std::uint32_t a = 0;   // literal: offset in bytes_; class: index of its first item
    std::uint32_t b = 0;   // literal: length; class: item count
    bool negated = false;  // class only
  };
  // One member of a bracket class: a range of bytes (a single one when lo == hi).
  struct ClassItem {
    unsigned char lo = 0;
    unsigned char hi = 0;
  };
  // Shortcuts for the component shapes that ignore files use most.
  enum class Shape : std::uint8_t { kGeneral, kExact, kSuffix, kAnyName, kGlobstar };
  struct Component {
    Shape shape = Shape::kGeneral;
    std::uint32_t first_token = 0;
    std::uint32_t token_count = 0;
  };
  struct Pattern {
    std::uint32_t first_component = 0;
    std::uint32_t component_count = 0;
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the whole path, else against the last component
  };

  // Reads the bracket expression opening at `open`, appending its members to `items` when given.
  // Returns the index just past its "]", or npos when it is not closed or not valid.
  static std::size_t scan_class(std::string_view s, std::size_t open, std::vector<ClassItem>* items, bool& negated);
  bool compile_line(std::string_view line);
  bool compile_component(std::string_view text, Component& out);
  bool match_pattern(const Pattern& p, std::string_view path) const;
  bool match_component(const Component& c, std::string_view name) const;
  std::size_t match_token(const Token& t, std::string_view name, std::size_t at) const;
  bool class_contains(const Token& t, unsigned char byte) const;

  std::vector<Pattern> patterns_;
  std::vector<Component> components_;
  std::vector<Token> tokens_;
  std::vector<ClassItem> class_items_;
  std::string bytes_;  // literal bytes of every pattern
};

}  // namespace verdanote
