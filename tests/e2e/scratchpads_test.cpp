// list_scratchpads, create_scratchpad, open_in_verdanote and resolve_local_path through the real
// binary, with a stub `open` first on the server's PATH that records how it was run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace fs = std::filesystem;
namespace json = boost::json;

// The whole tool-error text of a failed hand-off. The HandOff tests compare answers against it in
// full, and the create tests expect its message as openWarning.
constexpr const char* kOpenFailed = R"({"code":"openFailed","message":"Verdanote could not open this file."})";

// The temporary home folder as the app's URL writes it (its name holds only ASCII); the tests
// spell out the encoded rest of each path themselves.
std::string encoded_home(const std::string& home) {
  // Only '/', '-', '.' and '_' become escapes, and every other byte is copied unchanged. For
  // example, "/tmp/a-b.c" yields "%2Ftmp%2Fa%2Db%2Ec".
  std::string enc;
  for (char c : home) {
    if (c == '/')
      enc += "%2F";
    else if (c == '-')
      enc += "%2D";
    else if (c == '.')
      enc += "%2E";
    else if (c == '_')
      enc += "%5F";
    else
      enc += c;
  }
  return enc;
}

// The Scratchpad folder's path below the home, encoded as the expected URLs carry it. Tests put
// encoded_home before it and the file's own encoded name after it.
constexpr const char* kEncodedPad = "%2FLibrary%2FApplication%20Support%2Fcom%2Eambrelle%2Epinnock%2FScratchpad";

// A server over a temporary HOME whose PATH starts with a folder holding a stub `open`. Each run
// of the stub appends its arguments, one a line, then the targets of its standard input and
// output, then a line "--", to a record file, and exits with the status in a second file.
class ScratchpadServer {
 public:
  // With with_open false, no stub is written, so the server finds `open` only in /usr/bin or /bin.
  explicit ScratchpadServer(const std::string& settings, bool with_open = true) {
    // Settings are written before the server starts, so the handshake and the first call already
    // see them.
    home.write_settings(settings);
    bin_ = home.make_dir("bin");
    record_ = home.home() + "/open-record";
    status_ = home.home() + "/open-status";
    // The status file holds 0 from the start, so a stub run before any set_open_status succeeds.
    // The stub reads the file on every run, so a later change needs no restart.
    set_open_status("0");
    if (with_open) {
      // The stub reads the targets of its fds 0 and 1 through /proc, so tests see which streams
      // the server handed it. It also writes to stderr and stdout so tests can check where that
      // output ends up. The status "kill" makes it SIGKILL itself instead of exiting.
      const std::string script =
          "#!/bin/sh\n"
          "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
          "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
          record_ +
          "'; done\n"
          "printf '%s\\n%s\\n' \"$in\" \"$out\" >> '" +
          record_ +
          "'\n"
          "echo -- >> '" +
          record_ +
          "'\n"
          "echo 'stub open ran' >&2\n"
          "echo 'noise on standard output'\n"
          "status=$(cat '" +
          status_ +
          "')\n"
          "[ \"$status\" = kill ] && kill -KILL $$\n"
          "exit $status\n";
      const std::string stub = bin_ + "/open";
      // The temporary stream is flushed and closed at the end of this statement, before chmod
      // makes the file executable.
      std::ofstream(stub) << script;
      ::chmod(stub.c_str(), 0755);
    }
    auto env = env_with_home(home.home());
    // The stub folder comes first so it shadows any system `open`, while /usr/bin and /bin keep
    // sh, readlink, cat and kill reachable for the script.
    env["PATH"] = bin_ + ":/usr/bin:/bin";
    // The server is built only here, after PATH is set, which is why it lives in an optional.
    // initialize performs the handshake, so every test starts with a ready server.
    server_.emplace(std::vector<std::string>{}, env);
    server_->initialize();
  }

  McpProcess& server() { return *server_; }
  // An exit status, or "kill" for a stub that dies of a signal.
  void set_open_status(const std::string& status) const { std::ofstream(status_) << status << "\n"; }

