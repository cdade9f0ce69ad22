// The scope under races with a second process: while a child keeps exchanging a Project folder
// with a symbolic link that leads outside (or to a secret folder), reads, creates and updates
// through that folder never return, create or change anything outside, and every answer is the
// inside file's or the tool's failure. Also: an update waiting for another process's lock while
// the folder is swapped, and the settings file, which no write through the server may reach.
// And the file itself: while a child exchanges a document's name with a hard link to the settings
// file (a backup the user keeps in a Project or in the Scratchpad folder) or with a secret file
// of two links, an update writes only the file its checks saw.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "support/exchanger.h"
#include "support/mcp_process.h"
#include "support/settings_links.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {
using namespace testing_support;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// Every entry below `root` (links not followed) with the status that a write would change.
struct Seen {
  ino_t ino;
  std::int64_t mtime_ns, ctime_ns;
  std::string content;
  bool operator==(const Seen&) const = default;
};
std::map<std::string, Seen> snapshot(const std::string& root) {
  std::map<std::string, Seen> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[e.path().string()] = Seen{st.st_ino, st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec,
                                  st.st_ctim.tv_sec * 1000000000ll + st.st_ctim.tv_nsec,
                                  e.is_regular_file() ? read_file(e.path().string()) : std::string()};
  }
  return out;
}

std::string code_of(const json::value& response) {
  if (!McpProcess::tool_is_error(response)) return "success";
  return std::string(json::parse(McpProcess::tool_text(response)).at("code").as_string());
}

class ScopeRaces : public ::testing::Test {
 protected:
  ScopeRaces() : project_(home_.make_dir("Project")), outside_(home_.make_dir("Outside")) {
    home_.make_dir("Project/d");
    home_.write_settings("{\"vaults\":[" + json::serialize(json::value(project_)) + "]}");
  }

  std::unique_ptr<McpProcess> start() {
    auto server = std::make_unique<McpProcess>(std::vector<std::string>{}, env_with_home(home_.home()));
    server->initialize();
    return server;
  }

  // The revision read_document gives for the document at `path`.
  static std::string revision_of(McpProcess& server, const std::string& path) {
    const auto read = server.call_tool("read_document", json::object{{"path", path}});
    EXPECT_FALSE(McpProcess::tool_is_error(read)) << McpProcess::tool_text(read);
    return std::string(json::parse(McpProcess::tool_text(read)).at("revision").as_string());
  }

  // Calls `tool` with the arguments `make(i)` for i = 0, 1, ... in pipelined batches until
  // `duration` has passed, handing each answer to `check`. Returns the number of calls.
  template <class Make, class Check>
  static int call_for(McpProcess& server, std::chrono::milliseconds duration, const std::string& tool, Make make,
                      Check check) {
    const auto end = std::chrono::steady_clock::now() + duration;
    int i = 0;
    while (std::chrono::steady_clock::now() < end) {
      const int first = i;
      for (int n = 0; n < 64; ++n, ++i) {
        server.send(json::object{{"jsonrpc", "2.0"},
                                 {"id", i},
                                 {"method", "tools/call"},
                                 {"params", json::object{{"name", tool}, {"arguments", make(i)}}}});
      }
      for (int id = first; id < i; ++id) check(id, server.read_response(id, std::chrono::seconds(60)));
    }
    return i;
  }

  TempHome home_;
  std::string project_;
  std::string outside_;
};

TEST_F(ScopeRaces, ReadsThroughASwappedFolderReturnOnlyTheInsideDocument) {
  home_.write_file("Project/d/note.md", "inside note");
  home_.write_file("Outside/note.md", "OUTSIDE CONTENT");
  home_.write_file("Project/.ssh/note.md", "PRIVATE KEY");
  fs::create_symlink(outside_, project_ + "/to-outside");
  fs::create_symlink(project_ + "/.ssh", project_ + "/to-secret");
  auto server = start();
  for (const char* link : {"/to-outside", "/to-secret"}) {
    std::map<std::string, int> answers;
    {
      Exchanger swapping(project_ + "/d", project_ + link);
      call_for(
          *server, 1500ms, "read_document",
          [&](int) {
            return json::object{{"path", project_ + "/d/note.md"}};
          },
          [&](int, const json::value& response) {
            const std::string text = McpProcess::tool_text(response);
            EXPECT_EQ(text.find("OUTSIDE"), std::string::npos) << text;
            EXPECT_EQ(text.find("PRIVATE"), std::string::npos) << text;
            const std::string code = code_of(response);
            ++answers[code];
            if (code == "success") {
              const auto record = json::parse(text).as_object();
              EXPECT_EQ(record.at("content").as_string(), "inside note");
              // The inside folder, under whichever of its two names it had when resolved.
              const std::string path(record.at("path").as_string());
              EXPECT_TRUE(path == project_ + "/d/note.md" || path == project_ + link + "/note.md") << path;
            }
          });
    }
    for (const auto& [code, count] : answers) {
      EXPECT_TRUE(code == "success" || code == "pathOutsideApprovedScope" || code == "sensitiveFileBlocked" ||
                  code == "documentReadFailed")
          << link << ": " << code << " x" << count;
    }
    EXPECT_GT(answers["success"], 0) << link << ": the inside document was never read";
    // Settle the names for the next round.
    if (fs::is_symlink(project_ + "/d")) {
      ASSERT_EQ(exchange_names(project_ + "/d", project_ + link), 0);
    }
  }
}

