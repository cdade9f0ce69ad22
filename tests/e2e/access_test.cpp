// Agent Access end to end: the start-up check, and settings that change while the server runs.
#include <gtest/gtest.h>

#include <filesystem>

#include <boost/json.hpp>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;

// The check runs before any handshake. Nothing reaches standard output, and the process ends with
// status 1 and one line naming the error code.
TEST(AccessStartUp, McpAccessOffIsFatal) {
  TempHome home;
  home.write_settings(R"({"agentMcpEnabled":false})");
  const auto r = run_to_end({"serve"}, env_with_home(home.home()), "");
  EXPECT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Verdanote MCP: mcpAccessDisabled: MCP access is turned off in Verdanote Agent Access settings.\n");
}

TEST(AccessStartUp, MissingOrBrokenSettingsStillServe) {
  // Past the access check the server waits for the handshake, which empty input then fails.
  for (const char* settings : {"", R"({"agentMcpEnabled":false)", R"({"agentMcpEnabled":0})"}) {
    TempHome home;
    // The empty entry writes no file, so the settings are missing. The other two are a cut-short
    // document and a value of the wrong type, and neither turns access off.
    if (*settings != '\0') home.write_settings(settings);
    const auto r = run_to_end({}, env_with_home(home.home()), "");
    EXPECT_EQ(r.exit.status, 1) << settings;
    EXPECT_EQ(r.err, "Verdanote MCP: connection closed: initialize request\n") << settings;
  }
}

}  // namespace

namespace running {
using namespace testing_support;
namespace json = boost::json;

constexpr const char* kDisabled =
    R"({"code":"mcpAccessDisabled","message":"MCP access is turned off in Verdanote Agent Access settings."})";

// home is declared before server, so it is built first and its folder exists when the initializer
// hands home.home() to the server. Swapping the two fields would pass an unbuilt TempHome.
struct Served {
  Served() : server({}, env_with_home(home.home())) { server.initialize(); }
  TempHome home;
  McpProcess server;
};

std::string quoted(const std::string& s) { return json::serialize(json::value(s)); }

// The settings are read again for each call, so each write_settings below shows in the very next
// answer without a restart.
TEST(AccessRunning, ListProjectsFollowsTheSettingsBetweenCalls) {
  Served s;
  const std::string alpha = s.home.make_dir("Projects/Alpha"), beta = s.home.make_dir("Projects/Beta");
  const std::string link = s.home.home() + "/beta-link";
  std::filesystem::create_directory_symlink(beta, link);
  auto listed = [&] {
    const auto response = s.server.call_tool("list_projects", json::object{});
    EXPECT_FALSE(McpProcess::tool_is_error(response)) << json::serialize(response);
    return McpProcess::tool_text(response);
  };

  EXPECT_EQ(listed(), "[]");  // no settings file yet
  s.home.write_settings("{\"vaults\":[" + quoted(alpha) + "," + quoted(link) + "]}");
  // The link is listed by where it leads: path is beta and name is Beta, not beta-link.
  EXPECT_EQ(listed(), "[\n  {\n    \"name\": \"Alpha\",\n    \"path\": " + quoted(alpha) +
                          "\n  },\n  {\n    \"name\": \"Beta\",\n    \"path\": " + quoted(beta) + "\n  }\n]");
  s.home.write_settings("{\"vaults\":[" + quoted(alpha) + "," + quoted(link) +
                        "],\"agentFullAccess\":false,\"agentAllowedProjects\":[" + quoted(beta + "/") + "]}");
  EXPECT_EQ(listed(), "[\n  {\n    \"name\": \"Beta\",\n    \"path\": " + quoted(beta) + "\n  }\n]");
  s.home.write_settings("{\"vaults\":[" + quoted(alpha) + "],");  // cut short: the fallback settings
  // A settings file that does not parse falls back to settings that list no Project.
  EXPECT_EQ(listed(), "[]");
}

TEST(AccessRunning, TurnedOffWhileServingRefusesEveryToolUntilTurnedOn) {
  Served s;
  const std::string project = s.home.make_dir("Projects/Alpha");
  const std::string doc = s.home.write_file("Projects/Alpha/doc.md", "text");
  const std::string on = "{\"vaults\":[" + quoted(project) + "]}";
  // The server started with access on (no settings file); it is turned off now.
  s.home.write_settings("{\"vaults\":[" + quoted(project) + "],\"agentMcpEnabled\":false}");
  // One call for each tool, with arguments naming real paths, so each refusal comes from the
  // access check alone.
  const std::pair<std::string, json::value> calls[] = {
      {"list_projects", nullptr},
      {"list_scratchpads", json::object{}},
      {"list_project_files", json::object{{"projectPath", project}}},
      {"read_document", json::object{{"path", doc}}},
      {"resolve_local_path", json::object{{"path", doc}}},
      {"open_in_verdanote", json::object{{"path", doc}}},
      {"write_document", json::object{{"path", project + "/new.md"}, {"content", "x"}, {"create", true}}},
      {"create_scratchpad", json::object{{"title", "Idea"}}},
  };
  for (const auto& [tool, arguments] : calls) {
    const auto response = s.server.call_tool(tool, arguments);
    EXPECT_TRUE(McpProcess::tool_is_error(response)) << tool;
    EXPECT_EQ(McpProcess::tool_text(response), kDisabled) << tool;
  }
  // Refused before anything was touched: no new document, no Scratchpad folder.
  EXPECT_FALSE(std::filesystem::exists(project + "/new.md"));
  EXPECT_FALSE(std::filesystem::exists(s.home.scratchpad()));

  // Writing the settings without agentMcpEnabled turns access back on, and the same server answers
  // the next call.
  s.home.write_settings(on);
  const auto again = s.server.call_tool("read_document", json::object{{"path", doc}});
  EXPECT_FALSE(McpProcess::tool_is_error(again)) << McpProcess::tool_text(again);
}

}  // namespace running
