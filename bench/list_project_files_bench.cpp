// Benchmark (run by hand, not a test): list_project_files on a generated Project of many files,
// the first page and a page in the middle, in process and through the real binary over pipes.
// bench/list_project_files_bench.sh runs it side by side with find-and-sort and ripgrep.
//
//   bench_list_project_files_bench generate ROOT FILES   a tree of FILES files, 20 a folder
//   bench_list_project_files_bench run ROOT [reps]       the handler in process
//   bench_list_project_files_bench binary BIN ROOT [reps]  the server over pipes
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "fixtures.h"
#include "mcp/files/files_handlers.h"
#include "mcp/tools/run_handler.h"
#include "piped_server.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A temporary HOME whose settings allow ROOT.
struct Home {
  std::string home, app_data;
  // A temporary HOME whose session.json names only root as a vault. root is serialized through
  // boost::json, so quotes and backslashes in it are escaped. The destructor removes the folder
  // and ignores errors.
  explicit Home(const std::string& root) {
    std::string tmpl = (fs::temp_directory_path() / "verdanote-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::exit(2);
    home = fs::canonical(tmpl).string();
    app_data = home + "/Library/Application Support/com.ambrelle.pinnock";
    fs::create_directories(app_data);
    const std::string json = "{\"vaults\":[" + boost::json::serialize(boost::json::value(root)) + "]}";
    FILE* f = std::fopen((app_data + "/session.json").c_str(), "wb");
    std::fwrite(json.data(), 1, json.size(), f);
    std::fclose(f);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

// The cursor of a page in the middle: after the first half of the top-level folders.
std::string middle_cursor() { return "d" + std::to_string(bench::kTreeFanout / 2); }

struct Stats {
  std::vector<double> ms;
  // Sorts the times: front() is the minimum and ms[size/2] the upper middle.
  void report(const char* what, std::size_t entries) {
    std::sort(ms.begin(), ms.end());
    std::printf("  %-34s min %8.1f ms  median %8.1f ms  (%zu runs, %zu entries a page)\n", what, ms.front(),
                ms[ms.size() / 2], ms.size(), entries);
  }
};

// Counts the entries in the "files" array of a tool result's JSON text.
std::size_t entries_of(const std::string& text) {
  const boost::json::value v = boost::json::parse(text);
  return v.at("files").as_array().size();
}

// The same for a result called in process, whose text is held escaped as the answer line carries it.
std::size_t entries_of(const verdanote::ToolResult& result) {
  // The body is held escaped. Wrapping it in quotes and parsing it as a JSON string unescapes it
  // once, and entries_of then parses the result object.
  return entries_of(std::string(boost::json::parse("\"" + std::string(result.text.body()) + "\"").as_string()));
}

// Calls the handler directly with a ServerState read from the temporary app data. Each rep times
// the first page (no cursor, limit 1000) and a page starting at cursor "d11", since kTreeFanout 22
// / 2 = 11. The entry counts come from the last rep.
int run_in_process(const std::string& root, int reps) {
  const std::string canonical = fs::canonical(root).string();
  Home home(canonical);
  const verdanote::ServerState state{home.app_data};
  Stats first, middle;
  std::size_t first_n = 0, middle_n = 0;
  for (int i = 0; i < reps; ++i) {
    auto start = Clock::now();
    const auto a = verdanote::run_handler<&verdanote::list_project_files>(
        state, verdanote::ListProjectFilesParams{canonical, std::nullopt, 1000});
    first.ms.push_back(ms_since(start));
    start = Clock::now();
    const auto b = verdanote::run_handler<&verdanote::list_project_files>(
        state, verdanote::ListProjectFilesParams{canonical, middle_cursor(), 1000});
    middle.ms.push_back(ms_since(start));
    // An error result stops the run before its entries are counted.
    if (a.is_error || b.is_error) {
      std::fprintf(stderr, "tool error: %.*s %.*s\n", static_cast<int>(a.text.body().size()), a.text.body().data(),
                   static_cast<int>(b.text.body().size()), b.text.body().data());
      return 1;
    }
    first_n = entries_of(a);
    middle_n = entries_of(b);
  }
  std::printf("list_project_files in process on %s\n", canonical.c_str());
  first.report("first page (limit 1000)", first_n);
  middle.report("middle page", middle_n);
  struct rusage ru;
  ::getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is taken as KiB and divided by 1024 for MiB. It covers the whole bench process,
  // including the handler's work.
  std::printf("  peak resident memory of the process: %.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}

// Sends initialize and the initialized notification in one write, then needs a "result" in the
// first answer line. Each rep then sends two calls with ids i*2+which+1: ids 1 and 2 for rep 0, 3
// and 4 for rep 1. Each time covers the write and the read of the answer line.
int run_binary(const std::string& binary, const std::string& root, int reps) {
  const std::string canonical = fs::canonical(root).string();
  Home home(canonical);
  const auto server = bench::spawn_piped({binary}, {"HOME=" + home.home, "PATH=/usr/bin:/bin"});
  if (!server) return 2;
  const pid_t pid = server->pid;
  bench::LineReader reader(server->from);
  // Yields an empty string once the server closes its output, so the find or parse that follows
  // fails.
  auto read_line = [&]() -> std::string { return reader.next().value_or(std::string()); };
  bench::write_all(server->to,
                   R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                   R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
                   "\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  if (read_line().find("\"result\"") == std::string::npos) return 2;
  Stats first, middle;
  std::size_t first_n = 0, middle_n = 0;
  const std::string project = boost::json::serialize(boost::json::value(canonical));
  for (int i = 0; i < reps; ++i) {
    for (int which = 0; which < 2; ++which) {
      const std::string cursor = which ? ",\"cursor\":\"" + middle_cursor() + "\"" : "";
      const auto start = Clock::now();
      bench::write_all(server->to,
                       "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i * 2 + which + 1) +
                           ",\"method\":\"tools/call\",\"params\":{\"name\":\"list_project_files\",\"arguments\":"
                           "{\"projectPath\":" +
                           project + ",\"limit\":1000" + cursor + "}}}\n");
      const std::string response = read_line();
      (which ? middle : first).ms.push_back(ms_since(start));
      const boost::json::value v = boost::json::parse(response);
      const auto& result = v.at("result");
      // A tool error ends the run with exit code 1. at() throws if the flag is absent.
      if (result.at("isError").as_bool()) return 1;
      const std::size_t n = entries_of(std::string(result.at("content").at(0).at("text").as_string()));
      (which ? middle_n : first_n) = n;
    }
  }
  ::close(server->to);
  // After the input is closed the server can exit. wait4 reaps it and fills ru with the child's
  // usage, whose ru_maxrss is the server's peak resident size.
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  ::close(server->from);
  std::printf("list_project_files through %s over pipes\n", binary.c_str());
  first.report("first page (limit 1000)", first_n);
  middle.report("middle page", middle_n);
  std::printf("  peak resident memory of the server: %.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, writing to a server that has exited returns an error instead of killing
  // the bench.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc > 3) {
    const std::size_t files = std::strtoull(argv[3], nullptr, 10);
    if (!bench::generate_tree(argv[2], files)) return 2;
    std::printf("generated %zu files under %s\n", files, argv[2]);
    return 0;
  }
  // Five reps unless a count is given.
  if (mode == "run" && argc > 2) return run_in_process(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
  if (mode == "binary" && argc > 3) return run_binary(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 5);
  std::fprintf(stderr, "usage: %s generate ROOT FILES | run ROOT [reps] | binary BIN ROOT [reps]\n", argv[0]);
  return 2;
}
