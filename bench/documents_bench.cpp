// Benchmark (run by hand, never by the tests): round trips of read_document and of a
// write_document update on a 1 MiB and a 4 KiB document, side by side with the reference
// filesystem MCP server's read_text_file and write_file on the same files, and the server's peak
// memory while it answers 1 MiB reads.
//
//   build/bench/bench_documents_bench build/verdanote-mcp [path/to/peer/dist/index.js]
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
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The process environment, scanned by the Server constructor for allocator variables to pass on to
// the child.
extern char** environ;

#include <boost/json.hpp>

#include "piped_server.h"

namespace {
namespace fs = std::filesystem;
namespace json = boost::json;
using clock_type = std::chrono::steady_clock;

// One MCP server over pipes: a request line out, its answer line back.
class Server {
 public:
  // Builds a small environment for the child: HOME set to the temporary home, so the server reads
  // its settings from there, and a fixed PATH. It then spawns argv with pipes and keeps both ends.
  // It throws if spawning fails. reader_ is rebuilt on the real output descriptor, because its
  // member initializer only has -1.
  Server(const std::vector<std::string>& argv, const std::string& home) {
    std::vector<std::string> env{"HOME=" + home, "PATH=/usr/local/bin:/usr/bin:/bin"};
    // Allocator settings given to the benchmark reach the servers too, for comparing them.
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).starts_with("MALLOC_")) env.emplace_back(*e);
    }
    const auto server = bench::spawn_piped(argv, env);
    if (!server) throw std::runtime_error("spawn " + argv[0]);
    pid_ = server->pid;
    to_ = server->to;
    from_ = server->from;
    reader_ = bench::LineReader(from_);
  }
  // Closing to_ ends the server's input. The loop then waits up to 50 × 100 ms = 5 s for the
  // server to exit on its own. SIGKILL and a blocking waitpid follow, so the child is reaped
  // before from_ is closed.
  ~Server() {
    ::close(to_);
    int status;
    for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(100000);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }

  // Sends one request and returns the line that answers it.
  std::string call(const std::string& method, json::object params) {
    // Ids start at 1 and rise with each call, so each answer can be told apart from earlier ones.
    const long id = next_id_++;
    send(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    // Lines without this id, such as notifications, are skipped. If the server closes its output,
    // read_line throws, which ends the loop.
    for (;;) {
      std::string line = read_line();
      if (line.find("\"id\":" + std::to_string(id)) != std::string::npos) return line;
    }
  }
  // A notification carries no id, so no answer is awaited.
  void notify(const std::string& method) { send(json::object{{"jsonrpc", "2.0"}, {"method", method}}); }

  // Must run before any tools/call: the initialize request is answered first, then the initialized
  // notification completes the handshake.
  void initialize() {
    call("initialize", json::object{{"protocolVersion", "2025-06-18"},
                                    {"capabilities", json::object{}},
                                    {"clientInfo", json::object{{"name", "bench"}, {"version", "1"}}}});
    notify("notifications/initialized");
  }

  // A tools/call whose answer must not be an error; returns the answer line.
  std::string tool(const std::string& name, json::object arguments) {
    std::string line = call("tools/call", json::object{{"name", name}, {"arguments", std::move(arguments)}});
    // Both kinds of failure are caught on the raw line: a tool result flagged isError and a
    // JSON-RPC error object. Only the first 300 characters go into the exception.
    if (line.find("\"isError\":true") != std::string::npos || line.find("\"error\":") != std::string::npos) {
      throw std::runtime_error(name + " failed: " + line.substr(0, 300));
    }
    return line;
  }

  // Resident and peak resident memory in KiB, from /proc.
  std::pair<long, long> memory_kib() const {
    // VmRSS is the current resident size and VmHWM the peak so far. atol skips the spaces after
    // the six-character tag and stops at " kB". Both stay 0 if the file or the lines are absent.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    long rss = 0, hwm = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
      if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
    }
    return {rss, hwm};
  }

 private:
  // One JSON message per line, newline-terminated, as the server reads its input line by line.
  void send(const json::value& message) {
    std::string line = json::serialize(message);
    line += '\n';
    bench::write_all(to_, line);
  }
  std::string read_line() {
    auto line = reader_.next();
    if (!line) throw std::runtime_error("server closed its output");
    return std::move(*line);
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  long next_id_ = 1;
  bench::LineReader reader_{-1};
};

struct Timing {
  double median_ms, mean_ms;
};

// Warm-up runs max(3, rounds/10) rounds: 6 for 60 rounds, 100 for 1000. The round index goes to
// the callback, so writes can alternate their content. With an even count the median is the upper
// middle: 60 rounds gives ms[30].
template <class F>
Timing measure(int rounds, F&& round_trip) {
  for (int i = 0; i < std::max(3, rounds / 10); ++i) round_trip(i);  // warm-up
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = clock_type::now();
    round_trip(i);
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  return {ms[ms.size() / 2], sum / static_cast<double>(ms.size())};
}

