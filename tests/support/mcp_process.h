// Test harness: runs the real verdanote-mcp binary over pipes with a chosen environment, and a
// temporary HOME with the app-data folder laid out for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

namespace testing_support {

// A temporary folder removed (recursively) on destruction. `home()` doubles as HOME.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& home() const { return root_; }
  // home/Library/Application Support/com.ambrelle.pinnock (not created until asked for).
  std::string app_data() const;
  std::string scratchpad() const { return app_data() + "/Scratchpad"; }
  // Writes app_data()/session.json (creating the folders).
  void write_settings(const std::string& json) const;
  // Creates a folder (with parents) below the home and returns its absolute path.
  std::string make_dir(const std::string& relative) const;
  // Writes a file (creating parent folders) below the home and returns its absolute path.
  std::string write_file(const std::string& relative, const std::string& content) const;

 private:
  std::string root_;
};

struct Exit {
  bool exited = false;  // a normal exit (not a signal)
  int status = -1;      // the exit status when exited
};

class McpProcess {
 public:
  // How the server's standard streams are handed to it: some hosts give non-blocking pipes.
  enum class Streams { kBlocking, kNonBlocking };

  // How the process starts beside its streams and user.
  struct Start {
    // Standard streams (0, 1, 2) that are closed when the server starts, instead of piped.
    std::vector<int> closed;
    // The soft limit of open files the server starts with, when set.
    std::optional<unsigned> open_files;
  };

  // Starts the binary with `args` (without the program path) and the given environment; HOME is
  // taken from `env` like any other variable. `path_prefix`, when set, goes first on PATH.
  // With `as_user`, the process runs under that user and group id (the test must be root) from
  // a world-readable copy of the binary, so that no folder of the build tree needs to be open to it.
  explicit McpProcess(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                      std::optional<uid_t> as_user = std::nullopt, Streams streams = Streams::kBlocking,
                      Start start = {});
  ~McpProcess();
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  // Writes `line` and a line feed to the server's standard input.
  void send_line(const std::string& line);
  // Writes raw bytes to the server's standard input.
  void send_raw(const std::string& bytes);
  // Sends a JSON-RPC message (compact) as one line.
  void send(const boost::json::value& message);
  // Sends a message unless the server no longer reads its input (it may have ended): false then.
  bool offer(const boost::json::value& message);

  // The next line of standard output (without its line feed), or nothing at timeout or end.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next line parsed as JSON; fails the test (and returns null) when it is not JSON.
  boost::json::value read_json(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads lines until one whose "id" equals `id`; other lines are kept for later reads.
  boost::json::value read_response(const boost::json::value& id,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Sends initialize (with the given protocol version) and notifications/initialized; returns the
  // initialize result.
  boost::json::value initialize(const std::string& protocol_version = "2025-11-25");
  // A tools/call with the next id; returns the whole response.
  boost::json::value call_tool(const std::string& name, const boost::json::value& arguments);
  // For a tools/call response that holds a tool result: its one text item.
  static std::string tool_text(const boost::json::value& response);
  static bool tool_is_error(const boost::json::value& response);

  // Closes the server's standard input.
  void close_stdin();
  // Closes the read end of the server's standard output, as a peer that goes away does.
  void close_stdout();
  // Waits for the process to end; nothing at timeout (the process is then killed).
  std::optional<Exit> wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // The same, but never reading standard output meanwhile, as a peer that stopped reading.
  std::optional<Exit> wait_unread(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Everything the server wrote to standard error so far (complete after wait()).
  std::string stderr_text();
  // Everything left on standard output (after the process ended).
  std::string rest_of_stdout();
  pid_t pid() const { return pid_; }

 private:
  bool fill_stdout(std::chrono::steady_clock::time_point deadline);
  // Writes all of `bytes` to the server's standard input; the errno of a failed write, or 0.
  int write_input(const std::string& bytes);
  std::optional<Exit> wait_for_exit(std::chrono::milliseconds timeout, bool read_stdout);
  void drain_stderr(bool block);

  pid_t pid_ = -1;
  std::string binary_copy_dir_;  // the copy of the binary for `as_user`, removed on destruction
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buf_;
  std::string err_buf_;
  std::vector<boost::json::value> pending_;
  long next_id_ = 1000;
  std::optional<Exit> exit_;
};

// Runs the binary to its end with `args`, no input, and returns exit + stdout + stderr.
struct RunResult {
  Exit exit;
  std::string out;
  std::string err;
};
RunResult run_to_end(std::vector<std::string> args, std::map<std::string, std::string> env,
                     const std::string& input = "", std::optional<uid_t> as_user = std::nullopt);

// While it lives, this process can open no further descriptor: its soft limit of open files is
// lowered to the lowest free descriptor number (and put back on destruction).
class NoFreeDescriptors {
 public:
  NoFreeDescriptors();
  ~NoFreeDescriptors();
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  unsigned long saved_soft_ = 0;
};

// The number of descriptors this process has open now.
int open_descriptor_count();

// How many workers a server started from this process runs: one per core it may run on (it
// inherits this process's affinity).
unsigned server_workers();

// A user id that the user database does not know (for running without a home folder).
uid_t unknown_user_id();

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::string& path);

// The environment most tests want: HOME and a PATH that holds the system folders.
std::map<std::string, std::string> env_with_home(const std::string& home);

// Message builders for protocol tests. `params` is left out when null.
boost::json::object request(const boost::json::value& id, const std::string& method,
                            const boost::json::value& params = nullptr);
boost::json::object notification(const std::string& method, const boost::json::value& params = nullptr);
// An initialize request for `version` with minimal client information.
boost::json::object initialize_request(const boost::json::value& id, const std::string& version);
// A "_meta" object with the per-request protocol version and client capabilities.
boost::json::object request_meta(const std::string& version);
// One line of compact JSON (with its line feed).
std::string line_of(const boost::json::value& message);
// Every line of `out` parsed as JSON; a line that is not JSON fails the test.
std::vector<boost::json::value> json_lines(const std::string& out);
// The message with this id among `messages`; null (and a test failure) when there is none.
boost::json::value by_id(const std::vector<boost::json::value>& messages, const boost::json::value& id);

}  // namespace testing_support
