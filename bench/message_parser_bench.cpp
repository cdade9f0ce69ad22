// Benchmark (run by hand, never by the tests): reading one request line on the reading thread, in
// process. Three lines: a write_document update of 1 MiB of quote-heavy text (dialogue, quoted
// words, paths with backslashes, a line break every line), the same update of 1 MiB of plain
// lines (a line break every 64 bytes), and a small read_document call. Each is read by the
// protocol's message reader, by boost::json::parse for reference, and copied once as the floor
// (the speed of the text). Prints ms per parse (µs for the small line): the best and the median
// of the rounds, each round the mean of a few parses.
//
//   bench_message_parser_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "mcp/json/json_text.h"
#include "mcp/protocol/message_parser.h"

namespace {

// Deterministic quote-heavy text: lines of dialogue and notes where quotes, backslashes and tabs
// come every few words, so that the escaped line has an escape every 8 to 10 bytes.
std::string quote_heavy(std::size_t size) {
  static const char* const kWords[] = {
      "\"Yes,\"", "she",       "said,", "\"the", "draft\"", "is",      "in",   "C:\\notes\\plan.md",
      "and",      "\"done\".", "He",    "wrote", "\"see",   "above\"", "then", "left;",
      "\"why?\"", "\tindent",  "café",  "—",     "\"ok\"",  "a\\b",    "run",  "\"quoted\"",
      "x",        "of"};
  constexpr std::size_t kCount = sizeof kWords / sizeof kWords[0];
  std::string s;
  s.reserve(size + 128);
  unsigned x = 4242;
  auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
  while (s.size() < size) {
    const std::size_t line = 30 + next() % 50;
    const std::size_t start = s.size();
    while (s.size() - start < line) {
      s += kWords[next() % kCount];
      s += ' ';
    }
    s.back() = '\n';
  }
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

std::string quoted(std::string_view text) {
  std::string out = "\"";
  mcp::json::append_escaped(out, text);
  out += '"';
  return out;
}

std::string update_line(std::string_view content) {
  return R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"write_document","arguments":{"path":)" +
         quoted("/Users/me/Documents/Project/notes/meeting notes.md") + R"(,"content":)" + quoted(content) +
         R"(,"expectedRevision":"0123456789abcdef0123456789abcdef"}}})";
}

const std::string kSmallLine =
    R"({"jsonrpc":"2.0","id":18,"method":"tools/call","params":{"name":"read_document","arguments":{"path":"/Users/me/Documents/Project/notes/meeting notes.md"},"_meta":{"progressToken":7}}})";

volatile std::size_t sink;

// Best and median over `rounds` rounds of `per_round` calls each, in ns per call.
template <typename F>
void measure(const char* name, const char* unit, double scale, int rounds, int per_round, F&& f) {
  std::vector<double> ns;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < per_round; ++i) f();
    const auto t1 = std::chrono::steady_clock::now();
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / per_round);
  }
  std::sort(ns.begin(), ns.end());
  std::printf("  %-22s best %9.3f %s   median %9.3f %s\n", name, ns.front() / scale, unit, ns[ns.size() / 2] / scale,
              unit);
}

void run(const char* label, const std::string& line, int rounds, int per_round, bool small) {
  const char* unit = small ? "us" : "ms";
  const double scale = small ? 1e3 : 1e6;
  std::printf("%s: %zu bytes\n", label, line.size());
  mcp::MessageParser parser;
  if (!parser.parse(line)) {
    std::printf("  unreadable\n");
    std::exit(1);
  }
  measure("MessageParser::parse", unit, scale, rounds, per_round, [&] {
    auto v = parser.parse(line);
    sink = v->is_object();
  });
  measure("boost::json::parse", unit, scale, rounds, per_round, [&] {
    auto v = boost::json::parse(line);
    sink = v.is_object();
  });
  std::string copy;
  measure("copy (floor)", unit, scale, rounds, per_round, [&] {
    copy.assign(line);
    sink = copy.size();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  run("update, 1 MiB quote-heavy", update_line(quote_heavy(1 << 20)), rounds, 5, false);
  run("update, 1 MiB plain lines", update_line(plain_lines(1 << 20)), rounds, 5, false);
  run("read_document call", kSmallLine, rounds, 20000, true);
  return 0;
}
