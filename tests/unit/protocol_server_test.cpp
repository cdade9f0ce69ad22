// The framework in-process over pipes with a tool provider of the test's own: how tool results
// and tool errors are written, where handlers run, cancellation, and the end-of-input wait.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "mcp/protocol/server.h"
#include "support/mcp_process.h"

namespace {
namespace bj = boost::json;
using namespace std::chrono_literals;
using testing_support::initialize_request;
using testing_support::line_of;
using testing_support::notification;
using testing_support::request;

// A gate that slow calls wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Tools: "echo" answers its "text" argument (flagged by "error"); "decode" fails like argument
// decoding; "fail" is some other protocol error; "slow" waits at the gate.
class FakeTools final : public mcp::ToolProvider {
 public:
  bj::array list_tools(const mcp::RequestContext&) override { return bj::array{bj::object{{"name", "echo"}}}; }

  std::variant<mcp::CallToolResult, mcp::RpcError> call_tool(std::string_view name, const bj::object* args,
                                                             const mcp::RequestContext&) override {
    {
      std::lock_guard lock(mu_);
      threads_.insert(std::this_thread::get_id());
      last_thread_ = std::this_thread::get_id();
    }
    if (name == "decode")
      return mcp::RpcError{-32602, "failed to deserialize parameters: missing field `path`", bj::value(1)};
    if (name == "fail") return mcp::RpcError{-32000, "it broke", bj::object{{"why", "test"}}};
    if (name == "slow") {
      {
        std::lock_guard lock(mu_);
        ++started_;
        cv_.notify_all();
      }
      gate.pass();
      std::lock_guard lock(mu_);
      ++finished_;
      cv_.notify_all();
      return mcp::CallToolResult{mcp::json::EscapedText::of("slow done"), false};
    }
    const auto* text = args ? args->if_contains("text") : nullptr;
    const auto* error = args ? args->if_contains("error") : nullptr;
    const std::string_view echoed = text ? std::string_view(text->as_string()) : std::string_view();
    return mcp::CallToolResult{mcp::json::EscapedText::of(echoed), error && error->as_bool()};
  }

  void wait_started(int n) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 20s, [&] { return started_ >= n; }));
  }
  void wait_finished(int n) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 20s, [&] { return finished_ >= n; }));
  }
  std::thread::id last_thread() {
    std::lock_guard lock(mu_);
    return last_thread_;
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }

  Gate gate;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  int finished_ = 0;
  std::set<std::thread::id> threads_;
  std::thread::id last_thread_;
};

bj::object test_info() {
  return bj::object{{"protocolVersion", "2025-11-25"},
                    {"capabilities", {{"tools", bj::object()}}},
                    {"serverInfo", {{"name", "test"}, {"version", "1"}}}};
}

// The server on its own thread, reading `to_server` and writing `from_server`.
class InProcessServer {
 public:
  // What the server writes its answers to: a pipe, or a blocking socket (which it cannot reopen
  // as a description of its own that never waits).
  enum class Output { kPipe, kSocket };