  // Every run of the stub so far: its arguments followed by its stdin and stdout targets.
  std::vector<std::vector<std::string>> open_runs() const {
    // The record starts as one empty run so lines before the first "--" have a place. The "--"
    // ending the last run opens an entry that pop_back drops: two recorded runs split into three
    // entries, and two are returned. An empty record gives an empty result.
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream in(read_file(record_));
    for (std::string line; std::getline(in, line);) {
      if (line == "--") {
        runs.emplace_back();
      } else {
        runs.back().push_back(line);
      }
    }
    runs.pop_back();
    return runs;
  }
  // Only later stub runs show in open_runs after this; the stub recreates the file on its next
  // append.
  void clear_open_runs() const { fs::remove(record_); }

  // Calls a tool and returns its text; `is_error` tells whether it was a tool error.
  std::string call(const std::string& tool, const json::value& args, bool* is_error = nullptr) {
    // is_error is an optional out-parameter. When given, it reports whether the answer was a tool
    // error, and the text is returned either way.
    const auto response = server_->call_tool(tool, args);
    if (is_error) *is_error = McpProcess::tool_is_error(response);
    return McpProcess::tool_text(response);
  }
  // Expects success and parses the text as JSON. error, below, expects a tool error and returns
  // the raw text for exact comparison.
  json::value ok(const std::string& tool, const json::value& args = json::object()) {
    bool is_error = true;
    const std::string text = call(tool, args, &is_error);
    EXPECT_FALSE(is_error) << tool << ": " << text;
    return json::parse(text);
  }
  std::string error(const std::string& tool, const json::value& args = json::object()) {
    bool is_error = false;
    const std::string text = call(tool, args, &is_error);
    EXPECT_TRUE(is_error) << tool << ": " << text;
    return text;
  }

  // Public, so tests can add files or rewrite settings in the home while the server runs.
  TempHome home;

 private:
  std::string bin_, record_, status_;
  std::optional<McpProcess> server_;
};

// Full access off, Scratchpad writes on. Most tests start from these settings.
constexpr const char* kReadWrite = R"({"agentFullAccess":false,"agentScratchpadWriteAccess":true})";

// Builds the error JSON with code before message, as the server orders them. There is no escaping,
// so the message must hold no quote or backslash.
std::string error_text(const char* code, const char* message) {
  return std::string(R"({"code":")") + code + R"(","message":")" + message + "\"}";
}

