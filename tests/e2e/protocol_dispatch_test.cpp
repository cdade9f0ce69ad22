// The standard answers of every method, the checks before dispatch (-32022 and the metadata
// error), result shaping by protocol version, and the framework's part of tools/list and tools/call.
#include <gtest/gtest.h>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace bj = boost::json;

// Initializes with `version`, sends `requests` (ids 1, 2, …), closes input; the answers by id.
std::vector<bj::value> answers(const std::string& version, const std::vector<bj::object>& requests) {
  // Each call uses a fresh home and a separate server run. All input is written up front and read
  // to its end, so every request must produce exactly one line besides the initialize answer.
  TempHome home;
  std::string input = line_of(initialize_request("init", version));
  for (const auto& r : requests) input += line_of(r);
  const auto r = run_to_end({}, env_with_home(home.home()), input);
  EXPECT_EQ(r.exit.status, 0);
  EXPECT_EQ(r.err, "");
  auto lines = json_lines(r.out);
  EXPECT_EQ(lines.size(), requests.size() + 1) << r.out;
  return lines;
}

// Returns "" when no line carries `id`. It drops `jsonrpc` and `id` so the expected strings hold
// only `result` or `error`.
std::string answer_of(const std::vector<bj::value>& lines, int id) {
  const auto m = by_id(lines, id);
  if (!m.is_object()) return "";
  auto copy = m.as_object();
  copy.erase("jsonrpc");
  copy.erase("id");
  return bj::serialize(copy);
}

// `params` is taken by value, so the caller's object keeps no `_meta`.
bj::object with_meta(bj::object params, const bj::object& meta) {
  params["_meta"] = meta;
  return params;
}

// Every method is sent twice in sessions initialized at 2025-11-25: plain, and with a per-request
// `_meta` naming 2026-07-28. The second form adds `"resultType":"complete"` to results and refuses
// `ping` with -32601.
TEST(ProtocolDispatch, StandardAnswers) {
  // A well-formed completion request; only the missing-params case and the non-string cursor case
  // below are refused.
  const bj::object completion{{"ref", {{"type", "ref/prompt"}, {"name", "p"}}},
                              {"argument", {{"name", "a"}, {"value", "b"}}}};
  struct Case {
    std::string method;
    bj::value params;
    std::string older, newer;  // the answer to an older- and to a newer-protocol request
  } cases[] = {
      {"ping", nullptr, R"({"result":{}})", R"({"error":{"code":-32601,"message":"ping"}})"},
      {"prompts/list", nullptr, R"({"result":{"prompts":[]}})", R"({"result":{"resultType":"complete","prompts":[]}})"},
      {"prompts/list", bj::object{{"cursor", "x"}}, R"({"result":{"prompts":[]}})",
       R"({"result":{"resultType":"complete","prompts":[]}})"},
      {"resources/list", nullptr, R"({"result":{"resources":[]}})",
       R"({"result":{"resultType":"complete","resources":[]}})"},
      {"resources/templates/list", nullptr, R"({"result":{"resourceTemplates":[]}})",
       R"({"result":{"resultType":"complete","resourceTemplates":[]}})"},
      {"completion/complete", completion, R"({"result":{"completion":{"values":[]}}})",
       R"({"result":{"resultType":"complete","completion":{"values":[]}}})"},
      {"completion/complete", nullptr, R"({"error":{"code":-32601,"message":"completion/complete"}})",
       R"({"error":{"code":-32601,"message":"completion/complete"}})"},
      {"prompts/list", bj::object{{"cursor", 5}}, R"({"error":{"code":-32601,"message":"prompts/list"}})",
       R"({"error":{"code":-32601,"message":"prompts/list"}})"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // These are refused with -32601 and the method name as the message under both versions. Matching
  // is case-sensitive (`Tools/List`), and an unknown notifications method sent with an id is
  // answered like any request.
  for (std::string refused : {"prompts/get", "resources/read", "resources/subscribe", "resources/unsubscribe",
                              "logging/setLevel", "subscriptions/listen", "tasks/get", "tasks/update", "tasks/cancel",
                              "made/up", "Tools/List", "notifications/made-up"}) {
    const std::string error = R"({"error":{"code":-32601,"message":")" + refused + R"("}})";
    all.push_back({refused, bj::object{{"name", "x"}}, error, error});
  }

  std::vector<bj::object> older, newer;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Null params become an empty object for the newer form, so `_meta` has somewhere to go; the
    // older form sends the params as given.
    const bj::object params = all[i].params.is_object() ? all[i].params.as_object() : bj::object();
    // Ids are the case indexes, starting at 0, and `answer_of` looks them up by the same index.
    older.push_back(request(static_cast<int>(i), all[i].method, all[i].params));
    newer.push_back(request(static_cast<int>(i), all[i].method, with_meta(params, request_meta("2026-07-28"))));
  }
  const auto older_lines = answers("2025-11-25", older);
  const auto newer_lines = answers("2025-11-25", newer);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(answer_of(older_lines, static_cast<int>(i)), all[i].older) << all[i].method;
    EXPECT_EQ(answer_of(newer_lines, static_cast<int>(i)), all[i].newer) << all[i].method << " (newer)";
  }
}

