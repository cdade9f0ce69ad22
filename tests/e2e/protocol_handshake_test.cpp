// The initialize handshake over the real binary: version negotiation, pings before initialize,
// connections that begin with a metadata request, and the handshake failures that end the process.
#include <gtest/gtest.h>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace bj = boost::json;

// The instruction text the server sends in both the initialize result and the server/discover
// result; both tests compare it character for character, so it must match the server's text
// exactly.
constexpr const char* kInstructions =
    "Access only Verdanote Projects and Scratchpads allowed in Agent Access settings. "
    "Secret-file contents are never returned.";

// Each call gets a new temporary home, so no case sees another's files or settings. The whole
// input goes to a fresh process, and the call returns the process's stdout, stderr and exit
// status.
RunResult exchange(const std::string& input) {
  TempHome home;
  return run_to_end({}, env_with_home(home.home()), input);
}

// Known versions are echoed back. Anything else falls back to 2025-11-25 rather than to the newest
// known 2026-07-28: an unknown earlier date, a known date with a trailing blank, "latest" and the
// empty string. For example, "2024-10-07" is answered with "2025-11-25".
TEST(ProtocolHandshake, InitializeNegotiatesTheVersion) {
  struct Case {
    std::string requested, answered;
  } cases[] = {
      {"2024-11-05", "2024-11-05"},  {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"},  {"2026-07-28", "2026-07-28"}, {"2024-10-07", "2025-11-25"},
      {"2025-11-25 ", "2025-11-25"}, {"latest", "2025-11-25"},     {"", "2025-11-25"},
  };
  // Input ends right after initialize with no "notifications/initialized", and the process still
  // exits 0 with empty stderr, so ending input there is a normal end.
  for (const auto& c : cases) {
    const auto r = exchange(line_of(initialize_request(1, c.requested)));
    const auto lines = json_lines(r.out);
    // Any other number of output lines means an extra or missing answer; the assertion stops the
    // whole test at the first case that fails.
    ASSERT_EQ(lines.size(), 1u) << c.requested;
    // The whole answer, members in order: the server information with the negotiated version.
    EXPECT_EQ(
        bj::serialize(lines[0]),
        R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + c.answered +
            R"(","capabilities":{"tools":{}},"serverInfo":{"name":"verdanote","version":"0.11.1"},"instructions":")" +
            kInstructions + R"("}})")
        << c.requested;
    EXPECT_EQ(r.exit.status, 0) << c.requested;
    EXPECT_EQ(r.err, "") << c.requested;
  }
}

