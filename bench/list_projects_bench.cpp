// Benchmark (run by hand, not a test): the parts of a list_projects call with 50 configured
// Projects in process (the calls over pipes are measured by bench_calls_bench).
//
//   build/bench/bench_list_projects_bench --in-process [calls]  load_access_policy alone, one thread
//   build/bench/bench_list_projects_bench --canonicalize        canonicalize against realpath
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "mcp/access/access_policy.h"
#include "mcp/core/paths.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Must match the number of Projects that add_fifty_projects creates; run_in_process checks its
// totals against it.
constexpr std::size_t kProjects = 50;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Members are built in declaration order: home first, then the Projects and settings inside it,
// then a copy of the app data path.
struct Fixture {
  bench::TempHome home;
  std::vector<std::string> projects = bench::add_fifty_projects(home);
  std::string app_data = home.app_data;
};

// Reloads the access policy from session.json `calls` times on one thread. It returns 1 if any
// load fails or the Project count is not 50 on every call.
int run_in_process(long calls) {
  Fixture fx;
  const verdanote::ServerState state{fx.app_data};
  std::size_t total = 0;
  const auto start = Clock::now();
  for (long i = 0; i < calls; ++i) {
    auto policy = verdanote::load_access_policy(state);
    if (!policy) return 1;
    total += policy->projects.size();
  }
  const double elapsed = seconds_since(start);
  std::printf("load_access_policy in process: %ld calls, %.3f s, %.0f calls/s on one thread (%zu Projects each)\n",
              calls, elapsed, static_cast<double>(calls) / elapsed, total / static_cast<std::size_t>(calls));
  return total == static_cast<std::size_t>(calls) * kProjects ? 0 : 1;
}

// Resolves each of the 50 Project paths 4000 times: 200000 paths per variant, reported in ns per
// path. sink is printed (mod 10) so the results are used. The component count is the number of
// slashes in the first path.
int run_canonicalize() {
  Fixture fx;
  constexpr int kRounds = 4000;
  std::size_t sink = 0;
  auto start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    // value() throws if a path cannot be canonicalized.
    for (const auto& p : fx.projects) sink += verdanote::canonicalize(p).value().size();
  }
  const double ours = seconds_since(start) / (kRounds * kProjects) * 1e9;
  start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& p : fx.projects) {
      // realpath with a null buffer allocates its result, which unique_ptr frees with std::free.
      std::unique_ptr<char, decltype(&std::free)> c(::realpath(p.c_str(), nullptr), &std::free);
      sink += std::strlen(c.get());
    }
  }
  const double libc = seconds_since(start) / (kRounds * kProjects) * 1e9;
  std::printf("canonicalize: %.0f ns a path; realpath: %.0f ns a path (%zu components; %zu)\n", ours, libc,
              static_cast<std::size_t>(std::count(fx.projects[0].begin(), fx.projects[0].end(), '/')), sink % 10);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  // 20000 calls unless a count is given.
  if (mode == "--in-process") return run_in_process(argc > 2 ? std::atol(argv[2]) : 20000);
  if (mode == "--canonicalize") return run_canonicalize();
  std::fprintf(stderr, "usage: %s --in-process [calls] | --canonicalize\n", argv[0]);
  return 2;
}
