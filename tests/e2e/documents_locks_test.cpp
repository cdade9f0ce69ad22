// Another program's lock on a document: an update waits for it only a bounded time, then fails
// with the document unchanged, and the other workers keep answering meanwhile.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace json = boost::json;

TEST(DocumentLocks, AnUpdateOfAHeldDocumentFailsWhileOtherCallsKeepAnswering) {
  TempHome home;
  const std::string project = home.make_dir("Project");
  home.write_settings("{\"vaults\":[" + json::serialize(json::value(project)) + "]}");
  McpProcess server({}, env_with_home(home.home()));
  server.initialize();

  for (const int kind : {LOCK_SH, LOCK_EX}) {
    SCOPED_TRACE(kind == LOCK_SH ? "shared lock" : "exclusive lock");
    // As many documents as the server has workers (at least two), held by this process as
    // another editor or tool would hold them: waiting updates alone would occupy every worker.
    const int held_count = static_cast<int>(std::clamp(server_workers(), 2u, 30u));
    std::vector<std::string> docs;
    std::vector<int> held;
    std::vector<json::value> revisions;
    for (int i = 0; i < held_count; ++i) {
      docs.push_back(home.write_file("Project/held-" + std::to_string(i) + ".md", "base " + std::to_string(i)));
      const auto read = server.call_tool("read_document", json::object{{"path", docs.back()}});
      revisions.push_back(json::parse(McpProcess::tool_text(read)).at("revision"));
      held.push_back(::open(docs.back().c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(held.back(), kind), 0);
    }
    // An update of each, and a second one of the first, which waits for the first one's turn.
    std::vector<int> updated;
    for (int i = 0; i < held_count; ++i) updated.push_back(i);
    updated.push_back(0);
    for (std::size_t n = 0; n < updated.size(); ++n) {
      const int i = updated[n];
      server.send(
          json::object{{"jsonrpc", "2.0"},
                       {"id", n},
                       {"method", "tools/call"},
                       {"params", json::object{{"name", "write_document"},
                                               {"arguments", json::object{{"path", docs[i]},
                                                                          {"content", "changed"},
                                                                          {"expectedRevision", revisions[i]}}}}}});
    }
    server.send(json::object{{"jsonrpc", "2.0"},
                             {"id", "listing"},
                             {"method", "tools/call"},
                             {"params", json::object{{"name", "list_projects"}, {"arguments", json::object{}}}}});
    // The answers in the order they come: the listing first, while the updates still wait.
    std::vector<json::value> order;
    for (std::size_t n = 0; n < updated.size() + 1; ++n) {
      const auto line = server.read_json(std::chrono::seconds(30));
      ASSERT_TRUE(line.is_object()) << "an answer did not come";
      order.push_back(line);
    }
    EXPECT_EQ(order[0].at("id"), "listing");
    EXPECT_FALSE(McpProcess::tool_is_error(order[0]));
    for (std::size_t n = 1; n <= updated.size(); ++n) {
      EXPECT_EQ(McpProcess::tool_text(order[n]),
                R"({"code":"documentWriteFailed","message":"The document could not be updated."})");
    }
    for (int i = 0; i < held_count; ++i) {
      EXPECT_EQ(read_file(docs[i]), "base " + std::to_string(i));
      ::close(held[i]);
    }
  }
  // Released, the documents are updated again.
  const std::string doc = project + "/held-0.md";
  const auto read = server.call_tool("read_document", json::object{{"path", doc}});
  const auto update = server.call_tool(
      "write_document", json::object{{"path", doc},
                                     {"content", "changed"},
                                     {"expectedRevision", json::parse(McpProcess::tool_text(read)).at("revision")}});
  EXPECT_FALSE(McpProcess::tool_is_error(update)) << McpProcess::tool_text(update);
}

}  // namespace
