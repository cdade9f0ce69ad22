// Agent Access end to end: the start-up check, and settings that change while the server runs.
#include <gtest/gtest.h>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;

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
    if (*settings != '\0') home.write_settings(settings);
    const auto r = run_to_end({}, env_with_home(home.home()), "");
    EXPECT_EQ(r.exit.status, 1) << settings;
    EXPECT_EQ(r.err, "Verdanote MCP: connection closed: initialize request\n") << settings;
  }
}

}  // namespace
