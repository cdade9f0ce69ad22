/*
 * Starts a child that swaps each pair of names in turn in a tight loop, and stops it by SIGKILL,
 * reaping it so the names stay still afterwards.
 */
#include "support/exchanger.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace testing_support {

int exchange_names(const std::string& a, const std::string& b) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

Exchanger::Exchanger(std::vector<std::pair<std::string, std::string>> pairs) {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::alarm(30);
    // Each swap's result is ignored, so a missing name only fails that swap; the alarm's default
    // action ends the child after 30 seconds.
    for (;;) {
      for (const auto& [a, b] : pairs) exchange_names(a, b);
    }
  }
}

void Exchanger::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace testing_support
