// Gitignore-syntax patterns: compiling the lines of one `.ignore` file and matching paths.
// Each component is matched by a two-pointer glob that only ever backtracks to its latest `*`,
// and `**` components are matched the same way over whole components, so no pattern can make a
// match take more than (name length x pattern length) steps.
#include "mcp/files/ignore_matcher.h"

#include <algorithm>
#include <cstring>

namespace verdanote {
namespace {

// Git's rule: trailing spaces go unless the last one is escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = line.size();
  bool in_spaces = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (!in_spaces) keep = i;
      in_spaces = true;
    } else {
      in_spaces = false;
      if (line[i] == '\\') ++i;  // the escaped character stays, whatever it is
    }
  }
  return in_spaces ? line.substr(0, keep) : line;
}

// The named classes of a bracket expression, as git reads them: ASCII bytes only, whatever the
// locale, and "space" without the vertical tab and the form feed. Each is a few byte ranges,
// added to the bracket's members when the line is compiled, so matching never looks at names.
struct NamedClass {
  std::string_view name;
  unsigned char ranges[4][2];
  std::size_t count;
};
constexpr NamedClass kNamedClasses[] = {
    {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}, 3},
    {"alpha", {{'A', 'Z'}, {'a', 'z'}}, 2},
    {"blank", {{'\t', '\t'}, {' ', ' '}}, 2},
    {"cntrl", {{0x00, 0x1F}, {0x7F, 0x7F}}, 2},
    {"digit", {{'0', '9'}}, 1},
    {"graph", {{0x21, 0x7E}}, 1},
    {"lower", {{'a', 'z'}}, 1},
    {"print", {{0x20, 0x7E}}, 1},
    {"punct", {{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}}, 4},
    {"space", {{'\t', '\n'}, {'\r', '\r'}, {' ', ' '}}, 3},
    {"upper", {{'A', 'Z'}}, 1},
    {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}, 3},
};

