// Start-up and ping throughput of an MCP server over stdio: the time from process start to the
// initialize answer (median of many runs) and the rate of pipelined pings. Run by
// protocol_bench.sh, side by side with a peer server.
//
// usage: bench_protocol_bench <start-up runs> <pings> <command> [arguments…]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Passed as the child's environment, so the server starts with the benchmark's own variables.
extern char** environ;

namespace {
using clock_type = std::chrono::steady_clock;

// One request line, ended by its line feed; it uses id 0, so the pings can number theirs from 1.
constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})" "\n";
// A notification has no id and gets no answer, so no line is read for it.
constexpr const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";

struct Child {
  pid_t pid = -1;
  int in = -1;   // the server's standard input
  int out = -1;  // the server's standard output
};

// The pipes are close-on-exec, and the child keeps only the copies moved onto descriptors 0 and 1.
// The parent then closes the child's ends, so a read sees end of file once the server exits. Any
// failure ends the program with status 2.
Child spawn(const std::vector<char*>& argv) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Child c;
  if (::posix_spawnp(&c.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawnp");
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  c.in = in[1];
  c.out = out[0];
  return c;
}

void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    // A failed or zero-length write ends the program with status 3; nothing is retried.
    if (n <= 0) std::exit(3);
    off += static_cast<std::size_t>(n);
  }
}

// Reads until `lines` line feeds have arrived; returns how many lines held `"result"`.
std::size_t read_lines(int fd, std::size_t lines, std::string& carry) {
  // `seen` counts line feeds over every read. Bytes after the last counted line stay in `carry`,
  // so later calls must be given the same string. For example, with `lines` 1 and carry "a\nb",
  // one line is counted and carry is left as "b".
  std::size_t seen = 0, results = 0;
  char buf[1 << 16];
  for (;;) {
    std::size_t start = 0;
    for (std::size_t nl; seen < lines && (nl = carry.find('\n', start)) != std::string::npos; start = nl + 1) {
      ++seen;
      // An empty line is not counted. The search for "result" runs on past the line, so only a
      // match that starts before `nl` counts.
      if (carry.compare(start, nl - start, "") != 0 && carry.find("\"result\"", start) < nl) ++results;
    }
    carry.erase(0, start);
    if (seen >= lines) return results;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Either end of file or a read error ends the program with status 4.
    if (n <= 0) {
      std::fprintf(stderr, "server ended after %zu of %zu lines\n", seen, lines);
      std::exit(4);
    }
    carry.append(buf, static_cast<std::size_t>(n));
  }
}

// Closing the server's input lets it see end of file. It is then polled 500 times at 10 ms, about
// 5 s in all, before being killed and reaped.
void finish(Child& c) {
  ::close(c.in);
  int status;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
      ::close(c.out);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(c.pid, SIGKILL);
  ::waitpid(c.pid, &status, 0);
  ::close(c.out);
}

double ms_since(clock_type::time_point t) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <start-up runs> <pings> <command> [arguments...]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const std::size_t pings = static_cast<std::size_t>(std::atol(argv[2]));
  std::vector<char*> command(argv + 3, argv + argc);
  command.push_back(nullptr);

  std::vector<double> startups;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = clock_type::now();
    Child c = spawn(command);
    write_all(c.in, kInitialize);
    std::string carry;
    // The status is 5 when the first answer holds no "result".
    if (read_lines(c.out, 1, carry) != 1) return 5;
    startups.push_back(ms_since(t0));
    finish(c);
  }
  std::sort(startups.begin(), startups.end());
  // With an even count this takes the upper middle value: for 4 runs, index 2, the third smallest.
  const double median = startups.empty() ? 0 : startups[startups.size() / 2];

  Child c = spawn(command);
  write_all(c.in, kInitialize);
  std::string carry;
  read_lines(c.out, 1, carry);
  write_all(c.in, kInitialized);
  std::string batch;
  for (std::size_t i = 0; i < pings; ++i) {
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) + R"(,"method":"ping"})" "\n";
  }
  const auto t0 = clock_type::now();
  // Pipelined: everything is written while the answers are read.
  std::thread writer([&] { write_all(c.in, batch); });
  // Reading here while another thread writes keeps both pipes draining, so neither side blocks on
  // a full pipe. The clock stops at the last answer, not when the writer finishes.
  const std::size_t answered = read_lines(c.out, pings, carry);
  const double elapsed = ms_since(t0);
  writer.join();
  finish(c);
  if (answered != pings) {
    std::fprintf(stderr, "only %zu of %zu pings were answered with a result\n", answered, pings);
    return 6;
  }
  std::printf("startup_median_ms=%.2f startup_min_ms=%.2f pings_per_second=%.0f\n", median,
              startups.empty() ? 0 : startups.front(), static_cast<double>(pings) / (elapsed / 1000.0));
  return 0;
}
