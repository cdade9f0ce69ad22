// Updates through coordinated access (the cloud status forced to Undetermined by a stand-in
// bridge) while another process exchanges the document's name with a hard link to the settings
// file or with a secret file: the coordinated read and write reach only the file the checks saw.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "documents_fixture.h"
#include "mcp/documents/cloud_file.h"
#include "support/exchanger.h"
#include "support/settings_links.h"
#include "tool_result_text.h"

namespace verdanote {
namespace {
using namespace std::chrono_literals;
using testing_support::SettingsLinks;

// Answers Undetermined for every path and passes the coordinated calls on to the real exports,
// counting the writes.
class UndeterminedBridge final : public NativeFileBridge {
 public:
  std::int32_t cloud_file_status(const char*) const override { return 5; }
  bool write_coordinated_file(const char* path, const std::uint8_t* bytes, std::size_t length) const override {
    ++writes;
    return NativeFileBridge::write_coordinated_file(path, bytes, length);
  }
  mutable std::atomic<int> writes{0};
};

std::string code_of(const ToolResult& r) {
  if (!r.is_error) return "success";
  return std::string(boost::json::parse(text_of(r)).at("code").as_string());
}

class CoordinatedUpdateRaces : public ::testing::Test {
 protected:
  CoordinatedUpdateRaces() { state_.app_data = home_.app_data(); }

  ToolResult update(const std::string& path, const std::string& content, const std::string& revision) {
    return run_handler<&write_document>(state_, WriteDocumentParams{path, content, false, revision});
  }

  testing_support::TempHome home_;
  SettingsLinks links_{home_, "Project"};
  ServerState state_;
  UndeterminedBridge bridge_;
  ScopedNativeFileBridge in_force_{bridge_};
};

TEST_F(CoordinatedUpdateRaces, AnUpdateWaitingForALockNeverWritesTheFileExchangedIn) {
  for (const auto& c : links_.held_cases()) {
    const int held = ::open(c.document.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto answer = std::async(std::launch::async,
                             [&] { return update(c.document, links_.widened, document_revision(c.revision_of)); });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(testing_support::exchange_names(c.document, c.other), 0);
    ::close(held);
    const ToolResult r = answer.get();
    EXPECT_EQ(text_of(r), R"({"code":"documentWriteFailed","message":"The document could not be updated."})")
        << c.document << " exchanged with " << c.other;
    links_.expect_untouched(c.document + " exchanged with " + c.other);
    links_.expect_nothing_left(c.document + " exchanged with " + c.other);
    ASSERT_EQ(testing_support::exchange_names(c.document, c.other), 0);
  }
  EXPECT_EQ(bridge_.writes, 0);
  // With the names back, the document itself is updated, through the bridge.
  const ToolResult r = update(links_.doc, "mine", document_revision(links_.settings_text));
  EXPECT_FALSE(r.is_error) << text_of(r);
  EXPECT_EQ(testing_support::read_file(links_.doc), "mine");
  EXPECT_EQ(bridge_.writes, 1);
}

TEST_F(CoordinatedUpdateRaces, UpdatesWhileNamesAreExchangedWriteOnlyTheDocumentTheyChecked) {
  const std::string revision = document_revision(links_.settings_text);
  std::mutex mutex;
  std::map<std::string, int> answers;
  // Each update writes the text the documents hold, so that every one that reaches its document
  // lands and the next still has the right revision: the race stays open for every write.
  {
    testing_support::Exchanger swapping(links_.exchanges());
    const auto end = std::chrono::steady_clock::now() + 2s;
    std::vector<std::thread> agents;
    for (int t = 0; t < 4; ++t) {
      agents.emplace_back([&, t] {
        for (int i = t; std::chrono::steady_clock::now() < end; ++i) {
          const std::string code = code_of(update(i % 2 ? links_.pad : links_.doc, links_.settings_text, revision));
          std::lock_guard<std::mutex> guard(mutex);
          ++answers[code];
        }
      });
    }
    for (auto& agent : agents) agent.join();
  }
  // As through the plain branch; and a coordinated read refused because the name changed before it
  // could be made.
  for (const auto& [code, count] : answers) {
    EXPECT_TRUE(code == "success" || code == "documentWriteFailed" || code == "writeAccessDenied" ||
                code == "revisionMismatch" || code == "documentReadFailed")
        << code << " x" << count;
  }
  EXPECT_GT(answers["success"], 0) << "no update reached its document";
  EXPECT_GT(bridge_.writes, 0);
  links_.expect_untouched("after the exchanges");
}

}  // namespace
}  // namespace verdanote
