// Stress: one peer pipelines thousands of mixed requests (reads, racing updates, racing creates,
// Scratchpads, listings, unknown methods, bad lines, cancellations) while a second process rewrites
// session.json and renames files under the Project. Checks: one answer per request that was not
// cancelled, at most one for a cancelled one, no lost update, every document holds one whole
// content that a successful update wrote, and nothing outside the scope is touched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "blake3.h"
#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace fs = std::filesystem;
namespace json = boost::json;

std::string revision_of(const std::string& text) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, text.data(), text.size());
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (uint8_t b : out) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

// Every file below `root` with its content, for the "nothing outside the scope" check.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[e.path().string()] = read_file(e.path().string());
  }
  return files;
}

// The second process: rewrites session.json (now and then half-written, which the server must
// survive with the fallback settings) and renames files under the Project until killed or
// `rounds` are done.
pid_t start_disturber(const std::string& app_data, const std::string& project, int rounds) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const std::string settings = app_data + "/session.json";
  const std::string full = R"({"vaults":[")" + project + R"("],"agentScratchpadWriteAccess":true})";
  const std::string listed = R"({"vaults":[")" + project + R"("],"agentFullAccess":false,"agentAllowedProjects":[")" +
                             project + R"(/"],"agentWritableProjects":[")" + project +
                             R"("],"agentScratchpadWriteAccess":true})";
  for (int i = 0; i < rounds; ++i) {
    const std::string& text = (i % 2 == 0) ? full : listed;
    if (i % 7 == 3) {
      // A torn write, as a crashing editor might leave it.
      std::FILE* f = std::fopen(settings.c_str(), "w");
      std::fwrite(text.data(), 1, text.size() / 2, f);
      std::fclose(f);
    } else {
      const std::string tmp = settings + ".tmp";
      std::FILE* f = std::fopen(tmp.c_str(), "w");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
      std::rename(tmp.c_str(), settings.c_str());
    }
    const std::string a = project + "/moving/a.md", b = project + "/moving/b.md";
    std::rename(i % 2 == 0 ? a.c_str() : b.c_str(), i % 2 == 0 ? b.c_str() : a.c_str());
    ::usleep(500);
  }
  // Leave settings that allow everything, so that the final checks can read.
  std::FILE* f = std::fopen((settings + ".tmp").c_str(), "w");
  std::fwrite(full.data(), 1, full.size(), f);
  std::fclose(f);
  std::rename((settings + ".tmp").c_str(), settings.c_str());
  std::_Exit(0);
}

struct Update {
  int doc;
  std::string expected;
  std::string content;
};

