// Stress, bounded to seconds: a peer on non-blocking pipes pipelines ordinary calls (reads of a
// large and a small document, listings, pings, unknown tools, unreadable lines, cancellations)
// while it reads slowly and now and then stops reading, so that the server's output queue fills,
// its input is held back and resumes, and workers and the reading thread write at the same time.
// Every request that was not cancelled is answered exactly once, and each answer is whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace bj = boost::json;
using namespace std::chrono_literals;

TEST(ProtocolPressure, SlowReaderWithOrdinaryCalls) {
  TempHome home;
  const std::string project = home.make_dir("Project");
  const std::string big(256 * 1024, 'b');  // four times what a pipe holds
  const std::string big_doc = home.write_file("Project/big.md", big);
  const std::string small_doc = home.write_file("Project/small.md", "small\n");
  for (int i = 0; i < 20; ++i) home.write_file("Project/notes/n" + std::to_string(i) + ".md", "note\n");
  home.write_settings("{\"vaults\":[" + bj::serialize(bj::value(project)) + "]}");
  McpProcess p({}, env_with_home(home.home()), std::nullopt, McpProcess::Streams::kNonBlocking);
  p.initialize();

  constexpr int kRequests = 1500;
  // What each id asked for: the answer's kind is checked against it.
  enum Kind { kBig, kSmall, kProjects, kFiles, kTools, kPing, kUnknown };
  std::vector<Kind> kinds(kRequests);
  std::vector<bool> cancelled(kRequests, false);
  std::mt19937 rng(7);
  std::string input;
  for (int id = 0; id < kRequests; ++id) {
    kinds[id] = static_cast<Kind>(rng() % 7);
    switch (kinds[id]) {
      case kBig:
      case kSmall:
        input += line_of(request(id, "tools/call",
                                 {{"name", "read_document"}, {"arguments", {{"path", kinds[id] == kBig ? big_doc : small_doc}}}}));
        break;
      case kProjects:
        input += line_of(request(id, "tools/call", {{"name", "list_projects"}, {"arguments", bj::object()}}));
        break;
      case kFiles:
        input += line_of(request(id, "tools/call", {{"name", "list_project_files"}, {"arguments", {{"projectPath", project}}}}));
        break;
      case kTools:
        input += line_of(request(id, "tools/list"));
        break;
      case kPing:
        input += line_of(request(id, "ping"));
        break;
      case kUnknown:
        input += line_of(request(id, "tools/call", {{"name", "no_such_tool"}}));
        break;
    }
    if (id % 97 == 0) input += "{\n";
    if (id % 53 == 0 && kinds[id] != kPing) {
      cancelled[id] = true;
      input += line_of(notification("notifications/cancelled", {{"requestId", id}}));
    }
  }
  std::thread sender([&] {
    // In pieces, so that reading, answering and writing overlap.
    for (std::size_t at = 0; at < input.size(); at += 16384) p.send_raw(input.substr(at, 16384));
  });
  int expected = 0;
  for (int id = 0; id < kRequests; ++id) expected += cancelled[id] ? 0 : 1;

  std::map<int, int> answers;
  int invalid = 0, answered = 0;
  // Each line, then what is left once the process has ended (answers of cancelled requests that
  // ended before their cancellation was read).
  const auto take = [&](const std::string& line) {
    const auto v = bj::parse(line);
    if (!v.as_object().contains("id")) {
      ++invalid;
      return;
    }
    const int id = static_cast<int>(v.at("id").as_int64());
    ++answers[id];
    if (!cancelled[id]) ++answered;
    const auto& o = v.as_object();
    switch (kinds[id]) {
      case kBig:
        EXPECT_EQ(bj::parse(McpProcess::tool_text(v)).at("content").as_string().size(), big.size()) << id;
        break;
      case kSmall:
        EXPECT_EQ(bj::parse(McpProcess::tool_text(v)).at("content").as_string(), "small\n") << id;
        break;
      case kProjects:
      case kFiles:
        EXPECT_FALSE(McpProcess::tool_is_error(v)) << line;
        break;
      case kTools:
        EXPECT_EQ(o.at("result").at("tools").as_array().size(), 8u) << id;
        break;
      case kPing:
        EXPECT_EQ(bj::serialize(o.at("result")), "{}") << id;
        break;
      case kUnknown:
        EXPECT_EQ(o.at("error").at("message"), "tool not found") << id;
        break;
    }
  };
  for (int lines = 0; answered < expected; ++lines) {
    // A slow reader that now and then stops for a while.
    if (lines % 100 == 0) std::this_thread::sleep_for(lines % 500 == 0 ? 300ms : 5ms);
    const auto line = p.read_line(60s);
    if (!line) break;
    take(*line);
  }
  sender.join();
  p.close_stdin();
  const auto e = p.wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(p.stderr_text(), "");
  for (const auto& line : json_lines(p.rest_of_stdout())) take(bj::serialize(line));
  EXPECT_EQ(invalid, (kRequests + 96) / 97);
  for (int id = 0; id < kRequests; ++id) {
    const int n = answers.count(id) ? answers[id] : 0;
    if (cancelled[id]) {
      EXPECT_LE(n, 1) << id;
    } else {
      EXPECT_EQ(n, 1) << id;
    }
  }
}

}  // namespace