// Five answers are expected for six lines, because the notification gets none.
TEST(ProtocolHandshake, PingsBeforeInitializeAndRequestsBeforeInitialized) {
  // Two pings first; a tools/list before "notifications/initialized"; the notification after it
  // has no effect and no answer.
  const auto r = exchange(line_of(request("a", "ping")) + line_of(request("b", "ping")) +
                          line_of(initialize_request(1, "2025-06-18")) + line_of(request(2, "tools/list")) +
                          line_of(notification("notifications/initialized")) + line_of(request(3, "ping")));
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  // A string id is echoed back as a string.
  EXPECT_EQ(bj::serialize(lines[0]), R"({"jsonrpc":"2.0","id":"a","result":{}})");
  EXPECT_EQ(bj::serialize(lines[1]), R"({"jsonrpc":"2.0","id":"b","result":{}})");
  // tools/list is answered before the initialized notification arrives, so serving does not wait
  // for it.
  EXPECT_TRUE(by_id(lines, 2).at("result").as_object().contains("tools"));
  EXPECT_EQ(bj::serialize(by_id(lines, 3)), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  EXPECT_EQ(r.exit.status, 0);
  EXPECT_EQ(r.err, "");
}

// Every case exits with status 1 and writes exactly one stderr line. "closed" means input ended
// before any initialize. "unexpected" means the first message was neither a ping nor something
// that could open a connection. Only the stderr prefix is compared.
TEST(ProtocolHandshake, FailuresEndTheProcess) {
  const std::string closed = "Verdanote MCP: connection closed: initialize request\n";
  const std::string unexpected = "Verdanote MCP: expect initialized request, but received: ";
  // Builds the complete stdout line, newline included, that answers id 1 with code -32602. The
  // missing or malformed keys are listed after the colon.
  const auto metadata_error = [](const std::string& keys) {
    return R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"request _meta is missing or has malformed required fields: )" +
           keys + "\"}}\n";
  };
  // When both keys fail, protocolVersion is listed before clientCapabilities.
  const std::string both_keys = "io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities";
  struct Case {
    std::string name, input, out, stderr_prefix;
  } cases[] = {
      {"empty input", "", "", closed},
      {"only a ping", line_of(request(1, "ping")), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n", closed},
      {"initialized first", line_of(notification("notifications/initialized")), "", unexpected},
      {"a response first", line_of(bj::object{{"jsonrpc", "2.0"}, {"id", 1}, {"result", bj::object()}}), "",
       unexpected},
      {"a request without metadata", line_of(request(1, "tools/list")), metadata_error(both_keys), unexpected},
      {"a version without capabilities",
       line_of(request(1, "tools/list", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}})),
       metadata_error("io.modelcontextprotocol/clientCapabilities"), unexpected},
      {"capabilities that are not an object",
       line_of(request(1, "server/discover",
                       {{"_meta",
                         {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                          {"io.modelcontextprotocol/clientCapabilities", 5}}}})),
       metadata_error("io.modelcontextprotocol/clientCapabilities"), unexpected},
      {"an initialize without client information",
       line_of(request(1, "initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", bj::object()}})),
       metadata_error(both_keys), unexpected},
  };
  // Even in the "only a ping" case the ping is answered first, and ending input afterwards still
  // counts as the connection closing before initialize.
  for (const auto& c : cases) {
    const auto r = exchange(c.input);
    EXPECT_EQ(r.exit.status, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    // The stderr text after the "received: " prefix varies with the input, so only the prefix is
    // fixed.
    EXPECT_EQ(r.err.substr(0, c.stderr_prefix.size()), c.stderr_prefix) << c.name << ": " << r.err;
    // This checks for one newline, at the very end. An empty stderr would also pass here, because
    // size() - 1 wraps to npos and find returns npos; the prefix check above rejects that case.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": one line";
  }
}

// An unparseable line before initialize is answered with an id-less "Invalid request" and does not
// count as the first message, so the initialize after it still succeeds.
TEST(ProtocolHandshake, UnreadableLinesDoNotEndTheHandshake) {
  const auto r = exchange("{\n" + line_of(initialize_request(1, "2025-11-25")));
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(bj::serialize(lines[0]), R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}})");
  EXPECT_EQ(lines[1].at("id"), 1);
  EXPECT_EQ(r.exit.status, 0);
}

// Four requests get four answers. A metadata-carrying ping gets -32601 because ping is not served
// on this kind of connection. The initialize at the end is still answered with the version it
// names.
TEST(ProtocolHandshake, MetadataConnection) {
  // A connection may begin with a request that carries its own metadata; every later request on
  // it must carry metadata too, and initialize is still answered.
  const auto r = exchange(line_of(request(1, "tools/list", {{"_meta", request_meta("2026-07-28")}})) +
                          line_of(request(2, "tools/list")) +
                          line_of(request(3, "ping", {{"_meta", request_meta("2026-07-28")}})) +
                          line_of(initialize_request(4, "2025-06-18")));
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  const auto answer = by_id(lines, 1);
  const auto& listing = answer.at("result").as_object();
  // The listing follows the newer shape, with "resultType" as its first member. begin() works as a
  // check here because boost::json objects keep insertion order.
  ASSERT_GE(listing.size(), 4u);
  EXPECT_EQ(listing.begin()->key(), "resultType");
  // The second request has no _meta and fails as "unexpected" did in the handshake cases, but here
  // the process keeps serving.
  EXPECT_EQ(by_id(lines, 2).at("error").at("message"),
            "request _meta is missing or has malformed required fields: "
            "io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities");
  EXPECT_EQ(bj::serialize(by_id(lines, 3)), R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"ping"}})");
  EXPECT_EQ(by_id(lines, 4).at("result").at("protocolVersion"), "2025-06-18");
  EXPECT_EQ(r.exit.status, 0);
  EXPECT_EQ(r.err, "");
}

