// The standard streams under a host that does not behave like a terminal: non-blocking pipes with
// a slow reader, and a peer that sends without reading (the server must hold back its input
// rather than its memory), then hangs up.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace bj = boost::json;
using namespace std::chrono_literals;

// Sanitizer runtimes hold freed memory and shadow memory of their own: the server's own use then
// cannot be told from the process's size.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// A document of exactly 1 MiB whose answer grows when escaped: quotes, backslashes, line feeds.
std::string large_document() {
  std::string text;
  const std::string piece = "a \"quoted\" \\ line\n";
  while (text.size() + piece.size() <= 1048576) text += piece;
  text.append(1048576 - text.size(), 'z');
  return text;
}

TEST(ProtocolStreams, NonBlockingStreamsCarryEveryAnswerWhole) {
  TempHome home;
  const std::string project = home.make_dir("Project");
  const std::string content = large_document();
  const std::string doc = home.write_file("Project/big.md", content);
  home.write_settings("{\"vaults\":[" + bj::serialize(bj::value(project)) + "]}");
  McpProcess p({}, env_with_home(home.home()), std::nullopt, McpProcess::Streams::kNonBlocking);
  // The server is already waiting on an empty non-blocking input: that is no end of input.
  std::this_thread::sleep_for(100ms);
  p.initialize();
  constexpr int kReads = 6, kPings = 300;
  std::string input;
  for (int i = 0; i < kReads; ++i) {
    input += line_of(request(i, "tools/call", {{"name", "read_document"}, {"arguments", {{"path", doc}}}}));
    for (int j = 0; j < kPings / kReads; ++j) input += line_of(request(1000 + i * 100 + j, "ping"));
  }
  p.send_raw(input);
  // A slow reader: the server's output pipe is full most of the time.
  for (int i = 0; i < kReads; ++i) {
    std::this_thread::sleep_for(50ms);
    const auto answer = p.read_response(i);
    ASSERT_FALSE(McpProcess::tool_is_error(answer)) << i;
    EXPECT_EQ(bj::parse(McpProcess::tool_text(answer)).at("content").as_string(), content) << i;
  }
  for (int i = 0; i < kReads; ++i) {
    for (int j = 0; j < kPings / kReads; ++j) {
      EXPECT_EQ(bj::serialize(p.read_response(1000 + i * 100 + j).at("result")), "{}");
    }
  }
  p.close_stdin();
  const auto e = p.wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(p.stderr_text(), "");
}

TEST(ProtocolStreams, TheFatalLineIsWholeOnANonBlockingStream) {
  TempHome home;
  // A fatal line longer than a pipe holds.
  const std::string word(100000, 'w');
  McpProcess p({word}, env_with_home(home.home()), std::nullopt, McpProcess::Streams::kNonBlocking);
  std::this_thread::sleep_for(200ms);  // let the server meet the full pipe before it is read
  const auto e = p.wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 1);
  EXPECT_EQ(p.stderr_text(), "Verdanote MCP: invalidArguments: Unknown command: " + word + "\n");
}

TEST(ProtocolStreams, MemoryStaysBoundedWhileThePeerSendsWithoutReading) {
  // Requests answered by the workers (unknown tools), and by the reading thread itself (pings).
  const auto tools_call = [](int id) {
    return line_of(request(id, "tools/call", {{"name", "no_such_tool"}, {"arguments", bj::object()}}));
  };
  const auto ping = [](int id) { return line_of(request(id, "ping")); };
  for (const auto& [name, make] : {std::pair<const char*, std::string (*)(int)>{"worker answers", tools_call},
                                   std::pair<const char*, std::string (*)(int)>{"reading-thread answers", ping}}) {
    TempHome home;
    McpProcess p({}, env_with_home(home.home()));
    p.initialize();
    constexpr int kRequests = 200000;
    std::atomic<int> sent{0};
    std::thread sender([&, make = make] {
      for (int id = 0; id < kRequests;) {
        std::string lines;
        for (int end = id + 500; id < end; ++id) lines += make(id);
        p.send_raw(lines);
        sent = id;
      }
    });
    // Until everything is sent, or the server has stopped taking input for a while.
    int last = -1, still = 0;
    for (int i = 0; i < 600 && sent < kRequests && still < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      still = sent == last ? still + 1 : 0;
      last = sent;
    }
    const long peak_kib = status_kib(p.pid(), "VmHWM");
    EXPECT_GT(peak_kib, 0) << name;
    if (kMemoryMeasurable) {
      EXPECT_LT(peak_kib, 96 * 1024) << name << ": the server holds the answers nobody reads";
    }
    EXPECT_LT(sent.load(), kRequests) << name << ": the server took all input although nobody read its answers";

    // Once the peer reads, the server reads on: every request is answered once.
    std::vector<bool> answered(kRequests, false);
    int count = 0;
    while (count < kRequests) {
      const auto line = p.read_line(60s);
      if (!line) break;
      const auto id = bj::parse(*line).at("id").as_int64();
      EXPECT_FALSE(answered[id]) << name << ": " << id;
      answered[id] = true;
      ++count;
    }
    sender.join();
    EXPECT_EQ(count, kRequests) << name;
    p.close_stdin();
    const auto e = p.wait();
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(e->status, 0) << name;
  }
}