  explicit InProcessServer(Output output = Output::kPipe) : pool_(2) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
    if (output == Output::kPipe ? ::pipe2(out, O_CLOEXEC) != 0
                                : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
      std::abort();
    }
    to_server_ = in[1];
    from_server_ = out[0];
    server_in_ = in[0];
    server_out_ = out[1];
    server_ = std::make_unique<mcp::StdioServer>(mcp::ServerHooks{&test_info, tools}, pool_, server_in_, server_out_);
    done_ = std::async(std::launch::async, [this] {
      reading_thread_.set_value(std::this_thread::get_id());
      if (auto failure = server_->handshake()) return *failure;
      handshake_done_.set_value();
      auto failure = server_->serve();
      return failure ? *failure : std::string("served");
    });
  }
  ~InProcessServer() {
    close_input();
    tools->gate.open();
    if (done_.valid()) done_.wait();
    pool_.join();
    for (int fd : {from_server_, server_in_, server_out_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void send(const bj::value& message) {
    const std::string line = line_of(message);
    ASSERT_EQ(::write(to_server_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Waits until the server has read everything sent so far.
  void wait_read() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int unread = 0;
    while (::ioctl(server_in_, FIONREAD, &unread) == 0 && unread > 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << unread << " bytes never read";
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  void close_input() {
    if (to_server_ >= 0) ::close(to_server_);
    to_server_ = -1;
  }
  // The peer stops reading: its end of the answers is closed.
  void close_answers() {
    if (from_server_ >= 0) ::close(from_server_);
    from_server_ = -1;
  }
  // The next answer line, or null after `timeout`.
  bj::value next(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        auto v = bj::parse(buf_.substr(0, nl));
        buf_.erase(0, nl + 1);
        return v;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return nullptr;
      pollfd pfd{from_server_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(from_server_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Reads answers until the one with `id`; the others are collected in `seen`.
  bj::value answer(const bj::value& id) {
    for (auto it = seen.begin(); it != seen.end(); ++it) {
      if (it->as_object().at("id") == id) {
        auto v = std::move(*it);
        seen.erase(it);
        return v;
      }
    }
    for (;;) {
      auto v = next();
      if (v.is_null()) {
        ADD_FAILURE() << "no answer for " << bj::serialize(id);
        return v;
      }
      if (v.as_object().at("id") == id) return v;
      seen.push_back(std::move(v));
    }
  }
  // Waits for serving to end and returns how it ended.
  std::string finish() {
    close_input();
    if (done_.wait_for(30s) != std::future_status::ready) return "still serving";
    return done_.get();
  }
  bool serving_ended(std::chrono::milliseconds within) { return done_.wait_for(within) == std::future_status::ready; }
  void initialize(const std::string& version = "2025-11-25") {
    send(initialize_request("init", version));
    answer("init");
    handshake_done_.get_future().wait();
  }

  std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
  std::vector<bj::value> seen;
  // The thread that runs the handshake and then waits in serve().
  std::thread::id reading_thread() { return reading_thread_future_.get(); }

 private:
  mcp::WorkerPool pool_{std::max(2u, 2 * std::thread::hardware_concurrency())};
  int to_server_ = -1, from_server_ = -1, server_in_ = -1, server_out_ = -1;
  std::unique_ptr<mcp::StdioServer> server_;
  std::future<std::string> done_;
  std::promise<void> handshake_done_;
  std::promise<std::thread::id> reading_thread_;
  std::shared_future<std::thread::id> reading_thread_future_ = reading_thread_.get_future().share();
  std::string buf_;
};

bj::object call(const bj::value& id, const std::string& name, const bj::value& arguments = nullptr) {
  bj::object params{{"name", name}};
  if (!arguments.is_null()) params["arguments"] = arguments;
  return request(id, "tools/call", params);
}

TEST(ProtocolServer, ToolResultsAndToolErrors) {
  InProcessServer s;
  s.initialize();
  const std::string tricky = "quote \" backslash \\ line\nfeed \t tab \x01 control / slash \x7f del \xC3\xA9 e";
  s.send(call(1, "echo", bj::object{{"text", tricky}}));
  s.send(call(2, "echo", bj::object{{"text", "{\n  \"a\": 1\n}"}, {"error", true}}));
  s.send(call(3, "decode"));
  s.send(call(4, "fail"));
  const auto one = s.answer(1);
  EXPECT_EQ(one.at("result").at("content").at(0).at("text"), bj::value(tricky));
  EXPECT_EQ(
      bj::serialize(s.answer(2)),
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\n  \"a\": 1\n}"}],"isError":true}})");
  // Undecodable arguments are the tool's answer: plain text, flagged, and the error's data dropped.
  EXPECT_EQ(
      bj::serialize(s.answer(3)),
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"failed to deserialize parameters: missing field `path`"}],"isError":true}})");
  EXPECT_EQ(bj::serialize(s.answer(4)),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"it broke","data":{"why":"test"}}})");
  EXPECT_EQ(s.finish(), "served");
}

TEST(ProtocolServer, NewerProtocolResultsBeginWithResultType) {
  InProcessServer s;
  s.initialize("2026-07-28");
  s.send(call(1, "echo", bj::object{{"text", "hi"}}));
  s.send(call(2, "decode"));
  EXPECT_EQ(
      bj::serialize(s.answer(1)),
      R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete","content":[{"type":"text","text":"hi"}],"isError":false}})");
  EXPECT_EQ(s.answer(2).at("result").as_object().begin()->key(), "resultType");
}

