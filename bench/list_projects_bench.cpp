// Benchmark (run by hand, not a test): pipelined list_projects calls against the real binary with
// 50 configured Projects, each call re-reading session.json and canonicalising every entry.
//
//   build/bench/bench_list_projects_bench [binary] [calls]      the server over pipes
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

#include "piped_server.h"
#include "mcp/access/access_policy.h"
#include "mcp/core/paths.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kProjects = 50;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A temporary HOME with 50 Project folders at a realistic depth and a session.json that names
// them all: full access off, so both access lists (all allowed, every other one writable) count.
struct Fixture {
  std::string home;
  std::string app_data;
  std::vector<std::string> projects;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "verdanote-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::exit(2);
    home = fs::canonical(tmpl).string();
    app_data = home + "/Library/Application Support/com.ambrelle.pinnock";
    fs::create_directories(app_data);
    std::string vaults, allowed, writable;
    for (int i = 0; i < kProjects; ++i) {
      const std::string p = home + "/Documents/Verdanote/Projects/Project " + std::to_string(i);
      fs::create_directories(p);
      projects.push_back(p);
      const std::string q = "\"" + p + "\"";
      vaults += (i ? "," : "") + q;
      allowed += (i ? "," : "") + q;
      if (i % 2 == 0) writable += (writable.empty() ? "" : ",") + q;
    }
    const std::string json = "{\"lastVault\":null,\"vaults\":[" + vaults +
                             "],\"agentMcpEnabled\":true,\"agentFullAccess\":false,\"agentAllowedProjects\":[" +
                             allowed + "],\"agentWritableProjects\":[" + writable +
                             "],\"agentScratchpadAccess\":true,\"agentScratchpadWriteAccess\":false,"
                             "\"scratchpadSoundEnabled\":true,\"windowFrame\":{\"x\":10,\"y\":20}}";
    FILE* f = std::fopen((app_data + "/session.json").c_str(), "wb");
    std::fwrite(json.data(), 1, json.size(), f);
    std::fclose(f);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

int run_server(const std::string& binary, long calls) {
  Fixture fx;
  const auto server = bench::spawn_piped({binary}, {"HOME=" + fx.home, "PATH=/usr/bin:/bin"});
  if (!server) {
    std::perror("spawn");
    return 2;
  }
  const int to_server = server->to, from_server = server->from;
  const pid_t pid = server->pid;

  bench::write_all(to_server,
                   R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                   R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
                   "\n"
                   R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                   "\n");

  bench::LineReader reader(from_server);
  auto next_line = [&](std::string& line) {
    auto next = reader.next();
    if (!next) return false;
    line = std::move(*next);
    return true;
  };
  std::string line;
  if (!next_line(line) || line.find("\"result\"") == std::string::npos) {
    std::fprintf(stderr, "no initialize answer: %s\n", line.c_str());
    return 2;
  }

  const auto start = Clock::now();
  std::thread writer([&] {
    std::string batch;
    for (long i = 1; i <= calls; ++i) {
      batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
               R"(,"method":"tools/call","params":{"name":"list_projects","arguments":{}}})"
               "\n";
      if (batch.size() > (1 << 15) || i == calls) {
        bench::write_all(to_server, batch);
        batch.clear();
      }
    }
  });
  long answered = 0, failed = 0;
  std::string sample;
  while (answered < calls && next_line(line)) {
    ++answered;
    // Each answer names every Project once ("name" appears escaped inside the text).
    std::size_t names = 0;
    for (std::size_t at = line.find("\\\"name\\\""); at != std::string::npos; at = line.find("\\\"name\\\"", at + 1)) {
      ++names;
    }
    if (line.find("\"isError\":false") == std::string::npos || names != kProjects) {
      if (failed++ == 0) sample = line;
    }
  }
  const double elapsed = seconds_since(start);
  writer.join();
  ::close(to_server);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(from_server);

  std::printf("list_projects over pipes: %ld calls, %ld answered, %ld wrong, %.3f s, %.0f calls/s (%u cores)\n",
              calls, answered, failed, elapsed, answered / elapsed, std::thread::hardware_concurrency());
  if (failed > 0) std::printf("first wrong answer: %.400s\n", sample.c_str());
  return failed == 0 && answered == calls ? 0 : 1;
}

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
              calls, elapsed, calls / elapsed, total / static_cast<std::size_t>(calls));
  return total == static_cast<std::size_t>(calls) * kProjects ? 0 : 1;
}

int run_canonicalize() {
  Fixture fx;
  constexpr int kRounds = 4000;
  std::size_t sink = 0;
  auto start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& p : fx.projects) sink += verdanote::canonicalize(p).value().size();
  }
  const double ours = seconds_since(start) / (kRounds * kProjects) * 1e9;
  start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& p : fx.projects) {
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
  const std::string first = argc > 1 ? argv[1] : "build/verdanote-mcp";
  const long calls = argc > 2 ? std::atol(argv[2]) : 200000;
  if (first == "--in-process") return run_in_process(argc > 2 ? calls : 20000);
  if (first == "--canonicalize") return run_canonicalize();
  return run_server(first, calls);
}