const NamedClass* find_named_class(std::string_view name) {
  for (const NamedClass& c : kNamedClasses) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool all_stars(std::string_view s) { return s.size() >= 2 && s.find_first_not_of('*') == std::string_view::npos; }

// Up to 32 components on the stack, more on the heap.
class Components {
 public:
  explicit Components(std::string_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') {
        push(path.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  std::size_t size() const { return heap_.empty() ? count_ : heap_.size(); }
  std::string_view operator[](std::size_t i) const { return heap_.empty() ? inline_[i] : heap_[i]; }

 private:
  void push(std::string_view c) {
    if (heap_.empty() && count_ < kInline) {
      inline_[count_++] = c;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_, inline_ + count_);
    heap_.push_back(c);
  }
  static constexpr std::size_t kInline = 32;
  std::string_view inline_[kInline];
  std::size_t count_ = 0;
  std::vector<std::string_view> heap_;
};

// The glob loop shared by names (units: bytes, as gitignore matching counts them) and paths
// (units: components): item i of the pattern either is a star (`is_star(i)`, any run of units)
// or takes `step(i, at)` units at `at` (0: no match). On a mismatch the latest star takes one
// more unit and the rest retries, so the loop never runs more than (units x items) steps.
template <class IsStar, class Step>
bool glob_match(std::size_t m, std::size_t n, IsStar is_star, Step step) {
  std::size_t pi = 0, ni = 0, star_pi = m, star_ni = 0;
  while (ni < n) {
    if (pi < m && is_star(pi)) {
      star_pi = pi++;
      star_ni = ni;
      continue;
    }
    if (pi < m) {
      const std::size_t len = step(pi, ni);
      if (len > 0) {
        ++pi;
        ni += len;
        continue;
      }
    }
    if (star_pi == m) return false;
    ni = ++star_ni;
    pi = star_pi + 1;
  }
  while (pi < m && is_star(pi)) ++pi;
  return pi == m;
}

}  // namespace

IgnoreMatcher IgnoreMatcher::parse(std::string_view text) {
  IgnoreMatcher m;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    line = trim_trailing_spaces(line);
    // A line that does not compile leaves no trace: roll back what it added.
    const std::size_t comps = m.components_.size(), toks = m.tokens_.size(), items = m.class_items_.size(),
                      bytes = m.bytes_.size();
    if (!m.compile_line(line)) {
      m.components_.resize(comps);
      m.tokens_.resize(toks);
      m.class_items_.resize(items);
      m.bytes_.resize(bytes);
    }
  }
  return m;
}

bool IgnoreMatcher::compile_line(std::string_view line) {
  Pattern p;
  if (!line.empty() && line[0] == '!') {
    p.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    p.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return false;
  // A separator at the start or in the middle ties the pattern to the ignore file's folder.
  p.anchored = line.find('/') != std::string_view::npos;
  if (line[0] == '/') line.remove_prefix(1);
  if (line.empty()) return false;

  p.first_component = static_cast<std::uint32_t>(components_.size());
  bool last_was_globstar = false;
  const std::size_t n = line.size();
  for (std::size_t i = 0, start = 0;;) {
    // "\/" separates like "/"; a separator inside a bracket expression does not.
    const bool at_end = i >= n;
    const bool escaped_slash = !at_end && line[i] == '\\' && i + 1 < n && line[i + 1] == '/';
    if (at_end || line[i] == '/' || escaped_slash) {
      Component c;
      if (!compile_component(line.substr(start, std::min(i, n) - start), c)) return false;
      // Consecutive `**` components mean the same as one.
      if (!(p.anchored && c.shape == Shape::kGlobstar && last_was_globstar)) components_.push_back(c);
      last_was_globstar = c.shape == Shape::kGlobstar;
      if (at_end) break;
      i += escaped_slash ? 2 : 1;
      start = i;
    } else if (line[i] == '\\') {
      i += 2;
    } else if (line[i] == '[') {
      bool negated;
      i = scan_class(line, i, nullptr, negated);
      if (i == std::string_view::npos) return false;
    } else {
      ++i;
    }
  }
  p.component_count = static_cast<std::uint32_t>(components_.size()) - p.first_component;
  if (p.anchored && components_.back().shape == Shape::kGlobstar) {
    // A trailing `/**` matches everything inside, never the folder itself: one name at least.
    Component any_name{Shape::kAnyName, 0, 0};
    components_.insert(components_.end() - 1, any_name);
    ++p.component_count;
  }
  patterns_.push_back(p);
  return true;
}

bool IgnoreMatcher::compile_component(std::string_view s, Component& out) {
  out.first_token = static_cast<std::uint32_t>(tokens_.size());
  if (all_stars(s)) {
    out.shape = Shape::kGlobstar;
    return true;
  }
  auto literal = [&](std::string_view bytes) {
    if (!tokens_.empty() && tokens_.size() > out.first_token && tokens_.back().kind == TokenKind::kLiteral) {
      tokens_.back().b += static_cast<std::uint32_t>(bytes.size());
    } else {
      tokens_.push_back(
          {TokenKind::kLiteral, static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(bytes.size())});
    }
    bytes_.append(bytes);
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '*') {
      // Stars inside a component never cross a separator; a run of them is one star.
      if (tokens_.size() == out.first_token || tokens_.back().kind != TokenKind::kStar) {
        tokens_.push_back({TokenKind::kStar});
      }
      ++i;
    } else if (c == '?') {
      tokens_.push_back({TokenKind::kAnyByte});
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) return false;  // a trailing lone backslash escapes nothing
      literal(s.substr(i + 1, 1));
      i += 2;
    } else if (c == '[') {
      Token t{TokenKind::kClass, static_cast<std::uint32_t>(class_items_.size()), 0};
      const std::size_t end = scan_class(s, i, &class_items_, t.negated);
      if (end == std::string_view::npos) return false;
      t.b = static_cast<std::uint32_t>(class_items_.size()) - t.a;
      tokens_.push_back(t);
      i = end;
    } else {
      literal(s.substr(i, 1));
      ++i;
    }
  }
  out.token_count = static_cast<std::uint32_t>(tokens_.size()) - out.first_token;
  const Token* t = tokens_.data() + out.first_token;
  if (out.token_count == 1 && t[0].kind == TokenKind::kLiteral) {
    out.shape = Shape::kExact;
  } else if (out.token_count == 1 && t[0].kind == TokenKind::kStar) {
    out.shape = Shape::kAnyName;
  } else if (out.token_count == 2 && t[0].kind == TokenKind::kStar && t[1].kind == TokenKind::kLiteral) {
    out.shape = Shape::kSuffix;  // "*.log"
  } else {
    out.shape = Shape::kGeneral;
  }
  return true;
}

