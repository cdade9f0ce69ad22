// read_document and write_document through the real binary: a read and an update on the wire,
// pipelined updates from one revision across two servers, and an update that fails part-way.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace fs = std::filesystem;
namespace json = boost::json;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json::object tool_record(const json::value& response) {
  EXPECT_FALSE(McpProcess::tool_is_error(response)) << json::serialize(response);
  return json::parse(McpProcess::tool_text(response)).as_object();
}

std::string code_of(const json::value& response) {
  if (!McpProcess::tool_is_error(response)) return "success";
  return std::string(json::parse(McpProcess::tool_text(response)).at("code").as_string());
}

class DocumentsE2E : public ::testing::Test {
 protected:
  DocumentsE2E() : project_(home_.make_dir("Project")) {
    home_.write_settings("{\"vaults\":[" + json::serialize(json::value(project_)) + "]}");
  }
  std::unique_ptr<McpProcess> start() {
    auto server = std::make_unique<McpProcess>(std::vector<std::string>{}, env_with_home(home_.home()));
    server->initialize();
    return server;
  }
  TempHome home_;
  std::string project_;
};

TEST_F(DocumentsE2E, ReadThenUpdateOnTheWire) {
  // Quotes, backslashes and control characters travel escaped twice: in the record, and in the line.
  const std::string content = "line \"one\" \\ two\n\t\x01 \xE2\x80\xA8 \xE2\x9C\x93\r\n";
  const std::string doc = home_.write_file("Project/notes.md", content);
  auto server = start();
  const auto read = tool_record(server->call_tool("read_document", json::object{{"path", doc}}));
  EXPECT_EQ(read.at("content").as_string(), content);
  EXPECT_EQ(read.at("path").as_string(), doc);
  EXPECT_EQ(read.at("classification").as_string(), "ordinary");

  const auto written = tool_record(server->call_tool(
      "write_document", json::object{{"path", doc}, {"content", "two"}, {"expectedRevision", read.at("revision")}}));
  EXPECT_EQ(written.at("created").as_bool(), false);
  EXPECT_EQ(slurp(doc), "two");
  const auto again = tool_record(server->call_tool("read_document", json::object{{"path", doc}}));
  EXPECT_EQ(again.at("revision"), written.at("revision"));
}

TEST_F(DocumentsE2E, PipelinedUpdatesFromOneRevisionLandOnceAcrossTwoServers) {
  const std::string doc = home_.write_file("Project/race.md", "base");
  auto first = start();
  auto second = start();
  const std::string rev(
      tool_record(first->call_tool("read_document", json::object{{"path", doc}})).at("revision").as_string());
  constexpr int kPerServer = 24;
  McpProcess* servers[] = {first.get(), second.get()};
  // Every request is on its way before any answer is read.
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < kPerServer; ++i) {
      servers[s]->send(json::object{
          {"jsonrpc", "2.0"},
          {"id", i},
          {"method", "tools/call"},
          {"params", json::object{{"name", "write_document"},
                                  {"arguments", json::object{{"path", doc},
                                                             {"content", "writer " + std::to_string(s * 100 + i)},
                                                             {"expectedRevision", rev}}}}}});
    }
  }
  // The others are told the document changed; one whose checks ran before the other server
  // replaced the document finds another file at the name by the time its turn comes, which it
  // refuses as a file its checks never saw.
  std::string winner;
  int successes = 0, refusals = 0;
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < kPerServer; ++i) {
      const std::string code = code_of(servers[s]->read_response(i, std::chrono::seconds(60)));
      if (code == "success") {
        ++successes;
        winner = "writer " + std::to_string(s * 100 + i);
      } else if (code == "revisionMismatch" || code == "documentWriteFailed") {
        ++refusals;
      } else {
        ADD_FAILURE() << "unexpected answer " << code;
      }
    }
  }
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(refusals, 2 * kPerServer - 1);
  EXPECT_EQ(slurp(doc), winner);
}

TEST_F(DocumentsE2E, AnUpdateThatFailsPartWayLeavesThePreviousContent) {
  const std::string doc = home_.write_file("Project/notes.md", "previous content");
  auto server = start();
  // A file size limit on the server: writing the new content stops after 1000 bytes.
  const struct rlimit limit { 1000, 1000 };
  ASSERT_EQ(::prlimit(server->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);

  const auto revision = tool_record(server->call_tool("read_document", json::object{{"path", doc}})).at("revision");
  const auto response = server->call_tool(
      "write_document",
      json::object{{"path", doc}, {"content", std::string(64 * 1024, 'x')}, {"expectedRevision", revision}});
  EXPECT_EQ(McpProcess::tool_text(response),
            R"({"code":"documentWriteFailed","message":"The document could not be updated."})");
  EXPECT_EQ(slurp(doc), "previous content");
  EXPECT_EQ(std::distance(fs::directory_iterator(project_), fs::directory_iterator()), 1)
      << "no temporary file is left beside the document";
  // The server is still serving.
  EXPECT_EQ(tool_record(server->call_tool("read_document", json::object{{"path", doc}})).at("content").as_string(),
            "previous content");
}

}  // namespace
