// Faults from outside: a peer that stops reading mid-answer, a full disk during creates and
// updates, a settings file that cannot be read, a Scratchpad folder replaced by a file. (Input
// ending mid-call is covered by the end-of-input wait tests.) Each time the server answers what it
// can, keeps serving, ends normally and leaves every document whole.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace fs = std::filesystem;
namespace json = boost::json;

std::string error_code_of(const json::value& response) {
  if (!McpProcess::tool_is_error(response)) return "";
  const auto error = json::parse(McpProcess::tool_text(response));
  return std::string(error.as_object().at("code").as_string());
}

std::string settings_for(const std::string& project) {
  return R"({"vaults":[")" + project + R"("],"agentScratchpadWriteAccess":true})";
}

TEST(Faults, PeerClosingStdoutMidAnswerEndsServingCleanly) {
  TempHome home;
  const std::string project = home.make_dir("Project");
  home.write_file("Project/big.md", std::string(1048576, 'x'));
  home.write_settings(settings_for(project));
  McpProcess server({}, env_with_home(home.home()));
  server.initialize();
  // Several large answers, then the peer stops reading: writes fail with a broken pipe, which
  // must not kill the server; serving ends as at the end of input, and what follows may not even
  // be read.
  for (int id = 1; id <= 8; ++id) {
    server.send(json::object{{"jsonrpc", "2.0"},
                             {"id", id},
                             {"method", "tools/call"},
                             {"params", {{"name", "read_document"}, {"arguments", {{"path", project + "/big.md"}}}}}});
  }
  server.close_stdout();
  for (int id = 9; id <= 12; ++id) {
    server.offer(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}});
  }
  server.close_stdin();
  const auto exit = server.wait(std::chrono::seconds(20));
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, 0);
  EXPECT_EQ(server.stderr_text(), "");
  EXPECT_EQ(read_file(project + "/big.md").size(), 1048576u);
}