TEST(ProtocolServer, TheFirstMetadataRequestRunsOnTheReadingThread) {
  InProcessServer s;
  bj::object first = call(1, "echo", bj::object{{"text", "first"}});
  first["params"].as_object()["_meta"] = testing_support::request_meta("2026-07-28");
  s.send(first);
  EXPECT_EQ(s.answer(1).at("result").at("content").at(0).at("text"), "first");
  EXPECT_EQ(s.tools->last_thread(), s.reading_thread());
  bj::object second = call(2, "echo");
  second["params"].as_object()["_meta"] = testing_support::request_meta("2026-07-28");
  s.send(second);
  s.answer(2);
  EXPECT_NE(s.tools->last_thread(), s.reading_thread());
}

TEST(ProtocolServer, ACancelledRequestRunsToItsEndUnanswered) {
  InProcessServer s;
  s.initialize();
  s.send(call(7, "slow"));
  s.send(call("seven", "slow"));
  s.tools->wait_started(2);
  s.send(notification("notifications/cancelled", bj::object{{"requestId", 7}, {"reason", "test"}}));
  // Ids of no request in progress change nothing.
  s.send(notification("notifications/cancelled", bj::object{{"requestId", 99}}));
  s.send(notification("notifications/cancelled", bj::object{{"requestId", "7"}}));
  s.send(request(8, "ping"));
  EXPECT_EQ(bj::serialize(s.answer(8)), R"({"jsonrpc":"2.0","id":8,"result":{}})");
  s.tools->gate.open();
  s.tools->wait_finished(2);
  EXPECT_EQ(s.answer("seven").at("result").at("content").at(0).at("text"), "slow done");
  EXPECT_EQ(s.finish(), "served");
  for (auto v = s.next(200ms); !v.is_null(); v = s.next(200ms)) s.seen.push_back(v);
  for (const auto& v : s.seen) EXPECT_NE(v.at("id"), 7) << bj::serialize(v);
}

TEST(ProtocolServer, AnswersInProgressAreWrittenAfterInputEnds) {
  InProcessServer s;
  s.initialize();
  s.send(call(1, "slow"));
  s.tools->wait_started(1);
  s.close_input();
  EXPECT_FALSE(s.serving_ended(100ms)) << "serving must wait for the request in progress";
  s.tools->gate.open();
  EXPECT_EQ(s.answer(1).at("result").at("content").at(0).at("text"), "slow done");
  EXPECT_EQ(s.finish(), "served");
}

TEST(ProtocolServer, TheEndOfInputWaitIsBounded) {
  // One call held, then both workers held (without telling the pool) and a third call waiting for
  // one of them: the end of input is seen at once all the same.
  for (const int calls : {1, 3}) {
    SCOPED_TRACE(std::to_string(calls) + " calls");
    InProcessServer s;
    s.initialize();
    for (int id = 1; id <= calls; ++id) {
      s.send(call(id, "slow"));
      s.tools->wait_started(std::min(id, 2));
    }
    const auto start = std::chrono::steady_clock::now();
    s.close_input();
    EXPECT_TRUE(s.serving_ended(mcp::kDrainLimit + 1s)) << "the end of input was not seen while the calls were held";
    EXPECT_GE(std::chrono::steady_clock::now() - start, mcp::kDrainLimit - 100ms);
    EXPECT_EQ(s.finish(), "served");  // returned although the calls are still blocked
    s.tools->gate.open();
    s.tools->wait_finished(calls);
    // An answer that finishes after serving ended is never written.
    EXPECT_TRUE(s.next(300ms).is_null());
  }
}

