// The command words, the usage and version texts, the fatal line and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;

constexpr const char* kUsage =
    "Verdanote MCP\n\n"
    "  verdanote-mcp                 Serve MCP over stdio\n"
    "  verdanote-mcp serve           Serve MCP over stdio\n"
    "  verdanote-mcp --version\n";

TEST(CommandLine, UsageAndVersionWords) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"help"}, kUsage},
      {{"--help"}, kUsage},
      {{"help", "serve"}, kUsage},
      {{"version"}, "verdanote-mcp 0.11.1\n"},
      {{"--version"}, "verdanote-mcp 0.11.1\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_to_end(c.args, env_with_home(home.home()));
    EXPECT_TRUE(r.exit.exited) << c.args[0];
    EXPECT_EQ(r.exit.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  // Neither word reads or creates anything under the home folder.
  EXPECT_FALSE(std::filesystem::exists(home.app_data()));
}

TEST(CommandLine, UnknownWordsAreFatal) {
  TempHome home;
  for (const std::string word : {"--Help", "-h", "-V", "HELP", "", "serve "}) {
    const auto r = run_to_end({word}, env_with_home(home.home()));
    EXPECT_EQ(r.exit.status, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "Verdanote MCP: invalidArguments: Unknown command: " + word + "\n") << word;
  }
}

TEST(CommandLine, EmptyHomeFallsBackToTheUserDatabase) {
  const auto r = run_to_end({"help"}, {{"HOME", ""}, {"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.exit.status, 0);
  EXPECT_EQ(r.out, kUsage);
}

TEST(CommandLine, MissingHomeFolderStillServesHelp) {
  const auto r = run_to_end({"help"}, env_with_home("/nonexistent/verdanote-home"));
  EXPECT_EQ(r.exit.status, 0);
  EXPECT_EQ(r.out, kUsage);
}

TEST(CommandLine, EmptyInputFailsTheHandshake) {
  TempHome home;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"serve"}, {"serve", "extra"}}) {
    const auto r = run_to_end(args, env_with_home(home.home()));
    EXPECT_EQ(r.exit.status, 1);
    EXPECT_EQ(r.err, "Verdanote MCP: connection closed: initialize request\n");
  }
}

}  // namespace
