// The tool table: the eight definitions as listed, lookup by exact name, decoding before the
// handler, and the message of a refused input schema.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "mcp/json/json_text.h"
#include "mcp/tools/tool_table.h"
#include "support/mcp_process.h"

namespace verdanote {
namespace {

namespace json = boost::json;

// A table over an app-data folder of its own, so that a handler that is reached touches only that.
struct Tools {
  // Each Tools value gets a fresh temporary home, and the server state is built on its app-data
  // folder.
  testing_support::TempHome home;
  VerdanoteTools provider{ServerState{home.app_data()}};
};

TEST(ToolTable, ListsTheEightDefinitionsSortedByName) {
  const struct {
    const char* name;
    const char* description;
  } expected[] = {
      {"create_scratchpad",
       "Create a persistent titled Markdown Scratchpad and open it in Verdanote's compact review window. Omit "
       "title to use Untitled"},
      {"list_project_files",
       "List every file in one allowed Verdanote Project, including hidden and secret filenames. File contents "
       "are never returned"},
      {"list_projects", "List the Verdanote Projects allowed in Agent Access settings"},
      {"list_scratchpads", "List Scratchpads when Agent Access settings allow Scratchpad access"},
      {"open_in_verdanote", "Open any existing absolute file path in Verdanote without returning its contents"},
      {"read_document",
       "Read an ordinary text document from a Project or Scratchpad allowed in Agent Access settings. "
       "Secret-file contents are always blocked"},
      {"resolve_local_path",
       "Resolve an allowed local path for handoff to a separately authorized local tool. Secret contents are "
       "not included"},
      {"write_document",
       "Create a supported non-secret Project document or revision-check an existing Project or Scratchpad "
       "document inside a Read & write scope. Use create_scratchpad for new Scratchpads"},
  };
  Tools t;
  auto& provider = t.provider;
  // list_tools is called with empty parameters and answers a JSON array with one object per tool.
  const json::array listed = provider.list_tools({});
  ASSERT_EQ(listed.size(), std::size(expected));
  std::map<std::string, std::string> schemas;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& tool = listed[i].as_object();
    // Each definition has exactly three members, checked in order: name, description, inputSchema.
    ASSERT_EQ(tool.size(), 3u) << json::serialize(tool);
    auto member = tool.begin();
    EXPECT_EQ(member->key(), "name");
    EXPECT_EQ(member->value(), expected[i].name);
    EXPECT_EQ((++member)->key(), "description");
    EXPECT_EQ(member->value(), expected[i].description);
    EXPECT_EQ((++member)->key(), "inputSchema");
    // Schemas are kept as compact text per name, so the cross-checks below compare text rather
    // than objects.
    schemas[expected[i].name] = mcp::json::compact(member->value());
  }
  // Tools without parameters share the empty object schema, and the three path tools share the
  // PathParams one.
  EXPECT_EQ(schemas["list_projects"], R"({"properties":{},"type":"object"})");
  EXPECT_EQ(schemas["list_scratchpads"], schemas["list_projects"]);
  EXPECT_EQ(schemas["open_in_verdanote"], schemas["read_document"]);
  EXPECT_EQ(schemas["resolve_local_path"], schemas["read_document"]);
  // Each listed schema equals the record's own input_schema text, so the table adds nothing to it.
  EXPECT_EQ(schemas["read_document"], mcp::json::compact(*input_schema<PathParams>().value()));
  EXPECT_EQ(schemas["list_project_files"], mcp::json::compact(*input_schema<ListProjectFilesParams>().value()));
  EXPECT_EQ(schemas["create_scratchpad"], mcp::json::compact(*input_schema<CreateScratchpadParams>().value()));
  EXPECT_EQ(schemas["write_document"], mcp::json::compact(*input_schema<WriteDocumentParams>().value()));
  // A second listing repeats the first exactly.
  EXPECT_EQ(provider.list_tools({}), listed);
}

TEST(ToolTable, PathToolsShareOneSchemaObjectOnAThread) {
  const ToolTable table = tool_table();
  const auto* shared = table.at("read_document").input_schema.get();
  EXPECT_EQ(table.at("open_in_verdanote").input_schema.get(), shared);
  EXPECT_EQ(table.at("resolve_local_path").input_schema.get(), shared);
  // A second table built on the same thread hands out the same schema object too.
  EXPECT_EQ(tool_table().at("read_document").input_schema.get(), shared);
  EXPECT_EQ(table.at("list_projects").input_schema.get(), table.at("list_scratchpads").input_schema.get());
}

TEST(ToolTable, NamesMatchExactly) {
  Tools t;
  auto& provider = t.provider;
  // Near misses all fail: other case, surrounding spaces, a hyphen, the empty name, a prefix and a
  // plural.
  for (const char* name : {"Read_document", "READ_DOCUMENT", "read_document ", " read_document", "read-document", "",
                           "list_project", "write_documents"}) {
    // Arguments are null here. The name lookup fails with -32602, the message "tool not found" and
    // no data.
    const auto outcome = provider.call_tool(name, nullptr, {});
    ASSERT_TRUE(std::holds_alternative<mcp::RpcError>(outcome)) << name;
    const auto& error = std::get<mcp::RpcError>(outcome);
    EXPECT_EQ(error.code, -32602) << name;
    EXPECT_EQ(error.message, "tool not found") << name;
    EXPECT_FALSE(error.data.has_value());
  }
}

TEST(ToolTable, UndecodableArgumentsNeverReachTheHandler) {
  Tools t;
  auto& provider = t.provider;
  // Cases cover a missing field, a wrong type, a key in the wrong case and a negative limit. Each
  // answers -32602 with a message naming the failure.
  const struct {
    const char* tool;
    json::object arguments;
    const char* message;
  } cases[] = {
      {"read_document", {}, "failed to deserialize parameters: missing field `path`"},
      {"open_in_verdanote",
       {{"path", 5}},
       "failed to deserialize parameters: invalid type: integer `5`, expected a string"},
      {"resolve_local_path", {{"Path", "/a"}}, "failed to deserialize parameters: missing field `path`"},
      {"write_document", {{"path", "/a"}}, "failed to deserialize parameters: missing field `content`"},
      {"list_project_files",
       {{"limit", -1}},
       "failed to deserialize parameters: invalid value: integer `-1`, expected u64"},
      {"create_scratchpad",
       {{"title", 1}},
       "failed to deserialize parameters: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    // call_tool answers either an RpcError or a CallToolResult; decoding failures take the first
    // form.
    const auto outcome = provider.call_tool(c.tool, &c.arguments, {});
    ASSERT_TRUE(std::holds_alternative<mcp::RpcError>(outcome)) << c.tool;
    EXPECT_EQ(std::get<mcp::RpcError>(outcome).code, -32602);
    EXPECT_EQ(std::get<mcp::RpcError>(outcome).message, c.message);
  }
  // Decodable arguments reach the handler, whose tool result is the outcome.
  const json::object path{{"path", "relative"}};
  // A relative path still decodes, so the outcome is a CallToolResult rather than an RpcError,
  // whatever the handler makes of the path.
  EXPECT_TRUE(std::holds_alternative<mcp::CallToolResult>(provider.call_tool("read_document", &path, {})));
}

TEST(ToolTable, ARefusedSchemaNamesTheRecord) {
  // The third string is the name the error message uses. Handlers are null because only building
  // is tested.
  const ToolDefinition specs[] = {
      {"good", "", "", [] { return SchemaOutcome(empty_object_schema()); }, nullptr},
      {"bad", "", "verdanote::BrokenParams",
       [] { return SchemaOutcome(std::string("the root has no \"type\" member")); }, nullptr},
  };
  // Building fails as a whole when any definition's schema is refused, and the message puts the
  // record name in backquotes before the reason.
  const auto table = build_tool_table(specs);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(), "Invalid input schema for `verdanote::BrokenParams`: the root has no \"type\" member");
  // The good definition alone builds, so the failure came from the bad one.
  ASSERT_TRUE(build_tool_table(std::span(specs, 1)));
}

}  // namespace
}  // namespace verdanote
