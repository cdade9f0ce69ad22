// Paths on the wire against paths on disk: a create whose path ends in "/.", and folders whose
// paths are not UTF-8 (compared by their bytes, answered as converted text).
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

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD, for each byte that is not UTF-8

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
  const auto taken = server.call_tool("write_document",
                                      json::object{{"path", existing + "/."}, {"content", "lost"}, {"create", true}});
  EXPECT_TRUE(McpProcess::tool_is_error(taken));
  EXPECT_EQ(read_file(existing), "kept");
}

TEST(PathBytes, ProjectFolderWhosePathIsNotUtf8) {
  TempHome home;
  const std::string folder = home.make_dir("Proj \xFF");
  home.write_file("Proj \xFF/note.md", "inside");
  // Settings are UTF-8, so such a folder is named through a link.
  const std::string link = home.home() + "/proj-link";
  fs::create_directory_symlink(folder, link);
  home.write_settings("{\"vaults\":[" + json_text(link) + "],\"agentFullAccess\":false,\"agentAllowedProjects\":[" +
                      json_text(link + "/") + "]}");
  McpProcess server({}, env_with_home(home.home()));
  server.initialize();
  const std::string text = home.home() + "/Proj " + kReplacement;

  const auto projects = tool_record(server.call_tool("list_projects", nullptr));
  EXPECT_EQ(projects, (json::array{json::object{{"name", std::string("Proj ") + kReplacement}, {"path", text}}}));

  const auto files = tool_record(server.call_tool("list_project_files", json::object{{"projectPath", link}}));
  EXPECT_EQ(str(files.at("projectPath")), text);
  ASSERT_EQ(files.at("files").as_array().size(), 1u);
  EXPECT_EQ(str(files.at("files").at(0).at("relativePath")), "note.md");

  const auto read = tool_record(server.call_tool("read_document", json::object{{"path", link + "/note.md"}}));
  EXPECT_EQ(str(read.at("content")), "inside");
}

TEST(PathBytes, ScratchpadUnderAnAppDataFolderWhosePathIsNotUtf8) {
  TempHome home;
  const std::string odd_home = home.make_dir("home \xFF");
  const std::string bin = home.make_dir("bin");
  const std::string record = home.home() + "/open-record";
  std::ofstream(bin + "/open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record << "'\n";
  ::chmod((bin + "/open").c_str(), 0755);
  auto env = env_with_home(odd_home);
  env["PATH"] = bin + ":/usr/bin:/bin";
  McpProcess server({}, env);  // no settings file: Scratchpad writing is on
  server.initialize();

  const auto created = tool_record(server.call_tool("create_scratchpad", json::object{{"title", "Idea"}}));
  EXPECT_EQ(created.at("opened"), true) << json::serialize(created);
  EXPECT_FALSE(created.as_object().contains("openWarning"));
  const std::string pad_text =
      home.home() + "/home " + kReplacement + "/Library/Application Support/com.ambrelle.pinnock/Scratchpad";
  EXPECT_EQ(str(created.at("path")), pad_text + "/Idea.md");
  EXPECT_EQ(read_file(odd_home + "/Library/Application Support/com.ambrelle.pinnock/Scratchpad/Idea.md"), "# Idea\n");
  // The app is asked through its URL, built from the converted text.
  const std::string asked = read_file(record);
  EXPECT_EQ(asked.rfind("verdanote://mcp-open?path=%2F", 0), 0u) << asked;
  EXPECT_NE(asked.find("%20%EF%BF%BD%2FLibrary"), std::string::npos) << asked;
  EXPECT_NE(asked.find("%2FIdea%2Emd\n"), std::string::npos) << asked;
}

}  // namespace
