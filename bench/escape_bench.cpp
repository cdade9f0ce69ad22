// Benchmark (run by hand, never by the tests): the text work of a large read in process, with no
// file system and no pipe. A 1 MiB note of typical text (prose lines, some punctuation, quotes, a
// few non-ASCII characters) is checked for UTF-8, escaped once as a JSON string body, and written
// as the escaped record of a read, where the content is escaped twice. Prints ns/byte: the best
// and the median of the runs, and whether the record's buffer had to grow.
//
//   bench_escape_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mcp/core/record_text.h"
#include "mcp/core/text.h"
#include "mcp/json/json_text.h"

namespace {

// Deterministic note text: words from a small vocabulary, lines of 40 to 100 bytes, a heading or a
// list item now and then, quoted words, a tab-indented line and some non-ASCII letters.
std::string typical_note(std::size_t size) {
  static const char* const kWords[] = {
      "the",   "note",   "of",   "a",      "project",   "meeting", "with",    "Verdanote", "and",
      "we",    "agreed", "to",   "move",   "\"draft\"", "forward", "café",    "naïve",     "—",
      "plan:", "items",  "(see", "above)", "next",      "week's",  "C:\\tmp", "50%",       "✓",
      "done,", "review", "é",    "résumé", "then",      "it",      "is",      "in",        "on"};
  constexpr std::size_t kCount = sizeof kWords / sizeof kWords[0];
  std::string s;
  s.reserve(size + 128);
  unsigned x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
  while (s.size() < size) {
    const unsigned kind = next() % 20;
    if (kind == 0) s += "## ";
    if (kind == 1) s += "- ";
    if (kind == 2) s += '\t';
    const std::size_t line = 40 + next() % 60;
    const std::size_t start = s.size();
    while (s.size() - start < line) {
      s += kWords[next() % kCount];
      s += ' ';
    }
    s.back() = '\n';
    if (kind == 3) s += '\n';
  }
  // Cut back to the last whole line so the text stays valid UTF-8.
  s.resize(size);
  while (!s.empty() && s.back() != '\n') s.pop_back();
  return s;
}

// The text of the calls benchmark's documents: a to z in steps, a line break every 64 bytes.
std::string plain_lines(std::size_t size) {
  std::string s(size, ' ');
  for (std::size_t i = 0; i < size; ++i) s[i] = (i % 64 == 63) ? '\n' : static_cast<char>('a' + (i * 7 + 1) % 26);
  return s;
}

template <typename F>
void measure(const char* name, std::size_t bytes, int runs, F&& f) {
  std::vector<double> ns;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  std::sort(ns.begin(), ns.end());
  std::printf("  %-28s best %6.3f ns/byte (%7.1f us)   median %6.3f ns/byte (%7.1f us)\n", name,
              ns.front() / static_cast<double>(bytes), ns.front() / 1000,
              ns[ns.size() / 2] / static_cast<double>(bytes), ns[ns.size() / 2] / 1000);
}

volatile std::size_t sink;

void run(const char* label, const std::string& text, int runs) {
  std::printf("%s: %zu bytes\n", label, text.size());
  measure("is_valid_utf8", text.size(), runs, [&] { sink = verdanote::is_valid_utf8(text); });
  measure("append_escaped (once)", text.size(), runs, [&] {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    mcp::json::append_escaped(out, text);
    sink = out.size();
  });
#ifdef ESCAPE_BENCH_TWICE
  measure("append_escaped_twice", text.size(), runs, [&] {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    mcp::json::append_escaped_twice(out, text);
    sink = out.size();
  });
#endif
  std::size_t size = 0, capacity = 0;
  measure("read record, escaped form", text.size(), runs, [&] {
    verdanote::RecordWriter record(text.size() + 40);
    record.begin_object().key("path").string("/Users/me/Documents/Project/notes/meeting.md");
    record.key("content").string(text).key("revision").string("0123456789abcdef0123456789abcdef");
    std::string out = std::move(record.key("classification").string("ordinary").end().finish()).release();
    size = out.size();
    capacity = out.capacity();
    sink = size;
  });
  std::printf("  record: %zu bytes in a buffer of %zu\n", size, capacity);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::string note = typical_note(1 << 20);
  if (!verdanote::is_valid_utf8(note)) return 1;
  run("typical note", note, runs);
  run("calls-bench lines", plain_lines(1'025'000), runs);
  return 0;
}
