// Agent Access under a descriptor limit: settings with more Project folders than the process may
// hold descriptors resolve in full, and running out of descriptors never widens access.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <boost/json.hpp>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace json = boost::json;

// The usual soft limit of a desktop session.
constexpr rlim_t kUsualLimit = 1024;

std::string json_text(const std::string& s) { return json::serialize(json::value(s)); }

// Lowers the running server's soft limit of open descriptors (the hard limit stays).
void limit_descriptors(const McpProcess& server, rlim_t soft) {
  struct rlimit now {};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &now), 0);
  struct rlimit lower = now;
  lower.rlim_cur = soft;
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &lower, nullptr), 0);
}

// `count` Projects, each in a folder of its own (so no two share a parent), with one document in
// the last; the settings name them all.
struct ManyProjects {
  explicit ManyProjects(int count) {
    std::string vaults;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "p%04d/Project%04d", i, i);
      paths.push_back(home.make_dir(name));
      vaults += std::string(i == 0 ? "" : ",") + json_text(paths.back());
    }
    last_doc = home.write_file(paths.back().substr(home.home().size() + 1) + "/note.md", "last one");
    home.write_settings("{\"vaults\":[" + vaults + "]}");
  }

  // Whether a list_projects answer lists every Project, in order (the lists are too long to
  // print when they differ: the count and the first difference tell).
  void expect_all_listed(const json::value& response, const std::string& label) const {
    ASSERT_FALSE(McpProcess::tool_is_error(response)) << label << ": " << McpProcess::tool_text(response);
    const json::array listed = json::parse(McpProcess::tool_text(response)).as_array();
    EXPECT_EQ(listed.size(), paths.size()) << label;
    for (std::size_t i = 0; i < std::min(listed.size(), paths.size()); ++i) {
      const json::object expected{{"name", std::filesystem::path(paths[i]).filename().string()}, {"path", paths[i]}};
      if (listed[i] != expected) {
        ADD_FAILURE() << label << ": entry " << i << " is " << json::serialize(listed[i]);
        break;
      }
    }
  }

  TempHome home;
  std::vector<std::string> paths;
  std::string last_doc;
};

TEST(AccessUnderDescriptorLimit, MoreProjectsThanDescriptorsAreAllListed) {
  ManyProjects many(1100);
  McpProcess server({}, env_with_home(many.home.home()));
  limit_descriptors(server, kUsualLimit);
  server.initialize();

  many.expect_all_listed(server.call_tool("list_projects", nullptr), "list_projects");

  const auto read = server.call_tool("read_document", json::object{{"path", many.last_doc}});
  ASSERT_FALSE(McpProcess::tool_is_error(read)) << McpProcess::tool_text(read);
  EXPECT_EQ(json::parse(McpProcess::tool_text(read)).at("content"), "last one");
}

TEST(AccessUnderDescriptorLimit, ConcurrentCallsEachSeeEveryProject) {
  ManyProjects many(900);
  McpProcess server({}, env_with_home(many.home.home()));
  limit_descriptors(server, kUsualLimit);
  server.initialize();

  // Sent together, so that the workers build their policies at the same time.
  constexpr int kCalls = 16;
  for (int i = 0; i < kCalls; ++i) {
    const bool list = i % 2 == 0;
    json::object params{{"name", list ? "list_projects" : "read_document"}};
    if (!list) params["arguments"] = json::object{{"path", many.last_doc}};
    server.send(request(i, "tools/call", params));
  }
  for (int i = 0; i < kCalls; ++i) {
    const auto response = server.read_response(i);
    const std::string label = "call " + std::to_string(i);
    if (i % 2 == 0) {
      many.expect_all_listed(response, label);
    } else {
      ASSERT_FALSE(McpProcess::tool_is_error(response)) << label << ": " << McpProcess::tool_text(response);
      EXPECT_EQ(json::parse(McpProcess::tool_text(response)).at("content"), "last one") << label;
    }
  }
}

}  // namespace

namespace starved {
using namespace testing_support;
namespace json = boost::json;

constexpr const char* kFailed = R"({"code":"internalError","message":"The operation failed."})";

// The settings forbid Scratchpad writing; the fallback settings, used for a missing file, allow
// it. With no descriptor left the file cannot be read, and no call may run on the fallback.
TEST(AccessWithoutDescriptors, NeverRunsOnTheFallbackSettings) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the undefined-behaviour checker built in with the address sanitizer probes memory through a "
                  "pipe, so an instrumented server dies as soon as it has no descriptor left";
#endif
  TempHome home;
  home.write_settings(R"({"agentFullAccess":false,"agentScratchpadWriteAccess":false})");
  McpProcess server({}, env_with_home(home.home()));
  server.initialize();
  struct rlimit usual {};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &usual), 0);
  limit_descriptors(server, 3);  // standard input, output and error, nothing more

  for (const char* tool : {"create_scratchpad", "list_projects", "list_scratchpads"}) {
    const auto response = server.call_tool(tool, json::object{{"title", "Idea"}});
    EXPECT_TRUE(McpProcess::tool_is_error(response)) << tool;
    EXPECT_EQ(McpProcess::tool_text(response), kFailed) << tool;
  }

  limit_descriptors(server, usual.rlim_cur);
  const auto denied = server.call_tool("create_scratchpad", json::object{{"title", "Idea"}});
  EXPECT_EQ(
      McpProcess::tool_text(denied),
      R"({"code":"scratchpadCreateDenied","message":"Scratchpads require Read & write access in Verdanote Agent Access settings."})");
  EXPECT_TRUE(!std::filesystem::exists(home.scratchpad()) || std::filesystem::is_empty(home.scratchpad()));
}

}  // namespace starved
