// Updates killed part-way: a server killed (SIGKILL) at random moments of a 1 MiB update that
// replaces the document never leaves a file beside it that list_project_files would list, and the
// document always holds the old or the new content whole.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// Builds a tools/call of write_document that replaces the whole content at path, carrying the
// revision read just before as expectedRevision.
json::object update_request(const std::string& path, const std::string& content, const json::value& revision) {
  return json::object{{"jsonrpc", "2.0"},
                      {"id", 1},
                      {"method", "tools/call"},
                      {"params", json::object{{"name", "write_document"},
                                              {"arguments", json::object{{"path", path},
                                                                         {"content", content},
                                                                         {"expectedRevision", revision}}}}}};
}

TEST(UpdateKills, AKilledReplacementLeavesOnlyTheDocumentWhole) {
  TempHome home;
  const std::string project = home.make_dir("Project");
  home.write_settings("{\"vaults\":[" + json::serialize(json::value(project)) + "]}");
  const std::string doc = project + "/doc.md";
  // Two contents of 1 << 20 = 1048576 bytes that differ in every byte, so a document holding a mix
  // of them, or a prefix of either, equals neither.
  const std::string first(1 << 20, 'a'), second(1 << 20, 'b');
  home.write_file("Project/doc.md", first);
  const auto env = env_with_home(home.home());

  // Asks a running server for the document's current revision through read_document, so each
  // update is sent against the revision the server reports at that moment.
  const auto revision_now = [&](McpProcess& server) {
    const auto read = server.call_tool("read_document", json::object{{"path", doc}});
    return json::parse(McpProcess::tool_text(read)).at("revision");
  };
  // One update to the end, for how long one takes here.
  Clock::duration one_update;
  {
    // A first server runs one update to its response, which leaves the document holding `second`.
    McpProcess server({}, env);
    server.initialize();
    const auto revision = revision_now(server);
    const auto start = Clock::now();
    server.send(update_request(doc, second, revision));
    ASSERT_FALSE(McpProcess::tool_is_error(server.read_response(1)));
    // The span from sending to the response bounds the random kill moments below.
    one_update = Clock::now() - start;
  }

  std::mt19937 random(std::random_device{}());
  // Each kill moment is uniform from zero to the measured span in microseconds; for a span of 8
  // ms, a sleep of 0 to 8000 µs after sending.
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(one_update).count());
  constexpr int kKills = 24;
  int completed = 0;
  for (int i = 0; i < kKills; ++i) {
    const std::string before = read_file(doc);
    // Alternates so each round writes what the document does not hold; the first round follows the
    // timing run and so writes `first`.
    const std::string& next = before == first ? second : first;
    McpProcess server({}, env);
    server.initialize();
    const auto revision = revision_now(server);
    server.send(update_request(doc, next, revision));
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(server.pid(), SIGKILL);
    // The killed server is reaped before the directory is looked at, so none of its writes is
    // still under way.
    server.wait();

    std::vector<std::string> names;
    // Every entry of the Project directory, hidden ones included, so any leftover temporary file
    // fails the check.
    for (const auto& e : fs::directory_iterator(project)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"doc.md"}) << "kill " << i;
    const std::string now = read_file(doc);
    EXPECT_TRUE(now == before || now == next) << "kill " << i << ": the document is not one content whole";
    // Counts the rounds whose replacement finished before the kill.
    completed += now == next;
  }
  // And the agent's own view of the Project.
  McpProcess server({}, env);
  server.initialize();
  // A fresh server lists the Project after all the kills.
  const auto listed = json::parse(McpProcess::tool_text(server.call_tool("list_project_files", json::object{{"projectPath", project}})));
  ASSERT_EQ(listed.at("files").as_array().size(), 1u) << json::serialize(listed);
  EXPECT_EQ(listed.at("files").as_array()[0].at("name").as_string(), "doc.md");
  RecordProperty("updates completed before the kill", completed);
}

}  // namespace
