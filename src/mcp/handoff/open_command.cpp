// The `open` command of the hand-off: its arguments for a file, and running it.
#include "mcp/handoff/open_in_app.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include "mcp/core/app_identity.h"
#include "mcp/core/paths.h"
#include "mcp/core/text.h"

extern char** environ;

namespace verdanote {
namespace {

constexpr const char* kNullDevice = "/dev/null";

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

ServiceError open_failed() { return ServiceError(ErrorKind::openFailed); }

}  // namespace

boost::json::object open_in_app_json(const OpenInAppOutput& output) {
  boost::json::object o;
  o["path"] = output.path;
  o["window"] = output.window;
  o["contentIncluded"] = output.contentIncluded;
  return o;
}

std::string scratchpad_open_url(std::string_view canonical) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string text = lossy_utf8(canonical);
  std::string url(kScratchpadOpenUrlPrefix);
  url.reserve(url.size() + text.size() * 3);
  for (unsigned char c : text) {
    if (is_ascii_alnum(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

OpenCommand open_command_for(std::string_view canonical, const std::optional<std::string>& scratchpad) {
  if (scratchpad && path_is_inside(canonical, *scratchpad)) {
    return {{"open", scratchpad_open_url(canonical)}, "compact"};
  }
  // The canonical path begins with "/", so `open` never takes it for an option.
  return {{"open", "-b", std::string(kAppBundleId), std::string(canonical)}, "main"};
}

Status<> run_open_command(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return open_failed();
  // The server's standard input and output carry the protocol: `open` must touch neither.
  int rc = ::posix_spawn_file_actions_addopen(&actions, 0, kNullDevice, O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&actions, 1, kNullDevice, O_WRONLY, 0);
  if (rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return open_failed();
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The server ignores SIGPIPE and its worker threads may block signals; `open` starts with
  // the default dispositions and an empty mask instead.
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return open_failed();
  }
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setsigmask(&attr, &empty);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return open_failed();

  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return open_failed();
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return open_failed();
  return Unit{};
}

}  // namespace verdanote