// A discover request alone opens the connection and gets the only answer. It lists the five known
// versions from oldest to newest and places the server information under _meta rather than in a
// serverInfo member.
TEST(ProtocolHandshake, DiscoverOpensAMetadataConnection) {
  const auto r = exchange(line_of(request(1, "server/discover", {{"_meta", request_meta("2025-06-18")}})));
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(bj::serialize(lines[0]),
            std::string(R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete",)"
                        R"("supportedVersions":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"],)"
                        R"("capabilities":{"tools":{}},"instructions":")") +
                kInstructions +
                R"(","ttlMs":0,"cacheScope":"private","_meta":{"io.modelcontextprotocol/serverInfo":)"
                R"({"name":"verdanote","version":"0.11.1"}}}})");
  EXPECT_EQ(r.exit.status, 0);
}

// After an initialize naming 2025-06-18, prompts/list has no "resultType". After a second
// initialize naming 2026-07-28, it does.
TEST(ProtocolHandshake, ALaterInitializeReplacesThePeerVersion) {
  const auto r = exchange(line_of(initialize_request(1, "2025-06-18")) + line_of(request(2, "prompts/list")) +
                          line_of(initialize_request(3, "2026-07-28")) + line_of(request(4, "prompts/list")) +
                          line_of(request(5, "ping")));
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(bj::serialize(by_id(lines, 2).at("result")), R"({"prompts":[]})");
  EXPECT_EQ(by_id(lines, 3).at("result").at("protocolVersion"), "2026-07-28");
  EXPECT_EQ(bj::serialize(by_id(lines, 4).at("result")), R"({"resultType":"complete","prompts":[]})");
  // The lifecycle of a request without metadata stays the older one: ping is still answered.
  EXPECT_EQ(bj::serialize(by_id(lines, 5).at("result")), "{}");
}

// Table rows: the version the first initialize sends, an optional second initialize, the expected
// answer to that second initialize, and the expected prompts/list result afterwards.
TEST(ProtocolHandshake, APeerRecordKeepsTheHandshakeAnswerButALaterInitializeAsSent) {
  // The handshake's version is the one answered; a later initialize's is the one it names, so a
  // version newer than any known one makes later results carry the newer protocol's members.
  const struct {
    std::string first, later;
    std::string later_answer, listing_after;
  } cases[] = {
      {"2027-01-01", "", "", R"({"prompts":[]})"},
      {"2025-11-25", "2027-01-01", "2025-11-25", R"({"resultType":"complete","prompts":[]})"},
      {"2026-07-28", "2025-06-18", "2025-06-18", R"({"prompts":[]})"},
      {"2026-07-28", "draft", "2025-11-25", R"({"resultType":"complete","prompts":[]})"},
      {"2026-07-28", "1999-01-01", "2025-11-25", R"({"prompts":[]})"},
  };
  // Example rows. With only "2027-01-01" sent, the handshake answers 2025-11-25 and the listing
  // lacks "resultType". When a later initialize names "2027-01-01", it is also answered
  // 2025-11-25, but the listing now has "resultType". "draft" counts as newer and "1999-01-01" as
  // older.
  for (const auto& c : cases) {
    std::string input = line_of(initialize_request(1, c.first));
    // An empty "later" skips the second initialize, which is why two answers are expected instead
    // of three.
    if (!c.later.empty()) input += line_of(initialize_request(2, c.later));
    input += line_of(request(3, "prompts/list"));
    const auto r = exchange(input);
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), c.later.empty() ? 2u : 3u) << r.out;
    if (!c.later.empty()) {
      EXPECT_EQ(by_id(lines, 2).at("result").at("protocolVersion"), c.later_answer.c_str()) << c.later;
    }
    EXPECT_EQ(bj::serialize(by_id(lines, 3).at("result")), c.listing_after) << c.first << " then " << c.later;
  }
}