// Letters step by 7 through the alphabet, shifted by seed, with a newline at every 64th byte
// (indexes 63, 127, …). With seed 0 the text starts "aho". Seeds 0, 1 and 2 give three different
// texts of equal size.
std::string text_of(std::size_t size, char seed) {
  std::string s(size, ' ');
  for (std::size_t i = 0; i < size; ++i) s[i] = (i % 64 == 63) ? '\n' : static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

// The tool result carries a JSON text inside result.content[0].text, so the line is parsed twice
// to reach the revision. It throws if any step is missing.
std::string revision_in(const std::string& answer_line) {
  const auto v = json::parse(answer_line);
  const auto text = v.at("result").at("content").at(0).at("text").as_string();
  return std::string(json::parse(text).at("revision").as_string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s path/to/verdanote-mcp [path/to/peer/dist/index.js]\n", argv[0]);
    return 2;
  }
  const std::string ours = fs::absolute(argv[1]).string();
  // An empty peer path means the peer rows are skipped.
  const std::string peer = argc > 2 ? fs::absolute(argv[2]).string() : std::string();

  std::string tmpl = (fs::temp_directory_path() / "verdanote-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place. canonical then resolves symlinks, so home and every path
  // built from it are in resolved form.
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string home = fs::canonical(tmpl).string();
  const std::string project = home + "/Project";
  const std::string app_data = home + "/Library/Application Support/com.ambrelle.pinnock";
  fs::create_directories(project);
  fs::create_directories(app_data);
  // session.json names Project as the only vault, which is what lets the server reach the
  // documents.
  std::ofstream(app_data + "/session.json") << json::serialize(json::object{{"vaults", json::array{project}}});

  struct Size {
    const char* name;
    std::size_t bytes;
    int rounds;
  } sizes[] = {{"1 MiB", 1 << 20, 60}, {"4 KiB", 4096, 1000}};
  for (const auto& size : sizes) {
    // Each server gets its own files, so one server's writes never change what the other reads.
    for (const char* who : {"ours", "peer"}) {
      std::ofstream(project + "/" + who + "-" + std::to_string(size.bytes) + ".md", std::ios::binary)
          << text_of(size.bytes, 0);
    }
  }

  // Memory: a fresh server, warmed with small reads (so that worker threads, their allocator
  // arenas and the settings reading have their fixed cost), then 1 MiB reads.
  long cold_kib = 0, idle_kib = 0, small_peak_kib = 0, peak_kib = 0;
  {
    // cold is measured right after the handshake. idle and its peak come after 200 small reads.
    // The final peak comes after 100 reads of the 1 MiB document.
    Server server({ours}, home);
    server.initialize();
    cold_kib = server.memory_kib().first;
    const std::string small_doc = project + "/ours-4096.md", large_doc = project + "/ours-1048576.md";
    for (int i = 0; i < 200; ++i) server.tool("read_document", json::object{{"path", small_doc}});
    idle_kib = server.memory_kib().first;
    small_peak_kib = server.memory_kib().second;
    for (int i = 0; i < 100; ++i) server.tool("read_document", json::object{{"path", large_doc}});
    peak_kib = server.memory_kib().second;
  }
  // (peak − idle) / 1024 is the MiB above idle, which equals multiples of the 1 MiB document. For
  // example, idle 8000 KiB and peak 11072 KiB print 3.00 x.
  std::printf("verdanote memory: cold %ld KiB, idle after 4 KiB reads %ld KiB (peak %ld KiB), peak over 1 MiB "
              "reads %ld KiB: %.2f x the document above idle\n\n",
              cold_kib, idle_kib, small_peak_kib, peak_kib, static_cast<double>(peak_kib - idle_kib) / 1024.0);

  std::printf("%-10s %-28s %12s %12s\n", "document", "round trip", "median ms", "mean ms");
  for (const auto& size : sizes) {
    const std::string ours_doc = project + "/ours-" + std::to_string(size.bytes) + ".md";
    const std::string peer_doc = project + "/peer-" + std::to_string(size.bytes) + ".md";
    // Writes alternate between two contents (i % 2), so every write changes the file. Both differ
    // from the seed-0 text the file starts with.
    const std::string contents[2] = {text_of(size.bytes, 1), text_of(size.bytes, 2)};
    {
      Server server({ours}, home);
      server.initialize();
      const Timing read = measure(size.rounds, [&](int) { server.tool("read_document", json::object{{"path", ours_doc}}); });
      // One extra read fetches the current revision for the first write. Each write's answer then
      // supplies the expectedRevision for the next.
      std::string revision = revision_in(server.tool("read_document", json::object{{"path", ours_doc}}));
      const Timing write = measure(size.rounds, [&](int i) {
        revision = revision_in(server.tool(
            "write_document",
            json::object{{"path", ours_doc}, {"content", contents[i % 2]}, {"expectedRevision", revision}}));
      });
      std::printf("%-10s %-28s %12.3f %12.3f\n", size.name, "verdanote read_document", read.median_ms, read.mean_ms);
      std::printf("%-10s %-28s %12.3f %12.3f\n", size.name, "verdanote write_document", write.median_ms,
                  write.mean_ms);
    }
    if (!peer.empty()) {
      // The peer runs under node and is given Project as its allowed directory.
      Server server({"node", peer, project}, home);
      server.initialize();
      const Timing read = measure(size.rounds, [&](int) { server.tool("read_text_file", json::object{{"path", peer_doc}}); });
      const Timing write = measure(size.rounds, [&](int i) {
        server.tool("write_file", json::object{{"path", peer_doc}, {"content", contents[i % 2]}});
      });
      std::printf("%-10s %-28s %12.3f %12.3f\n", size.name, "peer read_text_file", read.median_ms, read.mean_ms);
      std::printf("%-10s %-28s %12.3f %12.3f\n", size.name, "peer write_file", write.median_ms, write.mean_ms);
    }
  }
  // Removes the temporary home. It is skipped if an exception escapes main.
  fs::remove_all(home);
  return 0;
}
