// Where the kernel's one-call refusal of links is missing or filtered out, opening without links
// and canonicalising fall back and must answer exactly as they do with it.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mcp/core/paths.h"
#include "platform/opening.h"
#include "support/mcp_process.h"

namespace verdanote {
namespace {
namespace fs = std::filesystem;
namespace platform = verdanote::platform;
using testing_support::TempHome;

// Makes every later openat2 of this process fail with `error`, as an old kernel (ENOSYS) or a
// sandbox's filter (EPERM, EINVAL) does.
bool filter_openat2(int error) {
  // A classic BPF program over seccomp_data loads the system call number. If it is SYS_openat2,
  // execution falls through to return the errno; otherwise it jumps one instruction to allow the
  // call. The error is masked to SECCOMP_RET_DATA, the bits the kernel hands back as errno.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program {};
  program.len = static_cast<unsigned short>(sizeof filter / sizeof filter[0]);
  program.filter = filter;
  // The kernel takes a filter from an unprivileged process only once no-new-privileges is set. A
  // filter cannot be removed afterwards, which is why the test installs it only in a forked child.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

template <class R>
std::string outcome(const R& r) {
  return r.ok() ? "ok " + r.value() : "error " + std::to_string(r.error().value());
}

// Reports an error together with whether a descriptor was also left open, so a fallback that leaks
// or loses a descriptor shows up as a difference.
std::string outcome(const std::error_code& ec, const platform::UniqueFd& fd) {
  if (ec) return "error " + std::to_string(ec.value()) + (fd.valid() ? " with a descriptor" : "");
  return fd.valid() ? "ok" : "ok without a descriptor";
}

// Everything the fallbacks decide, for every path: one line each.
std::vector<std::string> answers(const std::vector<std::string>& paths) {
  // Each path gives six lines in a fixed order: canonicalising alone, canonicalising in a shared
  // batch, and four opens with differing flags. The caller compares the lines index by index.
  std::vector<std::string> out;
  BatchCanonicalizer batch;
  for (const std::string& p : paths) {
    out.push_back(p + ": alone " + outcome(canonicalize(p)) + ", folder " + outcome(canonicalize_folder(p)));
    out.push_back(p + ": batch " + outcome(batch.canonicalize(p)) + ", folder " +
                  outcome(batch.canonicalize_folder(p)));
    for (const int flags : {O_RDONLY | O_NONBLOCK, platform::handle_flags(false), platform::handle_flags(true),
                            platform::folder_flags(platform::FolderAccess::kRead)}) {
      platform::UniqueFd fd;
      const std::error_code ec = platform::open_without_links(p, flags, fd);
      out.push_back(p + ": open " + std::to_string(flags) + " " + outcome(ec, fd));
    }
  }
  return out;
}

TEST(WithoutOpenat2, OpeningAndCanonicalisingAnswerAsWithIt) {
  TempHome home;
  const std::string r = home.home();
  home.make_dir("a/b");
  const std::string file = home.write_file("a/b/file.md", "x");
  fs::create_symlink("b", r + "/a/rel-link");
  fs::create_symlink(r + "/a/b", r + "/abs-link");
  fs::create_symlink("b/file.md", r + "/a/file-link");
  fs::create_symlink("missing", r + "/dangling");
  fs::create_symlink("loop-b", r + "/loop-a");
  fs::create_symlink("loop-a", r + "/loop-b");
  ASSERT_EQ(::mkfifo((r + "/fifo").c_str(), 0600), 0);
  // The paths cover folders with and without a trailing slash, a file used as a folder, and
  // relative, absolute, dangling and looping links. They also cover a FIFO, missing parts, dot
  // segments and the empty path.
  const std::vector<std::string> paths = {
      r,
      r + "/",
      "/",
      r + "/a/b",
      r + "/a/b/",
      file,
      file + "/",
      file + "/x",
      r + "/a/rel-link",
      r + "/a/rel-link/file.md",
      r + "/abs-link/file.md",
      r + "/a/file-link",
      r + "/dangling",
      r + "/loop-a",
      r + "/fifo",
      r + "/a/missing",
      r + "/missing/x",
      r + "/a/./b/../b/file.md",
      "",
  };
  // Worked out in the parent before any filter exists, so these are the answers given with the
  // kernel as it is.
  const std::vector<std::string> expected = answers(paths);

  for (const int error : {ENOSYS, EPERM, EINVAL}) {
    // Each error gets a child of its own, since a filter stays for the rest of the life of the
    // process that installs it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Exit code 100 reports that no filter could be installed, and the parent then skips the
      // test. _exit leaves the child without running the exit handlers it inherited.
      if (!filter_openat2(error)) ::_exit(100);
      platform::UniqueFd probe;
      // A probe of the one-call open must now fail with exactly the chosen error; otherwise the
      // fallback is not what the answers below exercise.
      if (platform::open_without_links_in_one_call(platform::current_folder(), r.c_str(), platform::handle_flags(true),
                                                   probe)
              .value() != error) {
        ::_exit(101);  // the filter did not take
      }
      const std::vector<std::string> got = answers(paths);
      int differ = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == expected[i]) continue;
        std::fprintf(stderr, "with openat2 failing as %d: %s\n  expected %s\n", error, got[i].c_str(),
                     expected[i].c_str());
        ++differ;
      }
      ::_exit(differ == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // GTEST_SKIP returns from the test, so the remaining errors are not tried once a filter cannot
    // be installed.
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no system call filter can be installed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "openat2 failing as " << error
                                      << " (1: answers differ, shown above; 101: the filter did not take)";
  }
}

}  // namespace
}  // namespace verdanote