TEST(ProtocolServer, WithEveryWorkerHeldACancellationIsStillRead) {
  // Both workers hold a call at the gate without telling the pool, and a third call waits for
  // one of them: the thread that reads runs none of them, so it reads the cancellation at once.
  InProcessServer s;
  s.initialize();
  s.send(call(1, "slow"));
  s.send(call(2, "slow"));
  s.tools->wait_started(2);
  // Read on its own, with nothing after it, as a call that comes alone.
  s.send(call(3, "slow"));
  s.wait_read();
  s.send(notification("notifications/cancelled", bj::object{{"requestId", 1}}));
  s.send(request("p", "ping"));
  EXPECT_EQ(bj::serialize(s.answer("p")), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  EXPECT_EQ(s.tools->started(), 2) << "a call ran beside two held workers";
  s.tools->gate.open();
  for (const int id : {2, 3}) EXPECT_EQ(s.answer(id).at("result").at("content").at(0).at("text"), "slow done") << id;
  s.tools->wait_finished(3);
  EXPECT_EQ(s.finish(), "served");
  for (auto v = s.next(200ms); !v.is_null(); v = s.next(200ms)) s.seen.push_back(v);
  for (const auto& v : s.seen) EXPECT_NE(v.at("id"), 1) << bj::serialize(v);
}

TEST(ProtocolServer, RequestsNotStartedWhenThePeerStopsReadingNeverStart) {
  // Both workers hold a call at the gate (without telling the pool, so no stand-in runs for them)
  // and three more wait for a worker. The peer then stops reading: serving ends without reading
  // on, the calls under way run to their end, and the waiting ones never start.
  InProcessServer s;
  s.initialize();
  for (int i = 0; i < 5; ++i) s.send(call(i, "slow"));
  s.tools->wait_started(2);
  std::this_thread::sleep_for(100ms);  // the other three are read and queued meanwhile
  s.close_answers();
  EXPECT_TRUE(s.serving_ended(mcp::kDrainLimit + 2s)) << "the server kept serving a peer that cannot be answered";
  s.tools->gate.open();
  s.tools->wait_finished(2);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(s.tools->started(), 2);
}

TEST(ProtocolServer, InputHeldBackByRunningRequestsIsReadOnceTheyEnd) {
  // Far more pipelined calls than may run at once, all held at the gate: input stops being read,
  // and the ends of the running ones must wake the reading thread to read on.
  InProcessServer s;
  s.initialize();
  constexpr int kCalls = 150;
  for (int i = 0; i < kCalls; ++i) s.send(call(i, "slow"));
  s.send(request("p", "ping"));
  s.tools->wait_started(2);
  s.tools->gate.open();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(s.answer(i).at("result").at("content").at(0).at("text"), "slow done") << i;
  EXPECT_EQ(bj::serialize(s.answer("p")), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  EXPECT_EQ(s.finish(), "served");
}

TEST(ProtocolServer, ConcurrentAnswersAreWholeLines) {
  InProcessServer s;
  s.initialize();
  constexpr int kCalls = 40;
  for (int i = 0; i < kCalls; ++i)
    s.send(call(i, "echo", bj::object{{"text", std::string(100000 + i, static_cast<char>('a' + i % 26))}}));
  std::set<int> ids;
  for (int i = 0; i < kCalls; ++i) {
    const auto v = s.next();
    ASSERT_TRUE(v.is_object());
    const int id = static_cast<int>(v.at("id").as_int64());
    EXPECT_EQ(v.at("result").at("content").at(0).at("text"),
              bj::value(std::string(100000 + id, static_cast<char>('a' + id % 26))));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
}

TEST(ProtocolServer, ABlockingSocketForAnswersNeverHoldsServing) {
  // Far more answer bytes than the socket buffers: never read, serving still ends after the
  // end-of-input wait; read slowly, every answer arrives whole.
  constexpr int kCalls = 20;
  const auto text = [](int id) { return std::string(200000 + id, static_cast<char>('a' + id % 26)); };
  for (const bool read : {false, true}) {
    InProcessServer s(InProcessServer::Output::kSocket);
    s.initialize();
    for (int i = 0; i < kCalls; ++i) s.send(call(i, "echo", bj::object{{"text", text(i)}}));
    s.send(request("p", "ping"));
    if (!read) {
      EXPECT_EQ(s.finish(), "served");
      continue;
    }
    for (int i = 0; i < kCalls; ++i) {
      std::this_thread::sleep_for(10ms);
      EXPECT_EQ(s.answer(i).at("result").at("content").at(0).at("text"), bj::value(text(i))) << i;
    }
    EXPECT_EQ(bj::serialize(s.answer("p")), R"({"jsonrpc":"2.0","id":"p","result":{}})");
    EXPECT_EQ(s.finish(), "served");
  }
}

}  // namespace
