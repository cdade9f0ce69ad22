// Updates killed part-way: a server killed (SIGKILL) at random moments of a 1 MiB update that
// replaces the document never leaves a file beside it that list_project_files would list, and the
// document always holds the old or the new content whole. Where the file system has no unnamed
// files, the new content is written under a name beside the document: a killed update leaves at
// most that one file, which the next update of the document removes.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "support/child_process.h"
#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

json::object update_request(const std::string& path, const std::string& content, const json::value& revision) {
  return json::object{
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params", json::object{{"name", "write_document"},
                              {"arguments",
                               json::object{{"path", path}, {"content", content}, {"expectedRevision", revision}}}}}};
}

json::value revision_now(McpProcess& server, const std::string& doc) {
  const auto read = server.call_tool("read_document", json::object{{"path", doc}});
  return json::parse(McpProcess::tool_text(read)).at("revision");
}

// A moment within one update of `doc` to `content`, made to its end by a server of its own, for
// how long one takes here.
class MomentOfAnUpdate {
 public:
  MomentOfAnUpdate(const std::map<std::string, std::string>& env, const std::string& doc, const std::string& content) {
    McpProcess server({}, env);
    server.initialize();
    const auto revision = revision_now(server, doc);
    const auto start = Clock::now();
    server.send(update_request(doc, content, revision));
    EXPECT_FALSE(McpProcess::tool_is_error(server.read_response(1)));
    moment_ = std::uniform_int_distribution<long long>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  }
  std::chrono::microseconds next() { return std::chrono::microseconds(moment_(random_)); }

 private:
  std::mt19937 random_{std::random_device{}()};
  std::uniform_int_distribution<long long> moment_;
};

// The names in `folder` that an update gives its file aside.
std::vector<std::string> aside_names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(".verdanote-")) out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(UpdateKills, AKilledReplacementLeavesOnlyTheDocumentWhole) {
  TempHome home;
  const std::string project = home.make_dir("Project");
  home.write_settings("{\"vaults\":[" + json::serialize(json::value(project)) + "]}");
  const std::string doc = project + "/doc.md";
  const std::string first(1 << 20, 'a'), second(1 << 20, 'b');
  home.write_file("Project/doc.md", first);
  const auto env = env_with_home(home.home());

  MomentOfAnUpdate moment(env, doc, second);
  constexpr int kKills = 24;
  int completed = 0;
  for (int i = 0; i < kKills; ++i) {
    const std::string before = read_file(doc);
    const std::string& next = before == first ? second : first;
    McpProcess server({}, env);
    server.initialize();
    const auto revision = revision_now(server, doc);
    server.send(update_request(doc, next, revision));
    std::this_thread::sleep_for(moment.next());
    ::kill(server.pid(), SIGKILL);
    server.wait();

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(project)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"doc.md"}) << "kill " << i;
    const std::string now = read_file(doc);
    EXPECT_TRUE(now == before || now == next) << "kill " << i << ": the document is not one content whole";
    completed += now == next;
  }
  // And the agent's own view of the Project.
  McpProcess server({}, env);
  server.initialize();
  const auto listed = json::parse(
      McpProcess::tool_text(server.call_tool("list_project_files", json::object{{"projectPath", project}})));
  ASSERT_EQ(listed.at("files").as_array().size(), 1u) << json::serialize(listed);
  EXPECT_EQ(listed.at("files").as_array()[0].at("name").as_string(), "doc.md");
  RecordProperty("updates completed before the kill", completed);
}

TEST(UpdateKills, WithoutUnnamedFilesTheNextUpdateRemovesWhatAKilledOneLeft) {
  const auto outcome = run_in_child([] {
    if (!refuse_unnamed_files()) skip_in_child();
    TempHome home;
    const std::string project = home.make_dir("Project");
    home.write_settings("{\"vaults\":[" + json::serialize(json::value(project)) + "]}");
    const std::string doc = project + "/doc.md";
    const std::string contents[] = {std::string(1 << 20, 'a'), std::string(1 << 20, 'b'), std::string(1 << 20, 'c')};
    home.write_file("Project/doc.md", contents[0]);
    const auto env = env_with_home(home.home());
    MomentOfAnUpdate moment(env, doc, contents[1]);
    int left = 0;
    // Sixteen kills, and more (up to 64) while none has yet come in the middle of a write, which
    // a loaded machine can make rarer.
    for (int i = 0; i < 64 && (i < 16 || left == 0); ++i) {
      const std::string before = read_file(doc);
      const std::string& next = contents[(i + 2) % 3] == before ? contents[(i + 3) % 3] : contents[(i + 2) % 3];
      McpProcess server({}, env);
      server.initialize();
      server.send(update_request(doc, next, revision_now(server, doc)));
      std::this_thread::sleep_for(moment.next());
      ::kill(server.pid(), SIGKILL);
      server.wait();
      const auto names = aside_names(project);
      EXPECT_LE(names.size(), 1u) << "kill " << i << ": more than one file beside the document";
      left += !names.empty();
      const std::string now = read_file(doc);
      EXPECT_TRUE(now == before || now == next) << "kill " << i << ": the document is not one content whole";
    }
    EXPECT_GT(left, 0) << "no kill came while an update was writing";
    // One more update, to its end.
    McpProcess server({}, env);
    server.initialize();
    const std::string last = read_file(doc) == contents[2] ? contents[0] : contents[2];
    server.send(update_request(doc, last, revision_now(server, doc)));
    ASSERT_FALSE(McpProcess::tool_is_error(server.read_response(1)));
    EXPECT_EQ(aside_names(project), std::vector<std::string>{});
    EXPECT_TRUE(read_file(doc) == last);
    const auto listed = json::parse(
        McpProcess::tool_text(server.call_tool("list_project_files", json::object{{"projectPath", project}})));
    EXPECT_EQ(listed.at("files").as_array().size(), 1u) << json::serialize(listed);
  });
  if (outcome == ChildOutcome::kSkipped) GTEST_SKIP() << "no system call filter can be installed here";
  EXPECT_EQ(outcome, ChildOutcome::kPassed);
}

}  // namespace
