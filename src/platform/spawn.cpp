// Running a command with posix_spawnp and waiting for it with waitpid.
#include "platform/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include "platform/blocking_wait.h"

extern char** environ;

namespace verdanote::platform {
namespace {

constexpr const char* kNullDevice = "/dev/null";

}  // namespace

bool run_to_completion(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  // The server's standard input and output carry the protocol: the command must touch neither.
  int rc = ::posix_spawn_file_actions_addopen(&actions, 0, kNullDevice, O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&actions, 1, kNullDevice, O_WRONLY, 0);
  if (rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The server ignores SIGPIPE and its worker threads may block signals; the command starts with
  // the default dispositions and an empty mask instead.
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return false;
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
  if (rc != 0) return false;

  // The command takes as long as it takes (an app it starts, a system that is slow to answer):
  // the waiting thread says so, so that other work is not held up behind it.
  const BlockingWait waiting;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return true;
}

}  // namespace verdanote::platform