TEST(Scratchpads, UntitledScratchpadsAreNumberedAndListedNewestFirst) {
  ScratchpadServer s(kReadWrite);
  const std::string pad = s.home.scratchpad();
  // A missing folder is created and lists as an empty array.
  EXPECT_EQ(s.call("list_scratchpads", json::object()), "[]");
  EXPECT_TRUE(fs::is_directory(pad));

  // No title, a title of only blanks (including a no-break space), and an empty title all fall
  // back to Untitled. Numbering starts at the bare name, then 2, then 3.
  const json::value untitled[] = {json::object(), json::object{{"title", " \t\u00a0"}}, json::object{{"title", ""}}};
  std::vector<std::string> names;
  for (const auto& args : untitled) {
    const auto out = s.ok("create_scratchpad", args);
    const auto& o = out.as_object();
    std::vector<std::string> keys;
    for (const auto& m : o) keys.emplace_back(m.key());
    // The order of keys in the answer is checked as well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "createdAtMs", "modifiedAtMs", "opened"}));
    EXPECT_TRUE(o.at("opened").as_bool());
    EXPECT_EQ(o.at("path").as_string(), pad + "/" + std::string(o.at("name").as_string()));
    EXPECT_GT(o.at("modifiedAtMs").to_number<std::uint64_t>(), 0u);
    names.emplace_back(o.at("name").as_string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Untitled.md", "Untitled 2.md", "Untitled 3.md"}));
  EXPECT_EQ(read_file(pad + "/Untitled.md"), "# Untitled\n");
  EXPECT_EQ(read_file(pad + "/Untitled 2.md"), "# Untitled 2\n");
  EXPECT_EQ(read_file(pad + "/Untitled 3.md"), "# Untitled 3\n");

  // Give the three distinct times so that the order shows; files that are no Scratchpads and a
  // Scratchpad in a subfolder stay out.
  for (auto [name, sec] : {std::pair{"Untitled.md", 3000}, {"Untitled 2.md", 1000}, {"Untitled 3.md", 2000}}) {
    // t[0] is the access time and t[1] the modification time; both are set to the same second.
    const struct timespec t[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (pad + "/" + name).c_str(), t, 0), 0);
  }
  s.home.write_file("Library/Application Support/com.ambrelle.pinnock/Scratchpad/sub/deep.md", "x");
  s.home.write_file("Library/Application Support/com.ambrelle.pinnock/Scratchpad/notes.markdown", "x");
  const auto list = s.ok("list_scratchpads");
  std::vector<std::string> listed;
  for (const auto& e : list.as_array()) listed.emplace_back(e.as_object().at("name").as_string());
  EXPECT_EQ(listed, (std::vector<std::string>{"Untitled.md", "Untitled 3.md", "Untitled 2.md"}));
  // 3000 seconds are reported in milliseconds as 3000000.
  EXPECT_EQ(list.as_array().at(0).as_object().at("modifiedAtMs").to_number<std::uint64_t>(), 3000000u);
}

TEST(Scratchpads, TitledScratchpadsTakeTheFirstFreeNumber) {
  ScratchpadServer s(kReadWrite);
  const std::string pad = s.home.scratchpad();
  // A folder named Report.md occupies the name just as a file would, so "Report" becomes Report
  // 2.md.
  fs::create_directories(pad + "/Report.md");  // a folder occupies the name
  std::ofstream(pad + "/Notes.md") << "old";
  std::ofstream(pad + "/Notes 3.md") << "old";
  std::ofstream(pad + "/Plan 2.md") << "old";
  // A dangling link still occupies Link.md; the create picks Link 2.md and leaves the link in
  // place.
  ASSERT_EQ(::symlink("/nonexistent/target", (pad + "/Link.md").c_str()), 0);

  // The cases run in order against the same folder. The second "Notes" skips the existing 3 and
  // gets 4. "Plan 2" gets " 2" appended rather than being read as Plan plus a number. Slashes,
  // colons and line feeds become '-' in the name but stay in the heading. Content is trimmed and
  // follows a blank line, and blank-only content adds nothing. "..." reduces to Untitled.md.
  struct Case {
    json::object args;
    std::string name;
    std::string body;
  } cases[] = {
      {{{"title", "Notes"}}, "Notes 2.md", "# Notes\n"},
      {{{"title", "Notes"}}, "Notes 4.md", "# Notes\n"},
      {{{"title", "Report"}}, "Report 2.md", "# Report\n"},
      {{{"title", "Plan 2"}}, "Plan 2 2.md", "# Plan 2\n"},
      {{{"title", "Link"}}, "Link 2.md", "# Link\n"},
      {{{"title", " a/b:c "}, {"content", "  Hello  "}}, "a-b-c.md", "# a/b:c\n\nHello\n"},
      {{{"title", "one\ntwo"}, {"content", " \n\t "}}, "one-two.md", "# one\ntwo\n"},
      {{{"title", "..."}}, "Untitled.md", "# ...\n"},
      {{{"title", ". .x"}}, ".x.md", "# . .x\n"},
  };
  for (const auto& c : cases) {
    const auto out = s.ok("create_scratchpad", c.args);
    EXPECT_EQ(out.as_object().at("name").as_string(), c.name) << json::serialize(c.args);
    EXPECT_EQ(read_file(pad + "/" + c.name), c.body) << c.name;
  }
  EXPECT_EQ(read_file(pad + "/Notes.md"), "old");
  EXPECT_EQ(read_file(pad + "/Notes 3.md"), "old");
  EXPECT_TRUE(fs::is_symlink(pad + "/Link.md"));
}

// All four creates are sent before any answer is read, so the server must reserve a distinct name
// for each while they overlap.
TEST(Scratchpads, PipelinedCreatesWithOneTitleGetDifferentNames) {
  ScratchpadServer s(kReadWrite);
  const json::object params{{"name", "create_scratchpad"}, {"arguments", {{"title", "Race"}}}};
  for (int id : {1, 2, 3, 4}) {
    s.server().send(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}});
  }
  std::set<std::string> names;
  for (int id : {1, 2, 3, 4}) {
    const auto response = s.server().read_response(id);
    ASSERT_FALSE(McpProcess::tool_is_error(response)) << json::serialize(response);
    names.emplace(json::parse(McpProcess::tool_text(response)).as_object().at("name").as_string());
  }
  // Compared as a set, because which id gets which number is left open.
  EXPECT_EQ(names, (std::set<std::string>{"Race.md", "Race 2.md", "Race 3.md", "Race 4.md"}));
  for (const auto& n : names) EXPECT_EQ(read_file(s.home.scratchpad() + "/" + n), "# Race\n") << n;
}