TEST(ProtocolStreams, AHangUpWhileInputIsHeldBackStartsTheEndOfInputWait) {
  TempHome home;
  const std::string project = home.make_dir("Project");
  const std::string doc = home.write_file("Project/big.md", std::string(1048576, 'z'));
  home.write_settings("{\"vaults\":[" + bj::serialize(bj::value(project)) + "]}");
  constexpr int kReads = 6, kPings = 300;
  for (const bool read_later : {false, true}) {
    McpProcess p({}, env_with_home(home.home()));
    p.initialize();
    // Answers far beyond what the server queues, so that it stops reading; then lines that stay
    // in the pipe (fewer than it holds, so that sending them does not wait).
    std::string reads, pings;
    for (int i = 0; i < kReads; ++i) {
      reads += line_of(request(i, "tools/call", {{"name", "read_document"}, {"arguments", {{"path", doc}}}}));
    }
    for (int i = 0; i < kPings; ++i) pings += line_of(request(100 + i, "ping"));
    p.send_raw(reads);
    std::this_thread::sleep_for(1s);
    p.send_raw(pings);
    p.close_stdin();
    if (!read_later) {
      // Nobody ever reads: the hang-up alone ends serving after the wait.
      const auto e = p.wait_unread(40s);
      ASSERT_TRUE(e) << "the process did not end";
      EXPECT_EQ(e->status, 0);
      continue;
    }
    // The peer reads again within the wait: the lines still in the pipe are served too. (Lines
    // are only looked at, not parsed, to leave the wait to the server.)
    std::this_thread::sleep_for(300ms);
    std::set<std::string> seen;
    for (int n = 0; n < kReads + kPings; ++n) {
      const auto line = p.read_line(20s);
      if (!line) break;
      const auto id_end = line->find(',', 20);
      const std::string id = line->substr(0, id_end);
      EXPECT_TRUE(seen.insert(id).second) << id;
      EXPECT_TRUE(line->ends_with(R"("isError":false}})") || line->ends_with(R"("result":{}})")) << id;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kReads + kPings));
    const auto e = p.wait();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 0);
  }
}

TEST(ProtocolStreams, APeerThatStopsReadingEndsServing) {
  // The peer reads a few answers, closes its end of the server's output and then asks for new
  // documents: none is created, and serving ends as at the end of input although input stays open.
  TempHome home;
  const std::string project = home.make_dir("Project");
  home.write_settings("{\"vaults\":[" + bj::serialize(bj::value(project)) + "]}");
  McpProcess p({}, env_with_home(home.home()));
  p.initialize();
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(McpProcess::tool_is_error(p.call_tool("list_projects", nullptr)));
  p.close_stdout();
  std::this_thread::sleep_for(200ms);
  constexpr int kCreates = 8;
  const auto path = [&](int i) { return project + "/new-" + std::to_string(i) + ".md"; };
  for (int i = 0; i < kCreates; ++i) {
    p.offer(
        request(i, "tools/call",
                {{"name", "write_document"}, {"arguments", {{"path", path(i)}, {"content", "x"}, {"create", true}}}}));
  }
  const auto e = p.wait(6s);
  EXPECT_TRUE(e) << "the server kept serving a peer that cannot be answered";
  if (e) {
    EXPECT_TRUE(e->exited);
    EXPECT_EQ(e->status, 0);
    EXPECT_EQ(p.stderr_text(), "");
  }
  for (int i = 0; i < kCreates; ++i) EXPECT_FALSE(std::filesystem::exists(path(i))) << path(i);
}

TEST(ProtocolStreams, APeerThatStopsReadingBeforeTheHandshakeFailsIt) {
  TempHome home;
  McpProcess p({}, env_with_home(home.home()));
  p.close_stdout();
  std::this_thread::sleep_for(200ms);
  p.offer(initialize_request(1, "2025-11-25"));
  const auto e = p.wait(6s);
  ASSERT_TRUE(e) << "the server serves a peer that cannot be answered";
  EXPECT_EQ(e->status, 1);
  EXPECT_EQ(p.stderr_text(), "Verdanote MCP: connection closed: initialize request\n");
}

TEST(ProtocolStreams, TheReadBufferOfALongLineIsGivenBack) {
  if (!kMemoryMeasurable)
    GTEST_SKIP() << "the process size is the measure, and a sanitizer runtime keeps memory of its own";
  TempHome home;
  McpProcess p({}, env_with_home(home.home()));
  p.initialize();
  // A ping of 100 MiB, then an ordinary one.
  const std::string pad(100 << 20, 'p');
  p.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + pad + R"("}})");
  p.send(request(2, "ping"));
  EXPECT_EQ(bj::serialize(p.read_response(1, 60s).at("result")), "{}");
  EXPECT_EQ(bj::serialize(p.read_response(2).at("result")), "{}");
  const long peak_kib = status_kib(p.pid(), "VmHWM");
  const long now_kib = status_kib(p.pid(), "VmRSS");
  ASSERT_GT(now_kib, 0);
  EXPECT_GT(peak_kib, 100 * 1024) << "the line was held while it was read";
  EXPECT_LT(now_kib, 48 * 1024) << "memory kept after the line was served";
  p.close_stdin();
  ASSERT_TRUE(p.wait());
}

}  // namespace