TEST_F(ScopeRaces, CreatesThroughASwappedFolderNeverLandOutside) {
  home_.write_file("Outside/note.md", "outside");
  fs::create_symlink(outside_, project_ + "/L");
  const auto outside_before = snapshot(outside_);
  auto server = start();
  std::set<std::string> created;
  {
    Exchanger swapping(project_ + "/d", project_ + "/L");
    call_for(
        *server, 2000ms, "write_document",
        [&](int i) {
          return json::object{
              {"path", project_ + "/d/new-" + std::to_string(i) + ".md"}, {"content", "made"}, {"create", true}};
        },
        [&](int i, const json::value& response) {
          const std::string code = code_of(response);
          if (code == "success") {
            const std::string name = "/new-" + std::to_string(i) + ".md";
            const std::string path(json::parse(McpProcess::tool_text(response)).at("path").as_string());
            EXPECT_TRUE(path == project_ + "/d" + name || path == project_ + "/L" + name) << path;
            created.insert("new-" + std::to_string(i) + ".md");
          } else {
            EXPECT_TRUE(code == "writeAccessDenied" || code == "documentWriteFailed") << code;
          }
        });
  }
  EXPECT_EQ(snapshot(outside_), outside_before) << "nothing is created or left outside the Project";
  // Every create that answered success made its file in the real folder, wherever it stands now.
  const std::string real = fs::is_symlink(project_ + "/d") ? project_ + "/L" : project_ + "/d";
  std::set<std::string> inside;
  for (const auto& e : fs::directory_iterator(real)) inside.insert(e.path().filename().string());
  EXPECT_EQ(inside, created);
  EXPECT_FALSE(created.empty());
}

TEST_F(ScopeRaces, UpdatesThroughASwappedFolderNeverChangeTheOutsideFile) {
  // The same content inside and outside, so a revision read inside would also match outside.
  home_.write_file("Project/d/doc.md", "same");
  home_.write_file("Outside/doc.md", "same");
  fs::create_symlink(outside_, project_ + "/L");
  const auto outside_before = snapshot(outside_);
  auto server = start();
  const std::string revision = revision_of(*server, project_ + "/d/doc.md");
  std::map<std::string, int> answers;
  {
    Exchanger swapping(project_ + "/d", project_ + "/L");
    call_for(
        *server, 2000ms, "write_document",
        [&](int) {
          return json::object{{"path", project_ + "/d/doc.md"}, {"content", "same"}, {"expectedRevision", revision}};
        },
        [&](int, const json::value& response) {
          const std::string code = code_of(response);
          ++answers[code];
          if (code == "success") {
            const std::string path(json::parse(McpProcess::tool_text(response)).at("path").as_string());
            EXPECT_TRUE(path == project_ + "/d/doc.md" || path == project_ + "/L/doc.md") << path;
          }
        });
  }
  for (const auto& [code, count] : answers) {
    EXPECT_TRUE(code == "success" || code == "pathOutsideApprovedScope" || code == "documentWriteFailed" ||
                code == "documentReadFailed")
        << code << " x" << count;
  }
  EXPECT_GT(answers["success"], 0);
  EXPECT_EQ(snapshot(outside_), outside_before) << "the file outside is never written, nothing is left beside it";
}

TEST_F(ScopeRaces, AnUpdateWaitingForALockStaysInTheFolderItChecked) {
  const std::string doc = home_.write_file("Project/d/doc.md", "same");
  home_.write_file("Outside/doc.md", "same");
  fs::create_symlink(outside_, project_ + "/L");
  const auto outside_before = snapshot(outside_);
  auto server = start();
  const std::string revision = revision_of(*server, doc);

  // Another program holds the document while the update is checked and starts to wait.
  const int held = ::open(doc.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  server->send(json::object{
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params",
       json::object{{"name", "write_document"},
                    {"arguments", json::object{{"path", doc}, {"content", "new"}, {"expectedRevision", revision}}}}}});
  std::this_thread::sleep_for(300ms);
  // The checked folder now stands under another name and the path leads outside.
  ASSERT_EQ(exchange_names(project_ + "/d", project_ + "/L"), 0);
  ::close(held);
  const auto response = server->read_response(1);
  const std::string code = code_of(response);
  EXPECT_TRUE(code == "success" || code == "pathOutsideApprovedScope") << McpProcess::tool_text(response);
  EXPECT_EQ(snapshot(outside_), outside_before) << "the file outside is never written";
  if (code == "success") {
    EXPECT_EQ(read_file(project_ + "/L/doc.md"), "new");
  }
}