// Known members must have the protocol's shape: roots, sampling, elicitation, experimental, tasks
// and extensions hold objects, and flags such as listChanged are booleans. A bare array is
// rejected outright.
TEST(ProtocolHandshake, ClientCapabilitiesMustHaveTheProtocolsShape) {
  const struct {
    const char* capabilities;
    bool fits;
  } cases[] = {
      {R"({"roots":5})", false},
      {R"({"roots":{"listChanged":"yes"}})", false},
      {R"({"roots":null})", false},
      {R"({"sampling":"on"})", false},
      {R"({"sampling":{"tools":true}})", false},
      {R"({"elicitation":{"form":[]}})", false},
      {R"({"experimental":{"x":1}})", false},
      {R"({"experimental":[]})", false},
      {R"({"tasks":{"requests":{"sampling":{"createMessage":1}}}})", false},
      {R"({"extensions":{"io.example/x":"on"}})", false},
      {"[]", false},
      {"{}", true},
      {R"({"roots":{}})", true},
      {R"({"roots":{"listChanged":true}})", true},
      {R"({"sampling":{"context":{},"tools":{}}})", true},
      {R"({"elicitation":{"form":{},"url":{}}})", true},
      {R"({"experimental":{"x":{"y":1}}})", true},
      {R"({"tasks":{"list":{},"cancel":{},"requests":{"sampling":{"createMessage":{}},"elicitation":{"create":{}}}}})",
       true},
      {R"({"extensions":{"io.example/x":{}}})", true},
      // Members the protocol does not define may hold anything, at any depth.
      {R"({"future":5,"roots":{"listChanged":false,"other":"x"},"sampling":{"later":1}})", true},
  };
  const std::string caps_key = "io.modelcontextprotocol/clientCapabilities";
  const std::string metadata_error = "request _meta is missing or has malformed required fields: ";

  // While serving: in a request's metadata, and in a later initialize.
  std::string input = line_of(initialize_request(0, "2025-11-25"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Starts from valid request metadata and replaces only the capabilities, so only the
    // capabilities key can be reported.
    bj::object meta = request_meta("2026-07-28");
    meta[caps_key] = bj::parse(cases[i].capabilities);
    input += line_of(request(static_cast<int>(2 * i + 1), "tools/list", {{"_meta", meta}}));
    bj::object later = initialize_request(static_cast<int>(2 * i + 2), "2025-11-25");
    later["params"].as_object()["capabilities"] = bj::parse(cases[i].capabilities);
    input += line_of(later);
  }
  const auto r = exchange(input);
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 2 * std::size(cases) + 1) << r.out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto listing = by_id(lines, static_cast<int>(2 * i + 1));
    const auto later = by_id(lines, static_cast<int>(2 * i + 2));
    if (c.fits) {
      // Accepted capabilities leave the request served normally, listing all eight tools.
      EXPECT_EQ(listing.at("result").at("tools").as_array().size(), 8u) << c.capabilities;
      EXPECT_EQ(later.at("result").at("protocolVersion"), "2025-11-25") << c.capabilities;
    } else {
      // In request metadata, unfitting capabilities give -32602 naming only the capabilities key,
      // since the version is valid.
      EXPECT_EQ(bj::serialize(listing.at("error")), R"({"code":-32602,"message":")" + metadata_error + caps_key + "\"}")
          << c.capabilities;
      // A later initialize whose capabilities don't fit gets -32601 with the message "initialize"
      // instead of an answer.
      EXPECT_EQ(bj::serialize(later.at("error")), R"({"code":-32601,"message":"initialize"})") << c.capabilities;
    }
  }

  // As the handshake: an initialize that does not fit fails it like any request without metadata.
  for (const auto& c : cases) {
    // Each case runs alone, so this initialize is the first message. An unfitting one gets the
    // error listing both keys and ends the process with the "expect initialized request" line.
    bj::object first = initialize_request(1, "2025-11-25");
    first["params"].as_object()["capabilities"] = bj::parse(c.capabilities);
    const auto h = exchange(line_of(first));
    EXPECT_EQ(h.exit.status, c.fits ? 0 : 1) << c.capabilities;
    const auto answer = json_lines(h.out);
    // Exactly one answer is expected, whether the handshake succeeds or fails.
    ASSERT_EQ(answer.size(), 1u) << c.capabilities;
    if (c.fits) {
      EXPECT_EQ(answer[0].at("result").at("protocolVersion"), "2025-11-25") << c.capabilities;
    } else {
      EXPECT_EQ(answer[0].at("error").at("message"),
                (metadata_error + "io.modelcontextprotocol/protocolVersion, " + caps_key).c_str())
          << c.capabilities;
      EXPECT_TRUE(h.err.starts_with("Verdanote MCP: expect initialized request, but received: ")) << h.err;
    }
  }
}

}  // namespace