TEST(Scratchpads, NewScratchpadOpensInTheCompactWindow) {
  ScratchpadServer s(kReadWrite);
  // The expected URL encodes é as UTF-8 (%C3%A9), spaces as %20 and the dot as %2E.
  const auto out = s.ok("create_scratchpad", json::object{{"title", "Café au lait"}});
  EXPECT_TRUE(out.as_object().at("opened").as_bool());
  EXPECT_FALSE(out.as_object().contains("openWarning"));
  const std::string expected_url =
      "verdanote://mcp-open?path=" + encoded_home(s.home.home()) + kEncodedPad + "%2FCaf%C3%A9%20au%20lait%2Emd";
  // `open` never sees the protocol streams, and its standard error is the server's.
  EXPECT_EQ(s.open_runs(), (std::vector<std::vector<std::string>>{{expected_url, "/dev/null", "/dev/null"}}));
  // The stub's stderr line reaches the server's stderr. Its stdout line went to /dev/null, so it
  // never entered the protocol stream.
  EXPECT_NE(s.server().stderr_text().find("stub open ran"), std::string::npos);
}

TEST(Scratchpads, FailedOpenStillCreatesTheScratchpad) {
  ScratchpadServer s(kReadWrite);
  // With the stub exiting 3, the file is still written, and the answer carries opened false plus
  // the open failure message.
  s.set_open_status("3");
  const auto out = s.ok("create_scratchpad", json::object{{"title", "Kept"}});
  EXPECT_FALSE(out.as_object().at("opened").as_bool());
  EXPECT_EQ(out.as_object().at("openWarning").as_string(), "Verdanote could not open this file.");
  EXPECT_EQ(read_file(s.home.scratchpad() + "/Kept.md"), "# Kept\n");
}

TEST(Scratchpads, SwitchesOfAgentAccessRefuse) {
  struct Case {
    const char* settings;
    const char* tool;
    std::string error;
  } cases[] = {
      {R"({"agentFullAccess":false,"agentScratchpadAccess":false,"agentScratchpadWriteAccess":true})",
       "list_scratchpads",
       error_text("scratchpadAccessDenied", "Scratchpad access is disabled in Verdanote Agent Access settings.")},
      {R"({"agentFullAccess":false})", "create_scratchpad",
       error_text("scratchpadCreateDenied",
                  "Scratchpads require Read & write access in Verdanote Agent Access settings.")},
  };
  for (const auto& c : cases) {
    // Each case gets its own server and home, so the folder check below sees only that case's
    // refusal.
    ScratchpadServer s(c.settings);
    EXPECT_EQ(s.error(c.tool), c.error) << c.settings;
    // The refusal comes before the folder is made, so no Scratchpad folder appears.
    EXPECT_FALSE(fs::exists(s.home.scratchpad())) << c.settings;
  }
}

