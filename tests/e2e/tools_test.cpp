// The tool surface through the real binary: the listing as it goes on the wire, lookup by exact
// name, decoding failures as tool error results, and the tools that ignore their arguments.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace json = boost::json;

// The eight tools sorted by name, byte for byte as the peer receives them.
const std::string kToolsArray =
    R"([{"name":"create_scratchpad","description":"Create a persistent titled Markdown Scratchpad and open it )"
    R"(in Verdanote's compact review window. Omit title to use Untitled","inputSchema":{"$schema":)"
    R"("https://json-schema.org/draft/2020-12/schema","properties":{"content":{"default":null,"description":)"
    R"("Optional Markdown body placed below the Scratchpad title","type":["string","null"]},"title":{"default":)"
    R"(null,"description":"Optional Scratchpad title. Its exact trimmed value becomes the Markdown heading and )"
    R"(a sanitized form becomes the filename. Date and time are used when omitted","type":["string","null"]}},)"
    R"("type":"object"}},)"
    R"({"name":"list_project_files","description":"List every file in one allowed Verdanote Project, including )"
    R"(hidden and secret filenames. File contents are never returned","inputSchema":{"$schema":)"
    R"("https://json-schema.org/draft/2020-12/schema","properties":{"cursor":{"default":null,"description":)"
    R"("Optional relative-path cursor returned by the previous page","type":["string","null"]},"limit":{)"
    R"("default":null,"description":"Maximum files to return; defaults to 500 and is capped at 1000","format":)"
    R"("uint","minimum":0,"type":["integer","null"]},"projectPath":{"description":"Absolute path of one )"
    R"(Project allowed in Agent Access","type":"string"}},"required":["projectPath"],"type":"object"}},)"
    R"({"name":"list_projects","description":"List the Verdanote Projects allowed in Agent Access settings",)"
    R"("inputSchema":{"properties":{},"type":"object"}},)"
    R"({"name":"list_scratchpads","description":"List Scratchpads when Agent Access settings allow Scratchpad )"
    R"(access","inputSchema":{"properties":{},"type":"object"}},)"
    R"({"name":"open_in_verdanote","description":"Open any existing absolute file path in Verdanote without )"
    R"(returning its contents","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema",)"
    R"("properties":{"path":{"description":"Absolute path inside a Verdanote Project or Scratchpad allowed in )"
    R"(Agent Access","type":"string"}},"required":["path"],"type":"object"}},)"
    R"({"name":"read_document","description":"Read an ordinary text document from a Project or Scratchpad )"
    R"(allowed in Agent Access settings. Secret-file contents are always blocked","inputSchema":{"$schema":)"
    R"("https://json-schema.org/draft/2020-12/schema","properties":{"path":{"description":"Absolute path )"
    R"(inside a Verdanote Project or Scratchpad allowed in Agent Access","type":"string"}},"required":)"
    R"(["path"],"type":"object"}},)"
    R"({"name":"resolve_local_path","description":"Resolve an allowed local path for handoff to a separately )"
    R"(authorized local tool. Secret contents are not included","inputSchema":{"$schema":)"
    R"("https://json-schema.org/draft/2020-12/schema","properties":{"path":{"description":"Absolute path )"
    R"(inside a Verdanote Project or Scratchpad allowed in Agent Access","type":"string"}},"required":)"
    R"(["path"],"type":"object"}},)"
    R"({"name":"write_document","description":"Create a supported non-secret Project document or )"
    R"(revision-check an existing Project or Scratchpad document inside a Read & write scope. Use )"
    R"(create_scratchpad for new Scratchpads","inputSchema":{"$schema":)"
    R"("https://json-schema.org/draft/2020-12/schema","properties":{"content":{"description":"Complete UTF-8 )"
    R"(content to write","type":"string"},"create":{"default":false,"description":"Set true only to create a )"
    R"(missing document without overwriting","type":"boolean"},"expectedRevision":{"default":null,)"
    R"("description":"Revision returned by read_document; required for updates and omitted for creates",)"
    R"("type":["string","null"]},"path":{"description":"Absolute destination path inside a Read & write )"
    R"(Project or Scratchpad scope","type":"string"}},"required":["path","content"],"type":"object"}}])";

