// verdanote-mcp: process entry, runtime, command words and the fatal line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "mcp/access/access_policy.h"
#include "mcp/core/app_files.h"
#include "mcp/core/app_identity.h"
#include "mcp/core/result.h"
#include "mcp/core/server_state.h"
#include "mcp/protocol/server.h"
#include "mcp/tools/server_info.h"
#include "mcp/tools/tool_table.h"
#include "platform/process.h"

namespace verdanote {
namespace {

using verdanote::platform::available_cores;
using verdanote::platform::home_folder;

constexpr std::string_view kUsage =
    "Verdanote MCP\n"
    "\n"
    "  verdanote-mcp                 Serve MCP over stdio\n"
    "  verdanote-mcp serve           Serve MCP over stdio\n"
    "  verdanote-mcp --version\n";
constexpr std::string_view kVersionLine = "verdanote-mcp " VERDANOTE_VERSION "\n";

// Writes the fatal line and ends the process at once with status 1, without shutting the
// runtime down (its workers may be blocked in a tool call).
[[noreturn]] void fatal(std::string_view display_text) {
  std::fflush(stdout);
  std::string line(kFatalLinePrefix);
  line.append(display_text).append("\n");
  verdanote::platform::write_fully(verdanote::platform::standard_error(), line);
  std::_Exit(1);
}

}  // namespace

// The desktop app's data folder: home + Library/Application Support + the bundle identifier.
Result<std::string> app_data_dir() {
  auto home = home_folder();
  if (!home) return ServiceError(ErrorKind::appDataUnavailable);
  return app_data_folder(*home);
}

// The main function: app-data folder, command word, then usage, version or serving.
void async_main(int argc, char** argv, mcp::WorkerPool& pool) {
  auto app_data = app_data_dir();
  if (!app_data) fatal(app_data.error().display_text());

  const std::string_view word = argc > 1 ? std::string_view(argv[1]) : std::string_view("serve");
  if (word == "help" || word == "--help") {
    verdanote::platform::write_fully(verdanote::platform::standard_output(), kUsage);
    return;
  }
  if (word == "version" || word == "--version") {
    verdanote::platform::write_fully(verdanote::platform::standard_output(), kVersionLine);
    return;
  }
  if (word != "serve") {
    // argv[1] may hold bytes that are not UTF-8; they are shown as they are.
    fatal(ServiceError::unknown_command(word).display_text());
  }

  ServerState state{std::move(app_data).value()};
  // The start-up access check: refuse to serve when MCP access is off; the policy is dropped.
  if (auto policy = load_access_policy(state); !policy) fatal(policy.error().display_text());

  mcp::StdioServer server(mcp::ServerHooks{&server_info, std::make_shared<VerdanoteTools>(std::move(state))}, pool);
  if (auto failure = server.handshake()) fatal(*failure);
  if (auto failure = server.serve()) fatal(*failure);
}

// Builds the runtime (one worker thread per core, and one more once serving starts, for the
// thread that reads), runs the main function on this thread, then stops the workers and ends the
// process.
[[noreturn]] void start_runtime(int argc, char** argv) {
  // Never destroyed: the process ends with _Exit while workers may still be inside a tool call.
  std::unique_ptr<mcp::WorkerPool> pool;
  try {
    // The workers are started one by one; a refusal part-way stops and joins those started.
    pool = std::make_unique<mcp::WorkerPool>(available_cores());
  } catch (const std::exception& e) {
    std::string line = "Failed building the Runtime: ";
    line.append(e.what()).append("\n");
    verdanote::platform::write_fully(verdanote::platform::standard_error(), line);
    std::_Exit(2);
  }
  async_main(argc, argv, *pool);
  // Workers still inside a tool call past the drain are not waited for: the process is ending.
  pool->stop();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace verdanote

int main(int argc, char** argv) {
  // A stream the host left closed gets a stand-in before anything is opened: otherwise the first
  // descriptor of ours would take its number and be read as the peer's input, or receive the
  // answers or the fatal line. Without standard output every answer fails, which ends serving.
  if (const int error = verdanote::platform::stand_in_for_closed_streams(); error != 0) {
    verdanote::fatal("a closed standard stream could not be replaced: " + std::generic_category().message(error));
  }
  verdanote::platform::ignore_write_signals();
  verdanote::platform::tune_allocator();
  verdanote::start_runtime(argc, argv);
}
