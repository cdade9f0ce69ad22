/*
 * Runs part of a test in a forked child and reports how the child ended, and installs a system
 * call filter that makes unnamed-file opens fail. The filter cannot be removed once installed, so
 * a test installs it inside run_in_child's body. run_in_child maps the child's exit status to an
 * outcome: 0 passed, kSkipped skipped, anything else or death by a signal failed; skip_in_child
 * produces the skipped status.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace testing_support {
namespace {

// The exit status run_in_child reads as skipped; a body that exits with it by any route counts as
// skipped.
constexpr int kSkipped = 77;

}  // namespace

bool refuse_unnamed_files() {
  // The flag bit that makes an open ask for an unnamed file (O_TMPFILE is it with O_DIRECTORY).
  constexpr unsigned kUnnamed = O_TMPFILE & ~O_DIRECTORY;
  // The program loads the system call number, and any call but openat jumps three steps to ALLOW.
  // For openat it loads the flags; with the unnamed bit set it falls through to the error return,
  // otherwise it skips one step to ALLOW. Masking O_DIRECTORY out of the bit lets a plain
  // directory open through.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
      // The low half of the flags argument.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamed, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program {};
  program.len = static_cast<unsigned short>(sizeof filter / sizeof filter[0]);
  program.filter = filter;
  // No-new-privileges must be set before an unprivileged process may install a filter; both carry
  // into every child and across exec and cannot be lifted.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
    return false;
  }
  // The filter took: an unnamed file is refused as the file system would.
  const int probe = ::openat(AT_FDCWD, "/tmp", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) ::close(probe);
  // Only a refusal with EOPNOTSUPP counts as the filter working; a probe that opened is closed
  // first.
  return probe < 0 && errno == EOPNOTSUPP;
}

ChildOutcome run_in_child(const std::function<void()>& body) {
  // Flushing before fork keeps buffered output from being written once by each process.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return ChildOutcome::kFailed;
  }
  if (pid == 0) {
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  // A failed wait or a child ended by a signal counts as failed.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return ChildOutcome::kFailed;
  if (WEXITSTATUS(status) == kSkipped) return ChildOutcome::kSkipped;
  return WEXITSTATUS(status) == 0 ? ChildOutcome::kPassed : ChildOutcome::kFailed;
}

void skip_in_child() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(kSkipped);
}

}  // namespace testing_support