// A served connection over a temporary home without settings (MCP on, no Projects).
struct Served {
  // Members are built in declaration order before this body runs: first home, then server, whose
  // environment points at that home. Only after both exist does the handshake run with the
  // requested protocol version.
  explicit Served(const std::string& version = "2025-11-25") { server.initialize(version); }
  TempHome home;
  // This must stay declared after home. Otherwise env_with_home would read a TempHome that has not
  // been constructed yet.
  McpProcess server{{}, env_with_home(home.home())};

  // Sends `line` and returns the next line the server writes.
  std::string exchange(const std::string& line) {
    server.send_line(line);
    // A missing line becomes the text "<no line>". A silent server then shows up as a plain string
    // mismatch in the caller's EXPECT_EQ instead of an exception.
    return server.read_line().value_or("<no line>");
  }
};

TEST(ToolsE2E, ListingOnTheWireInBothProtocolShapes) {
  // The older protocol shape wraps the array in nothing but a "tools" member. The whole line is
  // compared byte for byte, so key order and spacing count.
  Served older("2025-06-18");
  EXPECT_EQ(older.exchange(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":)" + kToolsArray + "}}");
  // A cursor changes nothing: the listing is one page.
  EXPECT_EQ(older.exchange(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})"),
            R"({"jsonrpc":"2.0","id":2,"result":{"tools":)" + kToolsArray + "}}");

  Served newer("2026-07-28");
  // The string id "l" must come back unchanged. The newer shape puts resultType, ttlMs and
  // cacheScope ahead of the same tools array.
  EXPECT_EQ(newer.exchange(R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})"),
            R"({"jsonrpc":"2.0","id":"l","result":{"resultType":"complete","ttlMs":0,"cacheScope":"public",)"
            R"("tools":)" +
                kToolsArray + "}}");
}

TEST(ToolsE2E, OnlyExactNamesAreFound) {
  Served s;
  // Each name differs from a real tool only by case, by trailing whitespace, or by being empty or
  // a bare word. None of them may match.
  for (const std::string name : {"Read_document", "READ_DOCUMENT", "read_document ", "list_projects\t", "", "tools"}) {
    // The call carries a path so that every name is tried with a plausible argument object.
    const auto response = s.server.call_tool(name, json::object{{"path", "/a"}});
    const auto* error = response.as_object().if_contains("error");
    // if_contains gives null when the answer has no "error" member, for example when a result came
    // back. The ASSERT then stops before the dereference below.
    ASSERT_NE(error, nullptr) << name << ": " << json::serialize(response);
    // An unknown tool is refused at the protocol level with -32602. Decoding failures in the next
    // test come back as tool results instead.
    EXPECT_EQ(*error, (json::object{{"code", -32602}, {"message", "tool not found"}})) << name;
  }
}