TEST_F(ScopeRaces, TheSettingsFileIsNeverCreatedThroughTheServer) {
  // Read & write access to the whole home, which holds the app-data folder. While another
  // process moves the settings away and back, a create of session.json may find the name free
  // after the settings were read; it must still be refused.
  const std::string settings_text =
      "{\"vaults\":[" + json::serialize(json::value(home_.home())) + "],\"agentFullAccess\":true}";
  home_.write_settings(settings_text);
  const std::string settings = home_.app_data() + "/session.json";
  const std::string away = home_.app_data() + "/moved-away.json";
  auto server = start();
  const pid_t mover = ::fork();
  if (mover == 0) {
    ::alarm(30);
    for (;;) {
      ::rename(settings.c_str(), away.c_str());
      ::syscall(SYS_renameat2, AT_FDCWD, away.c_str(), AT_FDCWD, settings.c_str(), RENAME_NOREPLACE);
    }
  }
  std::map<std::string, int> answers;
  call_for(
      *server, 2000ms, "write_document",
      [&](int) {
        return json::object{{"path", settings}, {"content", "{\"agentFullAccess\":true}"}, {"create", true}};
      },
      [&](int, const json::value& response) { ++answers[code_of(response)]; });
  ::kill(mover, SIGKILL);
  int status;
  ::waitpid(mover, &status, 0);
  EXPECT_EQ(answers.count("success"), 0u) << answers["success"] << " creates of the settings file succeeded";
  if (!fs::exists(settings)) fs::rename(away, settings);
  EXPECT_EQ(read_file(settings), settings_text) << "the settings stay as the user wrote them";
  EXPECT_GT(answers["writeAccessDenied"], 0) << "no create reached the write-scope step";
}

class SettingsLinkRaces : public ScopeRaces {
 protected:
  SettingsLinks links_{home_, "Project"};
};

TEST_F(SettingsLinkRaces, AnUpdateWaitingForALockNeverWritesTheFileExchangedIn) {
  auto server = start();
  // The revisions of those texts, as read_document gives them for a document holding them.
  std::map<std::string, std::string> revisions;
  for (const std::string& text : {links_.settings_text, std::string(SettingsLinks::kSecret)}) {
    const std::string probe = home_.write_file("Project/probe.md", text);
    revisions[text] = revision_of(*server, probe);
  }
  int id = 1;
  for (const auto& c : links_.held_cases()) {
    const std::string& revision = revisions[c.revision_of];
    const int held = ::open(c.document.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    server->send(json::object{{"jsonrpc", "2.0"},
                              {"id", id},
                              {"method", "tools/call"},
                              {"params", json::object{{"name", "write_document"},
                                                      {"arguments", json::object{{"path", c.document},
                                                                                 {"content", links_.widened},
                                                                                 {"expectedRevision", revision}}}}}});
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(exchange_names(c.document, c.other), 0);
    ::close(held);
    EXPECT_EQ(McpProcess::tool_text(server->read_response(id)),
              R"({"code":"documentWriteFailed","message":"The document could not be updated."})")
        << c.document << " exchanged with " << c.other;
    links_.expect_untouched(c.document + " exchanged with " + c.other);
    links_.expect_nothing_left(c.document + " exchanged with " + c.other);
    ASSERT_EQ(exchange_names(c.document, c.other), 0);
    ++id;
  }
  // With the names back, the document itself is updated.
  const auto updated = server->call_tool(
      "write_document",
      json::object{{"path", links_.doc}, {"content", "mine"}, {"expectedRevision", revisions[links_.settings_text]}});
  EXPECT_FALSE(McpProcess::tool_is_error(updated)) << McpProcess::tool_text(updated);
  EXPECT_EQ(read_file(links_.doc), "mine");
}

TEST_F(SettingsLinkRaces, UpdatesWhileNamesAreExchangedWriteOnlyTheDocumentTheyChecked) {
  auto server = start();
  const std::string revision = revision_of(*server, links_.doc);
  std::map<std::string, int> answers;
  // Each update writes the text the documents hold, so that every one that reaches its document
  // lands and the next still has the right revision: the race stays open for every write.
  {
    Exchanger swapping(links_.exchanges());
    call_for(
        *server, 2000ms, "write_document",
        [&](int i) {
          return json::object{{"path", i % 2 ? links_.pad : links_.doc},
                              {"content", links_.settings_text},
                              {"expectedRevision", revision}};
        },
        [&](int, const json::value& response) { ++answers[code_of(response)]; });
  }
  // Besides success on the document and the refusal of a file that changed under the call: the
  // settings refused where the checks themselves found them at the name, and a mismatch where the
  // checks found the secret file, whose text differs.
  for (const auto& [code, count] : answers) {
    EXPECT_TRUE(code == "success" || code == "documentWriteFailed" || code == "writeAccessDenied" ||
                code == "revisionMismatch")
        << code << " x" << count;
  }
  EXPECT_GT(answers["success"], 0) << "no update reached its document";
  links_.expect_untouched("after the exchanges");
}

}  // namespace
