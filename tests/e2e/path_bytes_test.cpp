// Paths on the wire against paths on disk: a create whose path ends in "/.".
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/json.hpp>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace json = boost::json;
namespace fs = std::filesystem;

std::string json_text(const std::string& s) { return json::serialize(json::value(s)); }

std::string str(const json::value& v) { return v.is_string() ? std::string(v.get_string()) : json::serialize(v); }

json::value tool_record(const json::value& response) {
  EXPECT_FALSE(McpProcess::tool_is_error(response)) << McpProcess::tool_text(response);
  return json::parse(McpProcess::tool_text(response));
}

TEST(PathBytes, CreateAtATrailingCurrentFolderCreatesTheName) {
  TempHome home;
  const std::string project = home.make_dir("P");
  const std::string existing = home.write_file("P/a.md", "kept");
  home.write_settings("{\"vaults\":[" + json_text(project) + "]}");
  McpProcess server({}, env_with_home(home.home()));
  server.initialize();

  const auto created = tool_record(server.call_tool(
      "write_document", json::object{{"path", project + "/n1.md/."}, {"content", "new"}, {"create", true}}));
  EXPECT_EQ(str(created.at("path")), project + "/n1.md");
  EXPECT_EQ(created.at("created"), true);
  EXPECT_EQ(read_file(project + "/n1.md"), "new");

  // The same reading where the name is taken: refused, and the document stays as it was.
  const auto taken = server.call_tool(
      "write_document", json::object{{"path", existing + "/."}, {"content", "lost"}, {"create", true}});
  EXPECT_TRUE(McpProcess::tool_is_error(taken));
  EXPECT_EQ(read_file(existing), "kept");
}

}  // namespace