TEST(Scratchpads, BlockedScratchpadFolder) {
  ScratchpadServer s(kReadWrite);
  // A plain file sits where the Scratchpad folder belongs, so both listing and creating fail.
  s.home.write_file("Library/Application Support/com.ambrelle.pinnock/Scratchpad", "not a folder");
  const std::string other = s.home.write_file("doc.txt", "x");
  EXPECT_EQ(s.error("list_scratchpads"), error_text("scratchpadReadFailed", "Scratchpads could not be listed."));
  EXPECT_EQ(s.error("create_scratchpad"), error_text("scratchpadCreateFailed", "The Scratchpad could not be created."));
  // The hand-off goes on, to the main window.
  const auto out = s.ok("open_in_verdanote", json::object{{"path", other}});
  EXPECT_EQ(out.as_object().at("window").as_string(), "main");
}

TEST(HandOff, WindowAndArgumentsFollowTheCanonicalPath) {
  ScratchpadServer s(kReadWrite);
  const std::string pad = s.home.scratchpad();
  // Listing creates the folder so the links below can point into it.
  s.ok("list_scratchpads");  // creates the Scratchpad folder
  const std::string inside =
      s.home.write_file("Library/Application Support/com.ambrelle.pinnock/Scratchpad/sub/n.md", "x");
  const std::string outside = s.home.write_file("elsewhere/.env", "SECRET=1");
  // One link leads from the home into the Scratchpad folder, and another from the folder to a
  // secret file outside it.
  ASSERT_EQ(::symlink(inside.c_str(), (s.home.home() + "/to-pad.md").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (pad + "/away.md").c_str()), 0);
  // The URL of the canonical inside path. Every compact case must produce exactly this URL,
  // however its path was spelled.
  const std::string url = "verdanote://mcp-open?path=" + encoded_home(s.home.home()) + kEncodedPad + "%2Fsub%2Fn%2Emd";

  struct Case {
    std::string path;
    std::string window;
    std::string canonical;
    std::vector<std::string> args;
  } cases[] = {
      {inside, "compact", inside, {url}},
      {s.home.home() + "/to-pad.md", "compact", inside, {url}},
      {pad + "/./sub/../sub/n.md", "compact", inside, {url}},
      // A secret file outside every Project still opens: nothing of it reaches the agent.
      {outside, "main", outside, {"-b", "com.ambrelle.pinnock", outside}},
      {pad + "/away.md", "main", outside, {"-b", "com.ambrelle.pinnock", outside}},
  };
  // The window and the stub's arguments follow the resolved target. Inside the Scratchpad folder,
  // the stub gets the URL; elsewhere, it gets a -b option and the plain path.
  for (const auto& c : cases) {
    s.clear_open_runs();
    const auto out = s.ok("open_in_verdanote", json::object{{"path", c.path}});
    EXPECT_EQ(json::serialize(out),
              json::serialize(json::object{{"path", c.canonical}, {"window", c.window}, {"contentIncluded", false}}))
        << c.path;
    // The stub records its stdin and stdout targets after the arguments; both must be /dev/null.
    auto expected = c.args;
    expected.push_back("/dev/null");
    expected.push_back("/dev/null");
    EXPECT_EQ(s.open_runs(), (std::vector<std::vector<std::string>>{expected})) << c.path;
  }
}

TEST(HandOff, RefusalsAndFailuresLeaveTheServerServing) {
  ScratchpadServer s(kReadWrite);
  const std::string file = s.home.write_file("doc.txt", "x");
  const std::string folder = s.home.make_dir("folder");
  const std::string not_absolute = error_text("invalidPath", "Verdanote MCP requires an absolute path.");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"doc.txt", not_absolute},
      {"~/doc.txt", not_absolute},
      {"", not_absolute},
      {s.home.home() + "/missing.txt", error_text("pathNotFound", "The requested local path does not exist.")},
      {folder, error_text("invalidPath", "Only files can be opened in Verdanote.")},
      {"/dev/null", error_text("invalidPath", "Only files can be opened in Verdanote.")},
  };
  // Each of these is refused before the stub is run, which the empty record below confirms.
  for (const auto& c : cases)
    EXPECT_EQ(s.error("open_in_verdanote", json::object{{"path", c.path}}), c.error) << c.path;
  EXPECT_TRUE(s.open_runs().empty());

  // Exit statuses 1 and 255, and death by a signal, all map to the same openFailed answer. The
  // final call with status 0 shows the server still serving.
  for (const char* status : {"1", "255", "kill"}) {
    s.set_open_status(status);
    EXPECT_EQ(s.error("open_in_verdanote", json::object{{"path", file}}), kOpenFailed) << status;
  }
  s.set_open_status("0");
  EXPECT_EQ(s.ok("open_in_verdanote", json::object{{"path", file}}).as_object().at("window").as_string(), "main");
}

