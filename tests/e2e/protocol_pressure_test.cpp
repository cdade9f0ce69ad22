// Stress, bounded to seconds: a peer on non-blocking pipes pipelines ordinary calls (reads of a
// large and a small document, listings, pings, unknown tools, unreadable lines, cancellations)
// while it reads slowly and now and then stops reading, so that the server's output queue fills,
// its input is held back and resumes, and workers and the reading thread write at the same time.
// Meanwhile another program holds a lock on one document that some requests update, and the
// settings name more Project folders than the server may hold descriptors.
// Every request that was not cancelled is answered exactly once, and each answer is whole.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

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
  // More Project folders, each with a parent of its own, than the descriptor limit set below.
  constexpr int kProjectCount = 400;
  std::string vaults = bj::serialize(bj::value(project));
  for (int i = 1; i < kProjectCount; ++i) {
    vaults += "," + bj::serialize(bj::value(home.make_dir("many/p" + std::to_string(i) + "/P" + std::to_string(i))));
  }
  home.write_settings("{\"vaults\":[" + vaults + "],\"agentFullAccess\":true}");
  const std::string held_doc = home.write_file("Project/held.md", "held\n");
  const int held = ::open(held_doc.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  McpProcess p({}, env_with_home(home.home()), std::nullopt, McpProcess::Streams::kNonBlocking);
  struct rlimit limit {};
  ASSERT_EQ(::prlimit(p.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = 256;
  ASSERT_EQ(::prlimit(p.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  p.initialize();
  const auto first_read = p.call_tool("read_document", bj::object{{"path", held_doc}});
  const bj::value held_revision = bj::parse(McpProcess::tool_text(first_read)).at("revision");

  constexpr int kRequests = 1500;
  // What each id asked for: the answer's kind is checked against it.
  enum Kind { kBig, kSmall, kProjects, kFiles, kTools, kPing, kUnknown, kHeldUpdate };
  std::vector<Kind> kinds(kRequests);
  std::vector<bool> cancelled(kRequests, false);
  std::mt19937 rng(7);
  std::string input;
  for (int id = 0; id < kRequests; ++id) {
    kinds[id] = static_cast<Kind>(rng() % 7);
    // A few updates of the held document: each waits its bound while the others go on.
    if (id % 400 == 199) kinds[id] = kHeldUpdate;
    switch (kinds[id]) {
      case kBig:
      case kSmall:
        input += line_of(
            request(id, "tools/call",
                    {{"name", "read_document"}, {"arguments", {{"path", kinds[id] == kBig ? big_doc : small_doc}}}}));
        break;
      case kProjects:
        input += line_of(request(id, "tools/call", {{"name", "list_projects"}, {"arguments", bj::object()}}));
        break;
      case kFiles:
        input += line_of(
            request(id, "tools/call", {{"name", "list_project_files"}, {"arguments", {{"projectPath", project}}}}));
        break;
      case kTools: input += line_of(request(id, "tools/list")); break;
      case kPing: input += line_of(request(id, "ping")); break;
      case kUnknown: input += line_of(request(id, "tools/call", {{"name", "no_such_tool"}})); break;
      case kHeldUpdate:
        input += line_of(request(
            id, "tools/call",
            {{"name", "write_document"},
             {"arguments", {{"path", held_doc}, {"content", "changed\n"}, {"expectedRevision", held_revision}}}}));
        break;
    }
    if (id % 97 == 0) input += "{\n";
    if (id % 53 == 0 && kinds[id] != kPing && kinds[id] != kHeldUpdate) {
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
      case kSmall: EXPECT_EQ(bj::parse(McpProcess::tool_text(v)).at("content").as_string(), "small\n") << id; break;
      case kProjects:
        ASSERT_FALSE(McpProcess::tool_is_error(v)) << line;
        EXPECT_EQ(bj::parse(McpProcess::tool_text(v)).as_array().size(), static_cast<std::size_t>(kProjectCount)) << id;
        break;
      case kFiles: EXPECT_FALSE(McpProcess::tool_is_error(v)) << line; break;
      case kHeldUpdate:
        EXPECT_EQ(McpProcess::tool_text(v),
                  R"({"code":"documentWriteFailed","message":"The document could not be updated."})")
            << id;
        break;
      case kTools: EXPECT_EQ(o.at("result").at("tools").as_array().size(), 8u) << id; break;
      case kPing: EXPECT_EQ(bj::serialize(o.at("result")), "{}") << id; break;
      case kUnknown: EXPECT_EQ(o.at("error").at("message"), "tool not found") << id; break;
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
  EXPECT_EQ(read_file(held_doc), "held\n");
  ::close(held);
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