TEST(Stress, MixedPipelinedRequestsWithSettingsAndFilesChangingUnderneath) {
  constexpr int kRequests = 20000;
  constexpr int kDocs = 8;
  TempHome home;
  const std::string project = home.make_dir("Project");
  const std::string outside = home.make_dir("Outside");
  home.write_file("Outside/keep.md", "outside content\n");
  home.write_file("Outside/secret/.env", "TOKEN=1\n");
  home.write_file("Project/moving/a.md", "moving\n");
  std::vector<std::string> initial(kDocs);
  for (int d = 0; d < kDocs; ++d) {
    initial[d] = "initial " + std::to_string(d) + "\n";
    home.write_file("Project/docs/d" + std::to_string(d) + ".md", initial[d]);
  }
  home.write_settings(R"({"vaults":[")" + project + R"("],"agentScratchpadWriteAccess":true})");
  const auto outside_before = snapshot(outside);

  // `open` is not on PATH: create_scratchpad then reports openFailed as a warning and goes on.
  auto env = env_with_home(home.home());
  env["PATH"] = home.make_dir("empty-bin");
  McpProcess server({}, env);
  server.initialize();

  const pid_t disturber = start_disturber(home.app_data(), project, 4000);

  // Answers are read on a thread of their own so that neither side blocks on a full pipe.
  std::mutex mu;
  std::map<long, json::value> answers;
  std::map<long, int> answer_count;
  int idless_errors = 0;
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading) {
      auto line = server.read_line(std::chrono::milliseconds(500));
      if (!line) continue;
      json::value v = json::parse(*line);
      const auto& o = v.as_object();
      std::lock_guard lock(mu);
      if (const auto* id = o.if_contains("id"); id && id->is_int64()) {
        ++answer_count[id->as_int64()];
        answers[id->as_int64()] = std::move(v);
      } else {
        ++idless_errors;
      }
    }
  });
  // Waits until every id in [first, last] that was not cancelled is answered.
  auto await_answers = [&](long first, long last, const std::set<long>& skip) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      {
        std::lock_guard lock(mu);
        bool all = true;
        for (long id = first; id <= last && all; ++id) all = skip.count(id) || answer_count.count(id);
        if (all) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  auto is_error = [&](long id) {
    std::lock_guard lock(mu);
    return answers.at(id).as_object().at("result").as_object().at("isError").as_bool();
  };

  std::mt19937 rng(12345);
  std::map<long, Update> updates;
  std::map<long, std::string> creates;  // id -> path
  std::set<long> cancelled, scratchpad_creates, expect_failure;
  int bad_lines = 0;
  std::vector<std::string> current = initial;  // each document's content as of the last batch
  std::vector<long> batch_updates;
  long batch_first = 1;
  int wins = 0;
  // At the end of every batch the answers are awaited, so that the next batch knows which update
  // of each document won; within a batch everything is pipelined.
  auto end_batch = [&](long last) {
    ASSERT_TRUE(await_answers(batch_first, last, cancelled)) << "answers missing in batch ending at " << last;
    std::vector<int> won(kDocs, 0);
    for (long uid : batch_updates) {
      if (is_error(uid)) continue;
      const Update& u = updates[uid];
      ++won[u.doc];
      ++wins;
      current[u.doc] = u.content;
    }
    for (int d = 0; d < kDocs; ++d)
      EXPECT_LE(won[d], 1) << "lost update of document " << d << " in batch ending at " << last;
    batch_updates.clear();
    batch_first = last + 1;
  };

  auto call = [&](long id, const std::string& tool, json::object args) {
    server.send(json::object{{"jsonrpc", "2.0"},
                             {"id", id},
                             {"method", "tools/call"},
                             {"params", {{"name", tool}, {"arguments", std::move(args)}}}});
  };
  for (long id = 1; id <= kRequests; ++id) {
    if (id % 400 == 0) {
      end_batch(id - 1);
      if (testing::Test::HasFatalFailure()) break;
    }
    const int kind = static_cast<int>(rng() % 100);
    const int doc = static_cast<int>(rng() % kDocs);
    const std::string doc_path = project + "/docs/d" + std::to_string(doc) + ".md";
    if (kind < 20) {
      call(id, "read_document", {{"path", doc_path}});
    } else if (kind < 50) {
      // Racing updates: every update of one document in a batch carries the revision of the
      // content it held when the batch began, so at most one of them may win.
      Update u{doc, revision_of(current[doc]), "doc " + std::to_string(doc) + " update " + std::to_string(id) + "\n"};
      call(id, "write_document", {{"path", doc_path}, {"content", u.content}, {"expectedRevision", u.expected}});
      updates[id] = u;
      batch_updates.push_back(id);
    } else if (kind < 58) {
      const std::string path = project + "/new/n" + std::to_string(rng() % 200) + ".md";
      std::error_code ec;
      fs::create_directories(project + "/new", ec);
      call(id, "write_document", {{"path", path}, {"content", "created by " + std::to_string(id)}, {"create", true}});
      creates[id] = path;
    } else if (kind < 64) {
      call(id, "create_scratchpad", {{"title", "Same title"}, {"content", "from " + std::to_string(id)}});
      scratchpad_creates.insert(id);
    } else if (kind < 70) {
      call(id, "list_project_files", {{"projectPath", project}, {"limit", 50}});
    } else if (kind < 74) {
      call(id, "list_scratchpads", json::object());
    } else if (kind < 78) {
      call(id, "list_projects", json::object());
    } else if (kind < 82) {
      // Attempts outside the scope, which must all be refused.
      const std::string target = outside + (rng() % 2 ? "/keep.md" : "/secret/.env");
      if (rng() % 2) {
        call(id, "write_document",
             {{"path", target}, {"content", "x"}, {"expectedRevision", revision_of("outside content\n")}});
      } else {
        call(id, "write_document",
             {{"path", outside + "/new" + std::to_string(id) + ".md"}, {"content", "x"}, {"create", true}});
      }
      expect_failure.insert(id);
    } else if (kind < 86) {
      call(id, "read_document", {{"path", project + "/../Outside/keep.md"}});
      expect_failure.insert(id);
    } else if (kind < 90) {
      server.send(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", "made/up/" + std::to_string(id)}});
    } else if (kind < 94) {
      server.send_line(rng() % 2 ? "{" : "\xff\xfe not json");
      ++bad_lines;
      --id;  // a bad line carries no id
      continue;
    } else {
      // Cancel an earlier request that may still be in flight.
      call(id, "list_project_files", {{"projectPath", project}});
      server.send(json::object{{"jsonrpc", "2.0"},
                               {"method", "notifications/cancelled"},
                               {"params", {{"requestId", id}, {"reason", "stress"}}}});
      cancelled.insert(id);
    }
  }

  end_batch(kRequests);
  const std::size_t must = kRequests - cancelled.size();
  auto answered_uncancelled = [&] {
    std::size_t n = 0;
    for (auto& [id, count] : answer_count) n += cancelled.count(id) ? 0 : 1;
    return n;
  };
  ::kill(disturber, SIGKILL);
  int st;
  ::waitpid(disturber, &st, 0);
  server.close_stdin();
  auto exit = server.wait(std::chrono::seconds(30));
  reading = false;
  reader.join();
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, 0);
  EXPECT_EQ(server.stderr_text(), "");

  ASSERT_EQ(answered_uncancelled(), must);
  for (auto& [id, count] : answer_count) EXPECT_EQ(count, 1) << "request " << id << " answered " << count << " times";
  EXPECT_EQ(idless_errors, bad_lines);

  // Every update was refused only by the revision check (or, while the settings were torn, by
  // the scope check); the winners of each batch are known, and each document holds the content of
  // its last winner, whole.
  {
    std::lock_guard lock(mu);
    for (auto& [id, u] : updates) {
      const auto& result = answers.at(id).as_object().at("result").as_object();
      if (!result.at("isError").as_bool()) continue;
      const auto error =
          json::parse(std::string(result.at("content").as_array()[0].as_object().at("text").as_string()));
      const std::string code(error.as_object().at("code").as_string());
      EXPECT_TRUE(code == "revisionMismatch" || code == "pathOutsideApprovedScope") << code;
    }
  }
  EXPECT_GT(wins, kDocs);
  for (int d = 0; d < kDocs; ++d) {
    EXPECT_EQ(read_file(project + "/docs/d" + std::to_string(d) + ".md"), current[d]) << "document " << d;
  }

  // Racing creates: of the creates of one path, exactly one succeeded; the file holds its content.
  std::map<std::string, int> created_by;
  for (auto& [id, path] : creates) {
    if (!is_error(id)) {
      EXPECT_EQ(created_by.count(path), 0u) << path << " created twice";
      created_by[path] = static_cast<int>(id);
      EXPECT_EQ(read_file(path), "created by " + std::to_string(id));
    }
  }

  // Scratchpads with one title all got names of their own.
  std::set<std::string> names;
  std::size_t created_scratchpads = 0;
  for (long id : scratchpad_creates) {
    if (is_error(id)) continue;
    const auto& result = answers.at(id).as_object().at("result").as_object();
    ++created_scratchpads;
    const auto out = json::parse(std::string(result.at("content").as_array()[0].as_object().at("text").as_string()));
    EXPECT_TRUE(names.insert(std::string(out.as_object().at("name").as_string())).second);
  }
  EXPECT_GT(created_scratchpads, 0u);

  for (long id : expect_failure) EXPECT_TRUE(is_error(id)) << "request " << id;
  EXPECT_EQ(snapshot(outside), outside_before);
  EXPECT_FALSE(fs::exists(outside + "/new1.md"));
}

}  // namespace
