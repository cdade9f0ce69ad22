// Cancellation, the end of input and the other calls meanwhile, with tool calls that really take
// time: a stub `open` first on the server's PATH holds open_in_verdanote and create_scratchpad
// until the test lets it go.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A home with a stub `open` that adds a line to a file when it starts, then waits for a release
// file (and gives up when the home folder is gone, so that no stub outlives its test).
class HeldOpen {
 public:
  HeldOpen() {
    const std::string bin = home.make_dir("bin");
    const std::string stub = bin + "/open";
    std::ofstream(stub) << "#!/bin/sh\n"
                           "echo >> '"
                        << started()
                        << "'\n"
                           "while [ ! -e '"
                        << release_path()
                        << "' ]; do\n"
                           "  [ -d '"
                        << bin
                        << "' ] || exit 1\n"
                           "  sleep 0.02\n"
                           "done\n";
    ::chmod(stub.c_str(), 0755);
    env = env_with_home(home.home());
    env["PATH"] = bin + ":/usr/bin:/bin";
  }

  std::string started() const { return home.home() + "/open-started"; }
  // How many stubs have started: each adds a line.
  int started_count() const {
    std::ifstream in(started());
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
  std::string release_path() const { return home.home() + "/open-release"; }
  void release() const { std::ofstream(release_path()) << "go\n"; }
  // Waits until `calls` stubs run, that is until that many tool calls are inside their work.
  bool wait_started(int calls = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (started_count() < calls) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  TempHome home;
  std::map<std::string, std::string> env;
};

bj::object open_call(int id, const std::string& path) {
  return request(id, "tools/call", {{"name", "open_in_verdanote"}, {"arguments", {{"path", path}}}});
}

// Reads lines until the answer with `id`; fails when a line answers `forbidden` on the way.
bj::value answer_without(McpProcess& p, int id, int forbidden) {
  for (;;) {
    const auto line = p.read_line(20s);
    if (!line) {
      ADD_FAILURE() << "no answer for " << id;
      return nullptr;
    }
    auto v = bj::parse(*line);
    EXPECT_NE(v.at("id"), forbidden) << *line;
    if (v.at("id") == id) return v;
  }
}

TEST(ProtocolDrain, AnAnswerInProgressIsWrittenAfterInputEnds) {
  HeldOpen held;
  const std::string file = held.home.write_file("note.txt", "x");
  McpProcess p({}, held.env);
  p.initialize();
  p.send(open_call(1, file));
  ASSERT_TRUE(held.wait_started());
  p.close_stdin();
  held.release();
  const auto answer = p.read_response(1);
  EXPECT_FALSE(McpProcess::tool_is_error(answer)) << bj::serialize(answer);
  const auto e = p.wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(p.stderr_text(), "");
}

TEST(ProtocolDrain, TheWaitForAnswersEndsAfterFiveSeconds) {
  HeldOpen held;
  const std::string file = held.home.write_file("note.txt", "x");
  McpProcess p({}, held.env);
  p.initialize();
  p.send(open_call(1, file));
  ASSERT_TRUE(held.wait_started());
  const auto closed = std::chrono::steady_clock::now();
  p.close_stdin();
  const auto e = p.wait(30s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - closed, 4500ms);
  EXPECT_EQ(p.rest_of_stdout(), "");  // the call never finished, so it is never answered
  held.release();
}

TEST(ProtocolDrain, ACancelledCallDoesItsWorkButIsNeverAnswered) {
  HeldOpen held;
  McpProcess p({}, held.env);
  p.initialize();
  // create_scratchpad creates its file, then shows it through `open`, which holds it.
  p.send(request(1, "tools/call", {{"name", "create_scratchpad"}, {"arguments", {{"title", "Cancelled"}}}}));
  ASSERT_TRUE(held.wait_started());
  p.send(notification("notifications/cancelled", {{"requestId", 1}}));
  p.send(request(2, "ping"));
  answer_without(p, 2, 1);
  held.release();
  // A later request on the same worker pool is answered once the cancelled call has ended.
  const std::string file = held.home.write_file("note.txt", "x");
  p.send(open_call(3, file));
  answer_without(p, 3, 1);
  p.close_stdin();
  const auto e = p.wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(p.rest_of_stdout(), "");
  std::size_t scratchpads = 0;
  for (const auto& entry : fs::directory_iterator(held.home.scratchpad()))
    scratchpads += entry.path().extension() == ".md";
  EXPECT_EQ(scratchpads, 1u);
}

TEST(ProtocolDrain, OtherCallsAreAnsweredWhileHandOffsWaitForTheirCommand) {
  HeldOpen held;
  const std::string file = held.home.write_file("note.txt", "x");
  McpProcess p({}, held.env);
  p.initialize();
  // As many hand-offs as the server has workers, each waiting for its `open`.
  const int opens = static_cast<int>(std::clamp(server_workers(), 1u, 30u));
  for (int id = 1; id <= opens; ++id) p.send(open_call(id, file));
  ASSERT_TRUE(held.wait_started(opens));
  p.send(request(0, "tools/call", {{"name", "list_projects"}, {"arguments", bj::object{}}}));
  const auto listing = p.read_json(20s);
  ASSERT_TRUE(listing.is_object()) << "no answer while the hand-offs wait";
  EXPECT_EQ(listing.at("id"), 0);
  EXPECT_FALSE(McpProcess::tool_is_error(listing)) << bj::serialize(listing);
  held.release();
  for (int id = 1; id <= opens; ++id) {
    const auto answer = p.read_response(id);
    EXPECT_FALSE(McpProcess::tool_is_error(answer)) << bj::serialize(answer);
  }
}

// One hand-off more than the server has workers, each waiting for its `open`: every worker waits,
// and the last call is read while none is idle. Reading must not be left to a thread that runs a
// call: the cancellation and the end of input that follow are still read at once.
struct EveryWorkerHeld {
  EveryWorkerHeld() : p({}, held.env) {
    p.initialize();
    const std::string file = held.home.write_file("note.txt", "x");
    for (int id = 1; id <= calls; ++id) p.send(open_call(id, file));
  }

  HeldOpen held;
  const int calls = static_cast<int>(std::clamp(server_workers(), 1u, 30u)) + 1;
  McpProcess p;
};

TEST(ProtocolDrain, WithEveryWorkerHeldACancelledCallIsNeverAnswered) {
  EveryWorkerHeld s;
  ASSERT_TRUE(s.held.wait_started(s.calls));
  const int cancelled = s.calls;
  s.p.send(notification("notifications/cancelled", {{"requestId", cancelled}}));
  s.p.send(request(0, "ping"));
  answer_without(s.p, 0, cancelled);
  s.held.release();
  // The other calls end in any order.
  std::set<std::int64_t> answered;
  while (answered.size() < static_cast<std::size_t>(s.calls - 1)) {
    const auto line = s.p.read_line(20s);
    if (!line) {
      ADD_FAILURE() << answered.size() << " of " << s.calls - 1 << " calls answered";
      break;
    }
    const auto answer = bj::parse(*line);
    EXPECT_NE(answer.at("id"), cancelled) << "the cancelled call was answered";
    EXPECT_FALSE(McpProcess::tool_is_error(answer)) << *line;
    answered.insert(answer.at("id").as_int64());
  }
  s.p.close_stdin();
  const auto e = s.p.wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(s.p.rest_of_stdout(), "") << "the cancelled call was answered";
}

TEST(ProtocolDrain, WithEveryWorkerHeldClosingInputEndsTheProcessWithinTheWait) {
  EveryWorkerHeld s;
  ASSERT_TRUE(s.held.wait_started(s.calls));
  const auto closed = std::chrono::steady_clock::now();
  s.p.close_stdin();
  // The end of the answers is the end of the process: the held commands write elsewhere.
  EXPECT_EQ(s.p.read_line(30s), std::nullopt) << "a call that never finished was answered";
  const auto took = std::chrono::steady_clock::now() - closed;
  EXPECT_LT(took, 6s) << "the end of input was seen late";
  EXPECT_GE(took, 4500ms);
  s.held.release();
  const auto e = s.p.wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(s.p.stderr_text(), "");
}

TEST(ProtocolDrain, EndOfInputEndsTheProcessWhileNobodyReadsTheAnswers) {
  // Far more answer bytes than a pipe holds, never read: answers of the workers (tool listings),
  // and answers the reading thread gives itself (pings, unreadable lines). Either way the process
  // ends with status 0 once the end-of-input wait is over.
  const auto listings = [] {
    std::string lines;
    for (int id = 1; id <= 200; ++id) lines += line_of(request(id, "tools/list"));
    return lines;
  };
  const auto own_answers = [] {
    std::string lines;
    for (int id = 1; id <= 20000; ++id) lines += line_of(request(id, "ping"));
    for (int i = 0; i < 2000; ++i) lines += "{\n";
    return lines;
  };
  for (const auto& [name, input] :
       {std::pair{"worker answers", listings()}, std::pair{"reading-thread answers", own_answers()}}) {
    TempHome home;
    McpProcess p({}, env_with_home(home.home()));
    p.initialize();
    p.send_raw(input);
    const auto closed = std::chrono::steady_clock::now();
    p.close_stdin();
    const auto e = p.wait_unread(30s);
    if (!e) {
      ADD_FAILURE() << name << ": the process did not end";
      continue;
    }
    EXPECT_TRUE(e->exited) << name;
    EXPECT_EQ(e->status, 0) << name;
    // The unwritten answers had their wait.
    EXPECT_GE(std::chrono::steady_clock::now() - closed, 4500ms) << name;
    EXPECT_EQ(p.stderr_text(), "") << name;
  }
}

}  // namespace
