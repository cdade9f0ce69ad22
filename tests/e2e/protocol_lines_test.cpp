// Reading lines: framing (line feeds, carriage returns, byte-order marks, empty lines), unreadable
// lines answered with "Invalid request", foreign notifications dropped, and bad input of every
// size or shape leaving the server serving.
#include <gtest/gtest.h>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace bj = boost::json;

// The answer to any unreadable line has no id member, so it can't be matched by id and is compared
// verbatim.
constexpr const char* kInvalid = R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}})";

// Lines with no id that could be taken for someone else's notification are dropped without an
// answer. A line naming a request method such as tools/list but lacking an id or jsonrpc is
// answered as invalid.
TEST(ProtocolLines, EachLineGetsItsAnswerOrNone) {
  struct Case {
    std::string name, line;
    bool invalid;  // answered with "Invalid request"; otherwise nothing is answered
  } cases[] = {
      {"a lone brace", "{", true},
      {"an array", "[]", true},
      {"a number", "42", true},
      {"a string", "\"ping\"", true},
      {"blanks only", "   ", true},
      {"two values", R"({"jsonrpc":"2.0","id":1,"method":"ping"} {})", true},
      {"no jsonrpc member", R"({"id":1,"method":"ping"})", true},
      {"another jsonrpc version", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", true},
      {"a fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", true},
      {"a null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", true},
      {"params that are an array", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1]})", true},
      {"a method that is not a string", R"({"jsonrpc":"2.0","id":1,"method":5})", true},
      {"a request method without id", R"({"jsonrpc":"2.0","method":"tools/list"})", true},
      {"a cancellation without requestId", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})", true},
      {"progress without a token", R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})",
       true},
      {"neither method nor result", R"({"jsonrpc":"2.0","id":1})", true},
      {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":\"\xFF\",\"method\":\"ping\"}", true},
      {"a number beyond a double", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"n":1e400}})", true},
      {"too deep",
       R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + std::string(100, '[') + std::string(100, ']') +
           "}}",
       true},
      {"a request method without jsonrpc or id", R"({"method":"tools/list"})", true},
      // Foreign notifications: unreadable, but taken for someone else's and dropped.
      {"a made-up method without id", R"({"method":"made/up"})", false},
      {"a made-up notification with an id", R"({"id":1,"method":"notifications/made-up"})", false},
      {"a made-up notification with an id and bad params",
       R"({"jsonrpc":"2.0","id":1,"method":"notifications/made-up","params":5})", false},
      // Valid messages that get no answer.
      {"a made-up notification", R"({"jsonrpc":"2.0","method":"made/up","params":{"x":1}})", false},
      {"initialized again", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false},
      {"progress", R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"t","progress":1}})",
       false},
      {"roots changed", R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})", false},
      {"a response", R"({"jsonrpc":"2.0","id":5,"result":{}})", false},
      {"an error", R"({"jsonrpc":"2.0","id":null,"error":{"code":-1,"message":"x"}})", false},
      // Framing.
      {"a carriage return alone", "\r", false},
      {"an empty line", "", false},
      {"a byte-order mark alone", "\xEF\xBB\xBF", false},
  };
  // The initialize uses a string id, so its answer is the first output line and the case answers
  // start after it.
  std::string input = line_of(initialize_request("init", "2025-11-25"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case line is followed by a ping whose id is the case index. The empty-line case becomes
    // a bare line feed, and the carriage-return case becomes "\r\n".
    input += cases[i].line + "\n" + line_of(request(static_cast<int>(i), "ping"));
  }
  TempHome home;
  const auto r = run_to_end({}, env_with_home(home.home()), input);
  EXPECT_EQ(r.exit.status, 0);
  EXPECT_EQ(r.err, "");
  // Answers given while reading keep the order of the lines, so each case's answer, if any,
  // stands right before the ping that follows it.
  const auto lines = json_lines(r.out);
  // Output is walked in the order the lines were sent. For example, if case 0 is "{", the second
  // output line is kInvalid and the third is ping 0's answer.
  std::size_t at = 1;
  for (std::size_t i = 0; i < std::size(cases) && at < lines.size(); ++i) {
    if (cases[i].invalid) {
      EXPECT_EQ(bj::serialize(lines[at]), kInvalid) << cases[i].name;
      ++at;
    }
    // Stops the test when output runs short, rather than reading past the end.
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(bj::serialize(lines[at]), R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{}})")
        << cases[i].name;
    ++at;
  }
  // Every output line must be accounted for, so a case that should get no answer but did get one
  // fails here.
  EXPECT_EQ(at, lines.size());
}

// The input puts a byte-order mark before the first line and again mid-stream, uses CRLF endings,
// includes empty lines, and ends its last line without a line feed.
TEST(ProtocolLines, FramingVariantsAreRead) {
  TempHome home;
  const auto r = run_to_end({}, env_with_home(home.home()),
                            "\xEF\xBB\xBF" + line_of(initialize_request("init", "2025-11-25")) +
                                R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                "\r\n\n\n"
                                "\xEF\xBB\xBF"
                                R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                                "\r\n"
                                // The last line needs no line feed.
                                R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  const auto lines = json_lines(r.out);
  // Four answers are expected: the initialize and three pings.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(bj::serialize(by_id(lines, id).at("result")), "{}");
  EXPECT_EQ(r.exit.status, 0);
}

TEST(ProtocolLines, LargeLinesAreServed) {
  // A 16 MiB line, valid or not, is answered and the next request too.
  TempHome home;
  // An interactive process, so that each answer can be read as soon as it is produced.
  McpProcess p({}, env_with_home(home.home()));
  p.initialize();
  const std::string big(16 * 1024 * 1024, 'x');
  // The unknown tool's 16 MiB argument must still be read in full before the request can be
  // answered.
  p.send(request(1, "tools/call", {{"name", "made_up"}, {"arguments", {{"text", big}}}}));
  // The "x" string is never closed, so this line is unreadable; its answer has no id and is read
  // with read_json.
  p.send_line("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\",\"params\":{\"x\":\"" + big + "}");
  p.send(request(3, "ping"));
  EXPECT_EQ(p.read_response(1).at("error").at("message"), "tool not found");
  EXPECT_EQ(bj::serialize(p.read_json()), kInvalid);
  EXPECT_EQ(bj::serialize(p.read_response(3).at("result")), "{}");
  // Closing stdin lets the process finish; an exit status of 0 means the large lines caused no
  // failure.
  p.close_stdin();
  const auto e = p.wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
}

}  // namespace
