// The command words, the usage and version texts, the fatal line and the exit statuses.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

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
  // A word that is not UTF-8 is shown with its bytes as they are.
  for (const std::string word : {"--Help", "-h", "-V", "HELP", "", "serve ", "Serve", "version\xff"}) {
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

TEST(CommandLine, NoHomeFolderIsFatalForEveryWord) {
  // Without HOME and without a user-database entry there is no home folder. Only root can run the
  // server under a user id that the user database does not know.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run under an unknown user id";
  const uid_t nobody = unknown_user_id();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"serve"}, {"help"}, {"--version"}, {"made-up"}}) {
    const auto r = run_to_end(args, {{"HOME", ""}, {"PATH", "/usr/bin:/bin"}}, "", nobody);
    const std::string word = args.empty() ? "(none)" : args[0];
    EXPECT_TRUE(r.exit.exited) << word;
    EXPECT_EQ(r.exit.status, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "Verdanote MCP: appDataUnavailable: Verdanote app-data could not be located.\n") << word;
  }
  // The same user with HOME set has a home folder again: the lookup, not the user, was the cause.
  const auto r = run_to_end({"--version"}, {{"HOME", "/nonexistent"}, {"PATH", "/usr/bin:/bin"}}, "", nobody);
  EXPECT_EQ(r.exit.status, 0);
  EXPECT_EQ(r.out, "verdanote-mcp 0.11.1\n");
}

TEST(CommandLine, AccessTurnedOffRefusesToServe) {
  TempHome home;
  home.write_settings(R"({"agentMcpEnabled":false})");
  // The check comes before anything is read from standard input.
  McpProcess p({}, env_with_home(home.home()));
  const auto e = p.wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 1);
  EXPECT_EQ(p.stderr_text(),
            "Verdanote MCP: mcpAccessDisabled: MCP access is turned off in Verdanote Agent Access settings.\n");
  EXPECT_EQ(p.rest_of_stdout(), "");
  // The usage and version words never read the settings.
  EXPECT_EQ(run_to_end({"--version"}, env_with_home(home.home())).exit.status, 0);
}

TEST(CommandLine, AMissingHomeFolderStillServes) {
  const auto r = run_to_end({"serve", "extra"}, env_with_home("/nonexistent/verdanote-home"),
                            line_of(initialize_request(1, "2025-11-25")));
  EXPECT_EQ(r.exit.status, 0);
  EXPECT_EQ(r.err, "");
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("result").at("serverInfo").at("name"), "verdanote");
}

TEST(CommandLine, EmptyInputFailsTheHandshake) {
  TempHome home;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"serve"}, {"serve", "extra"}}) {
    const auto r = run_to_end(args, env_with_home(home.home()));
    EXPECT_EQ(r.exit.status, 1);
    EXPECT_EQ(r.err, "Verdanote MCP: connection closed: initialize request\n");
  }
}

// Started with standard streams closed, the server gives each one a stand-in before it opens
// anything, so that none of its own descriptors takes their numbers: closed input is at its end at
// once, closed output fails every answer (which ends the handshake), and a closed error stream
// takes the fatal line. Standard input stays open (and empty) wherever it is not closed.
TEST(CommandLine, ClosedStandardStreamsGetStandIns) {
  TempHome home;
  const std::string fatal = "Verdanote MCP: connection closed: initialize request\n";
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0}, {1}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}}) {
    std::string name;
    for (int fd : closed) name += std::to_string(fd) + " ";
    McpProcess p({}, env_with_home(home.home()), std::nullopt, McpProcess::Streams::kBlocking, {closed, std::nullopt});
    const auto e = p.wait(std::chrono::seconds(10));
    if (!e) {
      ADD_FAILURE() << "closed " << name << ": the server waits on a stream of its own";
      continue;
    }
    EXPECT_TRUE(e->exited) << "closed " << name;
    EXPECT_EQ(e->status, 1) << "closed " << name;
    const auto open = [&](int fd) { return std::find(closed.begin(), closed.end(), fd) == closed.end(); };
    if (open(2)) {
      EXPECT_EQ(p.stderr_text(), fatal) << "closed " << name;
    }
    if (open(1)) {
      EXPECT_EQ(p.rest_of_stdout(), "") << "closed " << name;
    }
  }

  // Standard error alone closed: serving goes on as usual, with its stand-in at number 2.
  McpProcess p({}, env_with_home(home.home()), std::nullopt, McpProcess::Streams::kBlocking, {{2}, std::nullopt});
  p.initialize();
  EXPECT_FALSE(McpProcess::tool_is_error(p.call_tool("list_projects", nullptr)));
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(p.pid()) + "/fd/2"), "/dev/null");
  p.close_stdin();
  const auto e = p.wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(p.rest_of_stdout(), "");
}