// Version and metadata checks come before any method runs. An unknown version gives -32022 with
// the supported list. The newer version also needs `clientCapabilities` in `_meta`, while an older
// one does not. `server/discover` demands both fields and names in its -32602 message only those
// that are absent or of the wrong type.
TEST(ProtocolDispatch, ChecksBeforeDispatch) {
  const std::string prefix = "request _meta is missing or has malformed required fields: ";
  const std::string unsupported =
      R"({"error":{"code":-32022,"message":"Unsupported protocol version","data":{"requested":"2024-01-01",)"
      R"("supported":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]}}})";
  struct Case {
    std::string name;
    bj::object request;
    std::string answer;
  } cases[] = {
      {"unknown version",
       request(1, "tools/list", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2024-01-01"}}}}), unsupported},
      // The version check comes before the params check of tools/call.
      {"unknown version on a bad call",
       request(2, "tools/call",
               {{"arguments", 3}, {"_meta", {{"io.modelcontextprotocol/protocolVersion", "2024-01-01"}}}}),
       unsupported},
      {"newer version without capabilities",
       request(3, "tools/list", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}}),
       R"({"error":{"code":-32602,"message":")" + prefix + R"(io.modelcontextprotocol/clientCapabilities"}})"},
      {"older version without capabilities",
       request(4, "ping", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2025-06-18"}}}}),
       R"({"result":{}})"},
      {"discover without metadata", request(5, "server/discover"),
       R"({"error":{"code":-32602,"message":")" + prefix +
           R"(io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"}})"},
      {"discover with a version that is not a string",
       request(6, "server/discover",
               {{"_meta",
                 {{"io.modelcontextprotocol/protocolVersion", 20260728},
                  {"io.modelcontextprotocol/clientCapabilities", bj::object()}}}}),
       R"({"error":{"code":-32602,"message":")" + prefix + R"(io.modelcontextprotocol/protocolVersion"}})"},
      // initialize is never checked: its "_meta" may name any version.
      {"initialize with an unknown version in _meta",
       [] {
         auto r = initialize_request(7, "2025-06-18");
         r["params"].as_object()["_meta"] = bj::object{{"io.modelcontextprotocol/protocolVersion", "1999-01-01"}};
         return r;
       }(),
       ""},
  };
  std::vector<bj::object> requests;
  for (const auto& c : cases) requests.push_back(c.request);
  const auto lines = answers("2025-11-25", requests);
  // Case `i` was sent with id `i + 1`. The last case is left out because its answer is a whole
  // initialize result, checked on its own below.
  for (std::size_t i = 0; i + 1 < std::size(cases); ++i) {
    EXPECT_EQ(answer_of(lines, static_cast<int>(i + 1)), cases[i].answer) << cases[i].name;
  }
  // A second initialize is answered from its params' version even though its `_meta` names an
  // unknown one.
  EXPECT_EQ(by_id(lines, 7).at("result").at("protocolVersion"), "2025-06-18");
}