TEST(HandOff, MissingOpenCommandFails) {
  // Without a stub, the hand-off fails just as a failed open does, and create still writes its
  // file but reports it as not opened.
  ScratchpadServer s(kReadWrite, /*with_open=*/false);
  const std::string file = s.home.write_file("doc.txt", "x");
  EXPECT_EQ(s.error("open_in_verdanote", json::object{{"path", file}}), kOpenFailed);
  const auto out = s.ok("create_scratchpad", json::object{{"title", "Still"}});
  EXPECT_FALSE(out.as_object().at("opened").as_bool());
  EXPECT_EQ(out.as_object().at("openWarning").as_string(), "Verdanote could not open this file.");
}

TEST(HandOff, OpenNeedsMcpAccessBeforeAnyPathTest) {
  ScratchpadServer s(kReadWrite);
  // MCP access is turned off after the server started. A relative path would otherwise give
  // invalidPath, so getting this answer shows the access check runs first.
  s.home.write_settings(R"({"agentMcpEnabled":false})");
  const std::string off =
      error_text("mcpAccessDisabled", "MCP access is turned off in Verdanote Agent Access settings.");
  EXPECT_EQ(s.error("open_in_verdanote", json::object{{"path", "relative"}}), off);
  EXPECT_EQ(s.error("resolve_local_path", json::object{{"path", "relative"}}), off);
}

TEST(ResolveLocalPath, CanonicalPathAndClassification) {
  ScratchpadServer s(kReadWrite);
  const std::string project = s.home.make_dir("Projects/Alpha");
  // Full access is off, and only this Project is allowed.
  s.home.write_settings(std::string(R"({"agentFullAccess":false,"vaults":[")") + project +
                        R"("],"agentAllowedProjects":[")" + project + R"("]})");
  const std::string secret = s.home.write_file("Projects/Alpha/config/.env", "X=1");
  const std::string outside = s.home.write_file("other/doc.txt", "x");
  // plain.txt has an ordinary name but links to the .env file, so it resolves to that path and is
  // classified secret.
  ASSERT_EQ(::symlink(secret.c_str(), (project + "/plain.txt").c_str()), 0);

  struct Case {
    std::string path;
    std::string result;
  } cases[] = {
      {project + "/",
       json::serialize(json::object{{"path", project}, {"classification", "ordinary"}, {"contentIncluded", false}})},
      {project + "/config/../config/.env",
       json::serialize(json::object{{"path", secret}, {"classification", "secret"}, {"contentIncluded", false}})},
      {project + "/plain.txt",
       json::serialize(json::object{{"path", secret}, {"classification", "secret"}, {"contentIncluded", false}})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::serialize(s.ok("resolve_local_path", json::object{{"path", c.path}})), c.result) << c.path;
  // A file outside the allowed Project is refused even though it exists.
  EXPECT_EQ(s.error("resolve_local_path", json::object{{"path", outside}}),
            error_text("pathOutsideApprovedScope",
                       "The requested path is outside the scope allowed in Verdanote Agent Access settings."));
  EXPECT_EQ(s.error("resolve_local_path", json::object{{"path", "~/x"}}),
            error_text("invalidPath", "Verdanote MCP requires an absolute path."));
  // Resolving never runs the stub.
  EXPECT_TRUE(s.open_runs().empty());
}

}  // namespace