std::size_t IgnoreMatcher::scan_class(std::string_view s, std::size_t open, std::vector<ClassItem>* items,
                                      bool& negated) {
  // A leading "!" or "^" negates, a "]" right after it is a member, a backslash escapes, "x-y" is
  // a range (a "-" first or last, or right after a range or a class, is a member), and
  // "[:name:]" is a named class. A reversed range "z-a" holds its first end alone, as in git.
  // Members are bytes, as in gitignore matching: "[é]" holds the two bytes of the character.
  auto add = [&](unsigned char lo, unsigned char hi) {
    if (items) items->push_back({lo, hi});
  };
  const std::size_t n = s.size();
  std::size_t j = open + 1;
  negated = j < n && (s[j] == '!' || s[j] == '^');
  if (negated) ++j;
  bool first = true;
  for (;;) {
    if (j >= n) return std::string_view::npos;
    if (s[j] == ']' && !first) return j + 1;
    first = false;
    if (s[j] == '[' && j + 1 < n && s[j + 1] == ':') {
      // The name runs to the next "]", escapes and all; without ":" before that "]" this is no
      // class, and "[" is a member like any other.
      const std::size_t close = s.find(']', j + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      if (close >= j + 3 && s[close - 1] == ':') {
        // Git matches nothing with a line that names an unknown class; dropping it is the same.
        const NamedClass* c = find_named_class(s.substr(j + 2, close - 1 - (j + 2)));
        if (c == nullptr) return std::string_view::npos;
        for (std::size_t r = 0; r < c->count; ++r) add(c->ranges[r][0], c->ranges[r][1]);
        j = close + 1;
        continue;
      }
    }
    if (s[j] == '\\' && ++j >= n) return std::string_view::npos;
    const auto lo = static_cast<unsigned char>(s[j++]);
    unsigned char hi = lo;
    if (j + 1 < n && s[j] == '-' && s[j + 1] != ']') {
      if (s[++j] == '\\' && ++j >= n) return std::string_view::npos;
      hi = std::max(lo, static_cast<unsigned char>(s[j++]));  // reversed: the first end alone
    }
    add(lo, hi);
  }
}

IgnoreMatch IgnoreMatcher::match(std::string_view path, bool is_dir) const {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const Pattern& p = *it;
    if (p.dir_only && !is_dir) continue;
    const bool hit = p.anchored ? match_pattern(p, path) : match_component(components_[p.first_component], base);
    if (hit) return p.negated ? IgnoreMatch::kWhitelist : IgnoreMatch::kIgnore;
  }
  return IgnoreMatch::kNone;
}

bool IgnoreMatcher::match_pattern(const Pattern& p, std::string_view path) const {
  // `**` components are the stars of a glob over whole components; every other component takes
  // exactly one name.
  const Components names(path);
  const Component* pc = components_.data() + p.first_component;
  return glob_match(
      p.component_count, names.size(), [&](std::size_t i) { return pc[i].shape == Shape::kGlobstar; },
      [&](std::size_t i, std::size_t at) -> std::size_t { return match_component(pc[i], names[at]) ? 1 : 0; });
}

bool IgnoreMatcher::match_component(const Component& c, std::string_view name) const {
  const Token* t = tokens_.data() + c.first_token;
  switch (c.shape) {
    case Shape::kGlobstar:
    case Shape::kAnyName: return true;
    case Shape::kExact: return name == std::string_view(bytes_.data() + t[0].a, t[0].b);
    case Shape::kSuffix:
      return name.size() >= t[1].b &&
             std::memcmp(name.data() + name.size() - t[1].b, bytes_.data() + t[1].a, t[1].b) == 0;
    case Shape::kGeneral: break;
  }
  return glob_match(
      c.token_count, name.size(), [&](std::size_t i) { return t[i].kind == TokenKind::kStar; },
      [&](std::size_t i, std::size_t at) { return match_token(t[i], name, at); });
}

std::size_t IgnoreMatcher::match_token(const Token& t, std::string_view name, std::size_t at) const {
  switch (t.kind) {
    case TokenKind::kLiteral:
      return name.size() - at >= t.b && std::memcmp(name.data() + at, bytes_.data() + t.a, t.b) == 0 ? t.b : 0;
    case TokenKind::kAnyByte: return 1;
    case TokenKind::kClass: return class_contains(t, static_cast<unsigned char>(name[at])) ? 1 : 0;
    case TokenKind::kStar: break;
  }
  return 0;
}

bool IgnoreMatcher::class_contains(const Token& t, unsigned char c) const {
  bool in = false;
  for (std::uint32_t i = t.a; i < t.a + t.b && !in; ++i) {
    in = c >= class_items_[i].lo && c <= class_items_[i].hi;
  }
  return in != t.negated;
}

}  // namespace verdanote
