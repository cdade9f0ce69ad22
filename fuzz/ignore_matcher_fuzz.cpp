// Fuzzes the .ignore matcher: the input splits into the text of an ignore file and a path; any
// file and any name must compile and match without a crash and within libFuzzer's time limit
// (a pattern that backtracked exponentially would trip it).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp/files/ignore_matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Everything before the first NUL is the ignore file; after it, the path to test.
  const std::size_t split = input.find('\0');
  const std::string_view rules = input.substr(0, split);
  std::string_view path = split == std::string_view::npos ? std::string_view("a/b.md") : input.substr(split + 1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return 0;
  const auto matcher = verdanote::IgnoreMatcher::parse(rules);
  (void)matcher.match(path, false);
  (void)matcher.match(path, true);
  return 0;
}