TEST(ToolsE2E, DecodingFailuresAreToolErrorResultsWithThePlainMessage) {
  Served s;
  const std::string prefix = "failed to deserialize parameters: ";
  // The params are kept as raw text rather than a json::object, because a json::object cannot hold
  // a repeated key. Raw text also keeps numbers such as -0 or 1e2 exactly as written.
  const struct {
    const char* params;
    std::string text;
  } cases[] = {
      {R"({"name":"read_document"})", prefix + "missing field `path`"},
      {R"({"name":"read_document","arguments":null})", prefix + "missing field `path`"},
      {R"({"name":"read_document","arguments":{}})", prefix + "missing field `path`"},
      // The last of a repeated key wins; "content" sorts before "path".
      {R"({"name":"read_document","arguments":{"path":"/a","path":5}})",
       prefix + "invalid type: integer `5`, expected a string"},
      {R"({"name":"write_document","arguments":{"path":1,"content":2}})",
       prefix + "invalid type: integer `2`, expected a string"},
      // Numbers as the request text wrote them: -0 and integers past 64 bits are floating point.
      {R"({"name":"list_project_files","arguments":{"limit":-0}})",
       prefix + "invalid type: floating point `-0.0`, expected u64"},
      {R"({"name":"list_project_files","arguments":{"projectPath":"/p","limit":18446744073709551616}})",
       prefix + "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"name":"list_project_files","arguments":{"limit":1e2,"projectPath":"/p"}})",
       prefix + "invalid type: floating point `100.0`, expected u64"},
      {R"({"name":"list_project_files","arguments":{"limit":-1}})",
       prefix + "invalid value: integer `-1`, expected u64"},
      {R"({"name":"write_document","arguments":{"create":"a\nb\"c"}})",
       prefix + "invalid type: string \"a\\nb\\\"c\", expected a boolean"},
  };
  // Ids rise by one per case, so read_response can pick out each case's answer by its own id.
  long id = 1;
  for (const auto& c : cases) {
    // The request is spliced together as text, so each case's params reach the server with their
    // exact bytes.
    s.server.send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":)" +
                       c.params + "}");
    const auto response = s.server.read_response(id++);
    // A decoding failure must arrive as a "result", not an "error". When it does not, the ASSERT
    // prints the offending params and the whole response.
    ASSERT_TRUE(response.as_object().contains("result")) << c.params << ": " << json::serialize(response);
    // The result must be exactly one text item with the plain message plus isError true, and no
    // other members.
    EXPECT_EQ(
        response.at("result"),
        (json::object{{"content", json::array{json::object{{"type", "text"}, {"text", c.text}}}}, {"isError", true}}))
        << c.params;
  }

  // A repeated key whose last value is a string decodes: the handler answers, not the decoding.
  s.server.send_line(R"({"jsonrpc":"2.0","id":"r","method":"tools/call","params":{"name":"read_document",)"
                     R"("arguments":{"path":5,"path":"relative"}}})");
  // rfind(prefix, 0) is npos exactly when the text does not start with the prefix. This shows that
  // "path":"relative" decoded and the handler, not the decoder, produced the answer.
  EXPECT_EQ(McpProcess::tool_text(s.server.read_response("r")).rfind(prefix, 0), std::string::npos);
}

TEST(ToolsE2E, DecodingComesBeforeTheAgentAccessCheck) {
  Served s;
  // The settings are written after the handshake. The list_projects answer below shows the server
  // applies them to later calls.
  s.home.write_settings(R"({"agentMcpEnabled":false})");
  // "Path" differs from "path" only by case. Field names are matched exactly, so decoding fails
  // with a missing field.
  const auto response = s.server.call_tool("read_document", json::object{{"Path", "/a"}});
  EXPECT_TRUE(McpProcess::tool_is_error(response));
  // The decoding message wins even though MCP access is off. The handler's access check is never
  // reached.
  EXPECT_EQ(McpProcess::tool_text(response), "failed to deserialize parameters: missing field `path`");
  // The same settings do refuse the calls that reach their handler.
  EXPECT_EQ(McpProcess::tool_text(s.server.call_tool("list_projects", nullptr)),
            R"({"code":"mcpAccessDisabled","message":"MCP access is turned off in Verdanote Agent Access settings."})");
}

TEST(ToolsE2E, ToolsWithoutParametersIgnoreTheirArguments) {
  // Served without a version uses the default protocol version.
  Served s;
  for (const std::string tool : {"list_projects", "list_scratchpads"}) {
    // A call with null arguments gives the baseline answer for each tool.
    const auto plain = s.server.call_tool(tool, nullptr);
    ASSERT_TRUE(plain.as_object().contains("result")) << json::serialize(plain);
    // An empty object, and an object with unrelated and nested fields, must both decode as if no
    // arguments were sent.
    for (const json::value& arguments :
         {json::value(json::object{}),
          json::value(json::object{{"path", 5}, {"x", json::array{1, {{"y", nullptr}}}}})}) {
      // Only the "result" members are compared, so whatever else differs between the envelopes
      // does not matter.
      EXPECT_EQ(s.server.call_tool(tool, arguments).at("result"), plain.at("result")) << tool;
    }
  }
}

}  // namespace