TEST(CommandLine, AStandInThatCannotBeMadeEndsStartUp) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer runtime opens files of its own before main; with one descriptor to spare it "
                  "keeps one at the number of the closed stream, so the server never sees it closed";
#endif
  // With standard output closed and room for only one more descriptor, the pipe that would stand in
  // for it cannot be made: the server ends before it reads its input, which stays open.
  TempHome home;
  McpProcess p({}, env_with_home(home.home()), std::nullopt, McpProcess::Streams::kBlocking, {{1}, 3});
  // The server may be gone before the line arrives: whether it could be written does not matter.
  (void)p.offer(initialize_request(1, "2025-11-25"));
  const auto e = p.wait(std::chrono::seconds(10));
  ASSERT_TRUE(e) << "the server serves without standard output";
  EXPECT_EQ(e->status, 1);
  EXPECT_EQ(p.stderr_text(), "Verdanote MCP: a closed standard stream could not be replaced: Too many open files\n");
}

// A user id that the user database does not know and that no process runs under, so that a
// process limit counts only the server's own threads.
uid_t idle_user_id() {
  std::set<uid_t> busy;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(proc)) {
      std::ifstream status(std::string("/proc/") + e->d_name + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) == 0) {
          std::istringstream fields(line.substr(4));
          for (uid_t id; fields >> id;) busy.insert(id);
        }
      }
    }
    ::closedir(proc);
  }
  uid_t uid = 61000;
  while (::getpwuid(uid) != nullptr || busy.count(uid)) ++uid;
  return uid;
}

TEST(CommandLine, APartlyRefusedWorkerPoolEndsStartUp) {
  // Root ignores process limits, and only root can switch to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as an unprivileged user";
  for (const char* tool : {"/usr/bin/prlimit", "/usr/bin/setpriv", "/usr/bin/timeout"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not available";
  }
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) < 2) {
    GTEST_SKIP() << "needs at least two cores, so that the pool wants more workers than the limit allows";
  }
  TempHome home;
  // A copy the other user can run, with no folder of the build tree needing to be open to it.
  const std::string binary = home.home() + "/verdanote-mcp";
  std::filesystem::copy_file(VERDANOTE_BINARY, binary);
  ::chmod(home.home().c_str(), 0755);
  const std::string uid = std::to_string(idle_user_id());
  const std::string err = home.home() + "/stderr";
  // Two processes for that user: the server's main thread and one worker; the next worker is
  // refused. The timeout only stops a server that hangs instead of ending.
  const std::string command = "/usr/bin/timeout -s KILL 30 /usr/bin/prlimit --nproc=2 /usr/bin/setpriv --reuid=" + uid +
                              " --regid=" + uid + " --clear-groups " + binary + " serve </dev/null >/dev/null 2>" + err;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(WEXITSTATUS(status), 137) << "start-up hung and was killed";
  const std::string text = read_file(err);
  EXPECT_TRUE(text.starts_with("Failed building the Runtime: ")) << text;
  EXPECT_GT(text.size(), std::string("Failed building the Runtime: \n").size()) << "the cause follows: " << text;
  EXPECT_TRUE(text.ends_with("\n")) << text;
  EXPECT_EQ(text.find("Verdanote MCP: "), std::string::npos) << "not the fatal line: " << text;
}

}  // namespace