TEST(ProtocolDispatch, ToolsListShapeFollowsTheProtocolVersion) {
  // Initialized with a newer version, requests without metadata are newer-protocol requests too.
  for (const std::string version : {"2025-06-18", "2026-07-28"}) {
    // Sessions initialized at 2026-07-28 give the newer shape to requests that carry no `_meta` at
    // all.
    const auto lines = answers(version, {request(1, "tools/list"), request(2, "tools/list", {{"cursor", "abc"}}),
                                         request(3, "tools/list", {{"cursor", 7}})});
    const auto answer = by_id(lines, 1);
    const auto& first = answer.at("result").as_object();
    std::vector<std::string> keys;
    // Keys are collected in the object's order, so the comparison below checks the order of
    // members too.
    for (const auto& m : first) keys.emplace_back(m.key());
    if (version == "2026-07-28") {
      EXPECT_EQ(keys, (std::vector<std::string>{"resultType", "ttlMs", "cacheScope", "tools"}));
      EXPECT_EQ(first.at("resultType"), "complete");
      EXPECT_EQ(first.at("ttlMs"), 0);
      EXPECT_EQ(first.at("cacheScope"), "public");
    } else {
      EXPECT_EQ(keys, std::vector<std::string>{"tools"});
    }
    // A cursor is ignored: the one page is the whole listing, without "nextCursor".
    EXPECT_EQ(by_id(lines, 2).at("result"), first);
    // A non-string cursor is refused as a whole-method error rather than ignored.
    EXPECT_EQ(answer_of(lines, 3), R"({"error":{"code":-32601,"message":"tools/list"}})");
  }
}

TEST(ProtocolDispatch, ToolsCallParamsAndUnknownTools) {
  // Malformed params give -32601 with the method name: missing params, a missing or non-string
  // `name`, or `arguments` that is neither an object nor null. A string name that matches no tool
  // exactly (case, trailing space, empty) gives -32602 "tool not found". Null `arguments` counts
  // as absent.
  const std::string bad_call = R"({"error":{"code":-32601,"message":"tools/call"}})";
  const std::string not_found = R"({"error":{"code":-32602,"message":"tool not found"}})";
  struct Case {
    bj::value params;
    std::string answer;
  } cases[] = {
      {nullptr, bad_call},
      {bj::object{{"arguments", bj::object()}}, bad_call},
      {bj::object{{"name", 5}}, bad_call},
      {bj::object{{"name", "made_up"}, {"arguments", 3}}, bad_call},
      {bj::object{{"name", "made_up"}, {"arguments", "x"}}, bad_call},
      {bj::object{{"name", "made_up"}, {"arguments", bj::array()}}, bad_call},
      {bj::object{{"name", "made_up"}}, not_found},
      {bj::object{{"name", "made_up"}, {"arguments", nullptr}}, not_found},
      {bj::object{{"name", "Read_Document"}, {"arguments", bj::object()}}, not_found},
      {bj::object{{"name", "read_document "}, {"arguments", bj::object()}}, not_found},
      {bj::object{{"name", ""}}, not_found},
  };
  std::vector<bj::object> requests;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    requests.push_back(request(static_cast<int>(i), "tools/call", cases[i].params));
  const auto lines = answers("2025-11-25", requests);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answer_of(lines, static_cast<int>(i)), cases[i].answer) << bj::serialize(cases[i].params);
  }
}

// Each id must come back in its received form: a numeric-looking string stays a string, 2^64−1
// keeps all its digits, a negative stays negative, and an empty string is still a valid id.
TEST(ProtocolDispatch, IdsAreEchoedAsReceived) {
  TempHome home;
  const auto r = run_to_end({}, env_with_home(home.home()),
                            line_of(initialize_request(1, "2025-11-25")) +
                                R"({"jsonrpc":"2.0","id":"7","method":"ping"})"
                                "\n"
                                R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})"
                                "\n"
                                R"({"jsonrpc":"2.0","id":-3,"method":"ping"})"
                                "\n"
                                R"({"jsonrpc":"2.0","id":"","method":"tools/list"})"
                                "\n");
  const auto lines = json_lines(r.out);
  // One initialize answer plus the four requests, each answered once.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  // The raw output is searched rather than the parsed lines, so the exact spelling of each id is
  // checked.
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":"7","result":{}})"), std::string::npos);
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})"), std::string::npos);
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":-3,"result":{}})"), std::string::npos);
  // The session was initialized at 2025-11-25 and this request has no `_meta`, so the listing has
  // the older shape, starting with `tools`.
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":"","result":{"tools":)"), std::string::npos);
}

}  // namespace