// A tiny file system for the full-disk cases; unmounted (and removed) at the end.
class TinyFileSystem {
 public:
  explicit TinyFileSystem(const std::string& where) : where_(where) {
    fs::create_directories(where_);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~TinyFileSystem() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

TEST(Faults, FullDiskDuringUpdateCreateAndScratchpadKeepsDocumentsWhole) {
  TempHome home;
  const std::string project = home.home() + "/Project";
  TinyFileSystem tiny(project);
  if (!tiny.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const std::string doc = project + "/doc.md";
  const std::string before(100 * 1024, 'a');
  std::ofstream(doc, std::ios::binary) << before;
  // Fill most of what is left, so that a second copy of the document cannot fit.
  std::ofstream(project + "/filler.bin", std::ios::binary) << std::string(120 * 1024, 'f');
  home.write_settings(settings_for(project));

  McpProcess server({}, env_with_home(home.home()));
  server.initialize();
  const auto read = server.call_tool("read_document", json::object{{"path", doc}});
  ASSERT_FALSE(McpProcess::tool_is_error(read)) << McpProcess::tool_text(read);
  const std::string revision(json::parse(McpProcess::tool_text(read)).as_object().at("revision").as_string());

  const auto update = server.call_tool(
      "write_document",
      json::object{{"path", doc}, {"content", std::string(100 * 1024, 'b')}, {"expectedRevision", revision}});
  EXPECT_EQ(error_code_of(update), "documentWriteFailed");
  EXPECT_EQ(read_file(doc), before) << "the failed update must leave the previous content";
  // No temporary file of the failed replacement is left behind.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(project)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"doc.md", "filler.bin"}));

  const auto create = server.call_tool(
      "write_document",
      json::object{{"path", project + "/new.md"}, {"content", std::string(200 * 1024, 'c')}, {"create", true}});
  EXPECT_EQ(error_code_of(create), "documentWriteFailed");

  // The server goes on serving, and the document is still readable with its old revision.
  const auto again = server.call_tool("read_document", json::object{{"path", doc}});
  ASSERT_FALSE(McpProcess::tool_is_error(again));
  EXPECT_EQ(json::parse(McpProcess::tool_text(again)).as_object().at("revision").as_string(), revision);
  server.close_stdin();
  EXPECT_EQ(server.wait()->status, 0);
}

TEST(Faults, FullDiskDuringScratchpadCreation) {
  TempHome home;
  const std::string scratchpad = home.scratchpad();
  TinyFileSystem tiny(scratchpad);
  if (!tiny.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  std::ofstream(scratchpad + "/filler.bin", std::ios::binary) << std::string(250 * 1024, 'f');
  McpProcess server({}, env_with_home(home.home()));
  server.initialize();
  const auto create =
      server.call_tool("create_scratchpad", json::object{{"title", "Big"}, {"content", std::string(64 * 1024, 'x')}});
  EXPECT_EQ(error_code_of(create), "scratchpadCreateFailed");
  const auto ping = server.call_tool("list_scratchpads", json::object());
  EXPECT_FALSE(McpProcess::tool_is_error(ping)) << McpProcess::tool_text(ping);
  server.close_stdin();
  EXPECT_EQ(server.wait()->status, 0);
}

TEST(Faults, SettingsThatCannotBeReadGiveTheFallback) {
  TempHome home;
  const std::string project = home.make_dir("Project");
  fs::create_directories(home.app_data());
  const std::string settings = home.app_data() + "/session.json";
  // A folder in place of the file, then a named pipe that nobody writes (opening it must not
  // block the call), then the real file again.
  fs::create_directory(settings);
  McpProcess server({}, env_with_home(home.home()));
  server.initialize();
  EXPECT_EQ(McpProcess::tool_text(server.call_tool("list_projects", json::object())), "[]");
  fs::remove(settings);
  ASSERT_EQ(::mkfifo(settings.c_str(), 0644), 0);
  EXPECT_EQ(McpProcess::tool_text(server.call_tool("list_projects", json::object())), "[]");
  // The fallback allows Scratchpad writes.
  EXPECT_FALSE(McpProcess::tool_is_error(server.call_tool("create_scratchpad", json::object())));
  fs::remove(settings);
  home.write_settings(R"({"vaults":[")" + project + R"("]})");
  EXPECT_NE(McpProcess::tool_text(server.call_tool("list_projects", json::object())).find(project), std::string::npos);
  server.close_stdin();
  EXPECT_EQ(server.wait()->status, 0);
}

TEST(Faults, ScratchpadFolderReplacedByAFile) {
  TempHome home;
  const std::string project = home.make_dir("Project");
  const std::string doc = home.write_file("Project/doc.md", "d\n");
  home.write_settings(settings_for(project));
  McpProcess server({}, env_with_home(home.home()));
  server.initialize();
  EXPECT_FALSE(McpProcess::tool_is_error(server.call_tool("list_scratchpads", json::object())));
  fs::remove_all(home.scratchpad());
  std::ofstream(home.scratchpad()) << "not a folder";

  struct Case {
    std::string tool;
    json::object args;
    std::string code;
    std::string message;
  } cases[] = {
      {"list_scratchpads", {}, "scratchpadReadFailed", "Scratchpads could not be listed."},
      {"create_scratchpad", {{"title", "T"}}, "scratchpadCreateFailed", "The Scratchpad could not be created."},
      {"read_document", {{"path", doc}}, "scratchpadReadFailed", "Scratchpad access is unavailable."},
      {"resolve_local_path", {{"path", doc}}, "scratchpadReadFailed", "Scratchpad access is unavailable."},
  };
  for (const auto& c : cases) {
    const auto response = server.call_tool(c.tool, c.args);
    ASSERT_TRUE(McpProcess::tool_is_error(response)) << c.tool;
    const auto error = json::parse(McpProcess::tool_text(response)).as_object();
    EXPECT_EQ(error.at("code").as_string(), c.code) << c.tool;
    EXPECT_EQ(error.at("message").as_string(), c.message) << c.tool;
  }
  // Listing the Project's files does not depend on the Scratchpad folder.
  EXPECT_FALSE(
      McpProcess::tool_is_error(server.call_tool("list_project_files", json::object{{"projectPath", project}})));
  EXPECT_EQ(read_file(home.scratchpad()), "not a folder");
  EXPECT_EQ(read_file(doc), "d\n");
  server.close_stdin();
  EXPECT_EQ(server.wait()->status, 0);
}

}  // namespace
