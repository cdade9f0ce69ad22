// Test harness: the real binary over pipes, and a temporary HOME.
#include "mcp_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace testing_support {
namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

TempHome::TempHome() {
  // mkdtemp replaces the trailing XXXXXX in place and creates the directory.
  std::string tmpl = (fs::temp_directory_path() / "verdanote-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical from the start, so that expected paths compare with what the server reports.
  root_ = fs::canonical(tmpl).string();
}

TempHome::~TempHome() {
  std::error_code ec;
  // Make everything writable/searchable again so that tests that remove permissions clean up.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinked directories are skipped, since chmod follows the link; skip_permission_denied and
    // the error code keep one unreadable entry from ending the walk.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(root_.c_str(), 0755);
  // Errors go into ec, so a failed cleanup never throws from the destructor.
  fs::remove_all(root_, ec);
}

std::string TempHome::app_data() const { return root_ + "/Library/Application Support/com.ambrelle.pinnock"; }

void TempHome::write_settings(const std::string& json) const {
  fs::create_directories(app_data());
  // Written aside and renamed so that a server reading concurrently never sees half a file.
  const std::string tmp = app_data() + "/.session.json.tmp";
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << json;
  fs::rename(tmp, app_data() + "/session.json");
}

std::string TempHome::make_dir(const std::string& relative) const {
  const std::string p = root_ + "/" + relative;
  fs::create_directories(p);
  return p;
}

std::string TempHome::write_file(const std::string& relative, const std::string& content) const {
  const std::string p = root_ + "/" + relative;
  // Parent directories of a nested relative path are created first; the full path is returned.
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  return p;
}

NoFreeDescriptors::NoFreeDescriptors() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  saved_soft_ = limit.rlim_cur;
  // dup returns the smallest descriptor number not in use, closed again at once.
  const int lowest_free = ::dup(0);
  if (lowest_free < 0) throw std::runtime_error("dup failed");
  ::close(lowest_free);
  // With the soft limit equal to that number, every lower descriptor is in use and no new one may
  // reach it: if 0 to 5 are open, dup gives 6, the limit becomes 6 and any further open fails with
  // EMFILE. The hard limit is kept, so the destructor can raise the soft limit back.
  limit.rlim_cur = static_cast<rlim_t>(lowest_free);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

NoFreeDescriptors::~NoFreeDescriptors() {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(saved_soft_);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

int open_descriptor_count() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count - 1;  // the listing's own
}

unsigned server_workers() {
  cpu_set_t cores;
  // The cores this process may run on, which can be fewer than the machine has; when affinity
  // cannot be read, the hardware count, at least 1.
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(CPU_COUNT(&cores));
}

std::string read_file(const std::string& path) {
  // A missing or unreadable file yields an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> env_with_home(const std::string& home) {
  // Only HOME and PATH, so nothing else of the test's environment reaches the server except the
  // sanitizer settings the constructor adds.
  return {{"HOME", home}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
}

McpProcess::McpProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                       std::optional<uid_t> as_user, Streams streams, Start start) {
  // A server that has ended while the test still writes to it shows as a failed write instead of
  // ending the test.
  ::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps all six ends out of the server except where dup2 places a server end on 0, 1
  // or 2, which clears the flag on that copy.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (streams == Streams::kNonBlocking) {
    // Only the server's ends: each end of a pipe has a file status of its own.
    for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  const int server_ends[3] = {in_pipe[0], out_pipe[1], err_pipe[1]};
  bool closed[3] = {false, false, false};
  // Each entry of start.closed indexes the three standard streams, so it must be 0, 1 or 2.
  for (int fd : start.closed) closed[fd] = true;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A closed stream is closed in the server instead of wired to its pipe, so the server starts
  // without that descriptor.
  for (int i = 0; i < 3; ++i) {
    if (closed[i]) {
      posix_spawn_file_actions_addclose(&actions, i);
    } else {
      posix_spawn_file_actions_adddup2(&actions, server_ends[i], i);
    }
  }

  // argv[0] is the binary's path, then the test's arguments; the strings live in argv_s, which
  // must outlive the spawn.
  std::vector<std::string> argv_s{VERDANOTE_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Sanitizer settings of the test run reach the server too.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    // A variable the test set itself wins over the run's own.
    if (const char* v = std::getenv(keep); v && !env.count(keep)) env[keep] = v;
  }
  std::vector<std::string> env_s;
  for (auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = 0;
  // posix_spawn covers the plain case; a file limit or a change of user needs code between fork
  // and exec, which spawn file actions cannot express.
  if (!as_user && !start.open_files) {
    rc = ::posix_spawn(&pid_, VERDANOTE_BINARY, &actions, nullptr, argv.data(), envp.data());
  } else {
    std::string program = VERDANOTE_BINARY;
    if (as_user) {
      // The binary is copied into a fresh directory made 0755 so the other user can reach and run
      // it; the destructor removes the copy.
      std::string dir = (fs::temp_directory_path() / "verdanote-bin-XXXXXX").string();
      if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      binary_copy_dir_ = dir;
      program = dir + "/verdanote-mcp";
      fs::copy_file(VERDANOTE_BINARY, program);
      ::chmod(dir.c_str(), 0755);
      ::chmod(program.c_str(), 0755);
      argv[0] = program.data();
    }
    struct rlimit limit {};
    if (start.open_files) {
      ::getrlimit(RLIMIT_NOFILE, &limit);
      // Only the soft limit changes, and it is computed before fork so the child just applies it.
      limit.rlim_cur = *start.open_files;
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      for (int i = 0; i < 3; ++i) {
        if (closed[i]) {
          ::close(i);
        } else {
          ::dup2(server_ends[i], i);
        }
      }
      // Status 126 marks a setup step that failed in the child and 127 an exec that failed, both
      // visible to wait.
      if (start.open_files && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
      if (as_user) {
        const uid_t uid = *as_user;
        // Supplementary groups and the group come first, since once setuid drops root they can no
        // longer be changed; the group id is set to the same number as the user id.
        if (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
      }
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the server ends are closed so the test sees end of file on stdout and
  // stderr once the server exits, and the server sees it on stdin when the test closes its end.
  for (int fd : server_ends) ::close(fd);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  // The test's end of a stream that the server never had is closed too: nothing comes through it.
  int* const ours[3] = {&in_fd_, &out_fd_, &err_fd_};
  const int test_ends[3] = {in_pipe[1], out_pipe[0], err_pipe[0]};
  for (int i = 0; i < 3; ++i) {
    if (closed[i]) {
      ::close(test_ends[i]);
    } else {
      *ours[i] = test_ends[i];
    }
  }
  // Non-blocking so drain_stderr(false) returns at once when nothing is waiting.
  if (err_fd_ >= 0) ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

McpProcess::~McpProcess() {
  // A server already reaped by a wait is not signalled again; otherwise it is killed and reaped
  // here so no zombie remains.
  if (!exit_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  for (int fd : {in_fd_, out_fd_, err_fd_}) {
    if (fd >= 0) ::close(fd);
  }
  if (!binary_copy_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(binary_copy_dir_, ec);
  }
}

// Loops over partial writes and retries after a signal; returns 0 or the failed write's errno,
// EPIPE for a server that has ended, since SIGPIPE is ignored.
int McpProcess::write_input(const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(in_fd_, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

void McpProcess::send_raw(const std::string& bytes) {
  if (const int error = write_input(bytes); error != 0)
    ADD_FAILURE() << "write to server failed: " << std::strerror(error);
}

// Unlike send, a failed write comes back as false and is not recorded as a test failure.
bool McpProcess::offer(const boost::json::value& message) {
  return write_input(boost::json::serialize(message) + "\n") == 0;
}

void McpProcess::send_line(const std::string& line) { send_raw(line + "\n"); }

void McpProcess::send(const boost::json::value& message) { send_line(boost::json::serialize(message)); }

// Appends at most one read of stdout to out_buf_ and returns true; false at the deadline, at end
// of file, on an error, or when stdout was closed.
bool McpProcess::fill_stdout(clock::time_point deadline) {
  if (out_fd_ < 0) return false;
  for (;;) {
    // Stderr is drained on each pass so a server writing much to it does not stall while the test
    // waits on stdout.
    drain_stderr(false);
    const auto now = clock::now();
    if (now >= deadline) return false;
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    struct pollfd pfd {
      out_fd_, POLLIN, 0
    };
    // Polls in slices of at most 200 ms so the stderr drain runs often; a timeout or an
    // interrupted poll loops back to the deadline check.
    const int r = ::poll(&pfd, 1, std::min(ms, 200));
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out_buf_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

// With block false it reads what is there and returns at EAGAIN; with block true it keeps reading
// until two seconds pass with nothing new or the pipe reaches end of file, which gathers the last
// output of a server that has exited.
void McpProcess::drain_stderr(bool block) {
  if (err_fd_ < 0) return;
  char buf[4096];
  for (;;) {
    if (block) {
      struct pollfd pfd {
        err_fd_, POLLIN, 0
      };
      if (::poll(&pfd, 1, 2000) <= 0) return;
    }
    const ssize_t n = ::read(err_fd_, buf, sizeof buf);
    if (n <= 0) return;
    err_buf_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> McpProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  for (;;) {
    // Returns the first complete line without its newline; a partial line stays in out_buf_ for
    // the next call.
    if (auto nl = out_buf_.find('\n'); nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      return line;
    }
    if (!fill_stdout(deadline)) return std::nullopt;
  }
}

boost::json::value McpProcess::read_json(std::chrono::milliseconds timeout) {
  // Messages that read_response set aside come first, in the order they arrived.
  if (!pending_.empty()) {
    auto v = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return v;
  }
  auto line = read_line(timeout);
  if (!line) {
    ADD_FAILURE() << "no line from the server within the timeout";
    // A timeout or a malformed line is recorded as a failure and yields a null value.
    return nullptr;
  }
  boost::system::error_code ec;
  auto v = boost::json::parse(*line, ec);
  if (ec) {
    ADD_FAILURE() << "server line is not JSON: " << *line;
    return nullptr;
  }
  return v;
}

boost::json::value McpProcess::read_response(const boost::json::value& id, std::chrono::milliseconds timeout) {
  // A response an earlier call set aside is taken from pending_ before reading more.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->is_object() && it->as_object().if_contains("id") && it->as_object().at("id") == id) {
      auto v = std::move(*it);
      pending_.erase(it);
      return v;
    }
  }
  const auto deadline = clock::now() + timeout;
  for (;;) {
    const auto now = clock::now();
    if (now >= deadline) break;
    // Each read gets only the time left, so the whole wait stays within one timeout.
    auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (!line) break;
    boost::system::error_code ec;
    auto v = boost::json::parse(*line, ec);
    if (ec) {
      ADD_FAILURE() << "server line is not JSON: " << *line;
      // A malformed line is recorded as a failure and skipped; the wait for the id goes on.
      continue;
    }
    if (v.is_object() && v.as_object().if_contains("id") && v.as_object().at("id") == id) return v;
    // Messages with other ids, and notifications, wait in pending_ for later read_json or
    // read_response calls.
    pending_.push_back(std::move(v));
  }
  ADD_FAILURE() << "no response with id " << boost::json::serialize(id);
  return nullptr;
}

boost::json::value McpProcess::initialize(const std::string& protocol_version) {
  // Each initialize and call_tool takes a new id from next_id_.
  const long id = next_id_++;
  send(boost::json::object{{"jsonrpc", "2.0"},
                           {"id", id},
                           {"method", "initialize"},
                           {"params",
                            {{"protocolVersion", protocol_version},
                             {"capabilities", boost::json::object()},
                             {"clientInfo", {{"name", "tests"}, {"version", "1"}}}}}});
  auto response = read_response(id);
  // The initialized notification is sent even when the response failed.
  send(boost::json::object{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  if (response.is_object() && response.as_object().if_contains("result")) return response.as_object().at("result");
  ADD_FAILURE() << "initialize failed: " << boost::json::serialize(response);
  return nullptr;
}

boost::json::value McpProcess::call_tool(const std::string& name, const boost::json::value& arguments) {
  const long id = next_id_++;
  boost::json::object params{{"name", name}};
  // Arguments are left out of params when null.
  if (!arguments.is_null()) params["arguments"] = arguments;
  send(boost::json::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}});
  return read_response(id);
}

std::string McpProcess::tool_text(const boost::json::value& response) {
  const auto* result = response.is_object() ? response.as_object().if_contains("result") : nullptr;
  if (!result || !result->is_object()) {
    ADD_FAILURE() << "not a tool result: " << boost::json::serialize(response);
    return {};
  }
  const auto& content = result->as_object().at("content").as_array();
  // The result must hold exactly one content item; its text is returned, and a missing field
  // throws from at().
  EXPECT_EQ(content.size(), 1u);
  return std::string(content.at(0).as_object().at("text").as_string());
}

bool McpProcess::tool_is_error(const boost::json::value& response) {
  const auto* result = response.is_object() ? response.as_object().if_contains("result") : nullptr;
  if (!result || !result->is_object()) {
    ADD_FAILURE() << "not a tool result: " << boost::json::serialize(response);
    // Anything that is not a tool result, such as a JSON-RPC error, counts as an error after a
    // failure is recorded.
    return true;
  }
  return result->as_object().at("isError").as_bool();
}

void McpProcess::close_stdin() {
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
}

void McpProcess::close_stdout() {
  if (out_fd_ >= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
}

std::optional<Exit> McpProcess::wait(std::chrono::milliseconds timeout) { return wait_for_exit(timeout, true); }

std::optional<Exit> McpProcess::wait_unread(std::chrono::milliseconds timeout) { return wait_for_exit(timeout, false); }

std::optional<Exit> McpProcess::wait_for_exit(std::chrono::milliseconds timeout, bool read_stdout) {
  // A known exit is returned again, including after a timeout, which records the kill but returns
  // nothing the first time.
  if (exit_) return exit_;
  const auto deadline = clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      Exit e;
      e.exited = WIFEXITED(st);
      // A normal exit keeps its status; death by a signal is stored as the negated signal number,
      // so SIGKILL gives -SIGKILL.
      e.status = e.exited ? WEXITSTATUS(st) : -WTERMSIG(st);
      exit_ = e;
      // The blocking drain gathers the server's last writes to stderr still in the pipe.
      drain_stderr(true);
      return exit_;
    }
    // At the deadline the server is killed and reaped, and exit_ is set so the destructor does not
    // signal it again.
    if (clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      exit_ = Exit{false, -SIGKILL};
      return std::nullopt;
    }
    drain_stderr(false);
    if (!read_stdout) {
      // In this mode stdout stays in the pipe and only stderr is drained between checks.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // Keep reading stdout so that a server writing a lot never blocks on a full pipe.
    char buf[65536];
    struct pollfd pfd {
      out_fd_, POLLIN, 0
    };
    if (::poll(&pfd, 1, 20) > 0) {
      const ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n > 0) out_buf_.append(buf, static_cast<std::size_t>(n));
    }
  }
}

std::string McpProcess::stderr_text() {
  drain_stderr(false);
  return err_buf_;
}

std::string McpProcess::rest_of_stdout() {
  for (;;) {
    char buf[65536];
    struct pollfd pfd {
      out_fd_, POLLIN, 0
    };
    // Reads until 100 ms pass with nothing new or end of file; returns what was buffered plus what
    // came, and empties the buffer.
    if (::poll(&pfd, 1, 100) <= 0) break;
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    out_buf_.append(buf, static_cast<std::size_t>(n));
  }
  std::string all = std::move(out_buf_);
  out_buf_.clear();
  return all;
}

RunResult run_to_end(std::vector<std::string> args, std::map<std::string, std::string> env, const std::string& input,
                     std::optional<uid_t> as_user) {
  McpProcess p(std::move(args), std::move(env), as_user);
  if (!input.empty()) p.send_raw(input);
  // Closing stdin gives the server end of file after the input.
  p.close_stdin();
  RunResult r;
  auto e = p.wait();
  if (!e) ADD_FAILURE() << "process did not end";
  // When the wait ran out, the process was killed and the result holds a default Exit.
  r.exit = e.value_or(Exit{});
  r.out = p.rest_of_stdout();
  r.err = p.stderr_text();
  return r;
}

uid_t unknown_user_id() {
  uid_t uid = 54321;
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

boost::json::object request(const boost::json::value& id, const std::string& method, const boost::json::value& params) {
  boost::json::object m{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Params are left out when null.
  if (!params.is_null()) m["params"] = params;
  return m;
}

boost::json::object notification(const std::string& method, const boost::json::value& params) {
  boost::json::object m{{"jsonrpc", "2.0"}, {"method", method}};
  // A notification has no id, so JSON-RPC expects no reply to it.
  if (!params.is_null()) m["params"] = params;
  return m;
}

boost::json::object initialize_request(const boost::json::value& id, const std::string& version) {
  return request(id, "initialize",
                 boost::json::object{{"protocolVersion", version},
                                     {"capabilities", boost::json::object()},
                                     {"clientInfo", {{"name", "tests"}, {"version", "1"}}}});
}

boost::json::object request_meta(const std::string& version) {
  return boost::json::object{{"io.modelcontextprotocol/protocolVersion", version},
                             {"io.modelcontextprotocol/clientCapabilities", boost::json::object()}};
}

// One message as a line of the newline-delimited stream.
std::string line_of(const boost::json::value& message) { return boost::json::serialize(message) + "\n"; }

std::vector<boost::json::value> json_lines(const std::string& out) {
  std::vector<boost::json::value> lines;
  std::size_t start = 0;
  // Splits on newlines: a trailing newline adds no empty line, as the loop ends when start reaches
  // the end, but an empty line in the middle fails to parse and is recorded; "{}\n[]\n" gives two
  // values.
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(start, nl - start);
    start = nl + 1;
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    if (ec) {
      ADD_FAILURE() << "server line is not JSON: " << line;
      continue;
    }
    lines.push_back(std::move(v));
  }
  return lines;
}

boost::json::value by_id(const std::vector<boost::json::value>& messages, const boost::json::value& id) {
  for (const auto& m : messages) {
    // The first message with the id wins.
    if (m.is_object() && m.as_object().if_contains("id") && m.as_object().at("id") == id) return m;
  }
  ADD_FAILURE() << "no message with id " << boost::json::serialize(id);
  return nullptr;
}

}  // namespace testing_support
