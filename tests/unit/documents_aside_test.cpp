// What stands under a document's aside name, the one name an update gives the file that holds the
// new content: an update held while it writes there keeps its file while other updates of the
// folder run, and the next update removes only what a killed update left; a pipe, a link, a
// folder or a file another update holds is never opened for writing, followed or removed. Both
// where unnamed files can be made (the name is given just before the move) and where a filter
// refuses them, as a file system without them does (the file is written under the name).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "documents_fixture.h"
#include "mcp/documents/cloud_file.h"
#include "platform/data_calls.h"
#include "platform/posix_files.h"
#include "support/child_process.h"
#include "tool_result_text.h"

namespace verdanote {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildOutcome;
using testing_support::read_file;

constexpr const char* kWriteFailed = "The document could not be updated.";

std::vector<std::string> aside_names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(".verdanote-")) out.push_back(e.path().filename().string());
  }
  return out;
}

// Data calls whose first write stops until the test lets it go.
class HeldWrite final : public verdanote::platform::DataCalls {
 public:
  long write(int fd, const void* bytes, std::size_t length) override {
    if (!taken_.exchange(true)) {
      held = true;
      while (!released) std::this_thread::sleep_for(1ms);
    }
    return DataCalls::write(fd, bytes, length);
  }
  std::atomic<bool> held{false}, released{false};

 private:
  std::atomic<bool> taken_{false};
};

class AsideName : public DocumentsFixture {
 protected:
  // Runs `body` in a child, with unnamed files refused there when `refused`.
  void in_child(bool refused, const std::function<void()>& body) {
    const ChildOutcome outcome = testing_support::run_in_child([&] {
      if (refused && !testing_support::refuse_unnamed_files()) testing_support::skip_in_child();
      body();
    });
    if (outcome == ChildOutcome::kSkipped) GTEST_SKIP() << "no system call filter can be installed here";
    EXPECT_EQ(outcome, ChildOutcome::kPassed) << (refused ? "without unnamed files" : "with unnamed files");
  }
};

TEST_F(AsideName, AnUpdateHeldWhileItWritesKeepsItsFileWhileOtherUpdatesRun) {
  in_child(true, [&] {
    const std::string doc = home_.write_file("Project/held.md", "base");
    const std::string other = home_.write_file("Project/other.md", "other");
    const std::string aside = project_ + "/" + verdanote::platform::aside_name("held.md");
    HeldWrite calls;
    verdanote::platform::ScopedDataCalls in_force(calls);
    // A coordinated replacement of the document, made by the bridge as another program's would be:
    // it holds no update lock of this process.
    const std::string first = "the first update's content";
    auto held = std::async(std::launch::async, [&] {
      return native_file_bridge().write_coordinated_file(
          doc.c_str(), reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
    });
    // Lets the held write go on whatever the checks below find, before the update is waited for.
    const struct Release {
      HeldWrite& calls;
      ~Release() { calls.released = true; }
    } release{calls};
    while (!calls.held) std::this_thread::sleep_for(1ms);
    struct stat writing {
    }, now{};
    ASSERT_EQ(::lstat(aside.c_str(), &writing), 0) << "the held update writes under the document's aside name";

    expect_error(update(doc, "second", document_revision("base")), "documentWriteFailed", kWriteFailed);
    ASSERT_EQ(::lstat(aside.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, writing.st_ino) << "an update of the same document took the file being written";
    EXPECT_FALSE(update(other, "changed", document_revision("other")).is_error);
    ASSERT_EQ(::lstat(aside.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, writing.st_ino) << "an update of another document took the file being written";
    EXPECT_EQ(read_file(doc), "base");

    calls.released = true;
    EXPECT_TRUE(held.get());
    EXPECT_EQ(read_file(doc), first);
    EXPECT_EQ(read_file(other), "changed");
    EXPECT_EQ(aside_names_in(project_), std::vector<std::string>{});
  });
}

TEST_F(AsideName, OnlyAKilledUpdatesLeftoverIsRemoved) {
  for (const bool refused : {false, true}) {
    in_child(refused, [&] {
      const std::string doc = home_.write_file("Project/doc.md", "base");
      const std::string victim = home_.write_file("victim.txt", "the user's own");
      const std::string aside = project_ + "/" + verdanote::platform::aside_name("doc.md");
      const struct Case {
        const char* what;
        std::function<void()> plant;
        bool removed;
      } cases[] = {
          {"a leftover of a killed update",
           [&] { home_.write_file("Project/" + fs::path(aside).filename().string(), "half"); }, true},
          {"a pipe", [&] { ASSERT_EQ(::mkfifo(aside.c_str(), 0600), 0); }, false},
          {"a symbolic link to a file", [&] { fs::create_symlink(victim, aside); }, false},
          {"a dangling symbolic link", [&] { fs::create_symlink(home_.home() + "/would-be-made", aside); }, false},
          {"a hard link of a file", [&] { ASSERT_EQ(::link(victim.c_str(), aside.c_str()), 0); }, false},
          {"a folder", [&] { fs::create_directory(aside); }, false},
          {"a file that a live update holds",
           [&] { home_.write_file("Project/" + fs::path(aside).filename().string(), "live"); }, false},
      };
      for (const Case& c : cases) {
        c.plant();
        const bool live = std::string(c.what).find("live") != std::string::npos;
        int holder = -1;
        if (live) {
          holder = ::open(aside.c_str(), O_RDWR | O_CLOEXEC);
          struct flock fl {};
          fl.l_type = F_WRLCK;
          fl.l_whence = SEEK_SET;
          ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &fl), 0);
        }
        // A reader on the pipe sees anything written to it, and keeps an open for writing from waiting.
        const int reader = ::open(aside.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat planted {};
        ASSERT_EQ(::lstat(aside.c_str(), &planted), 0) << c.what;

        const std::string before = read_file(doc);
        const ToolResult r = update(doc, "new " + std::string(c.what), document_revision(before));
        struct stat now {};
        if (c.removed) {
          EXPECT_FALSE(r.is_error) << c.what << ": " << text_of(r);
          EXPECT_EQ(read_file(doc), "new " + std::string(c.what));
          EXPECT_EQ(aside_names_in(project_), std::vector<std::string>{}) << c.what;
        } else {
          expect_error(r, "documentWriteFailed", kWriteFailed);
          EXPECT_EQ(read_file(doc), before) << c.what;
          ASSERT_EQ(::lstat(aside.c_str(), &now), 0) << c.what << " was removed";
          EXPECT_EQ(now.st_ino, planted.st_ino) << c.what << " was replaced";
          EXPECT_EQ(now.st_nlink, planted.st_nlink) << c.what;
        }
        EXPECT_EQ(read_file(victim), "the user's own") << c.what;
        EXPECT_FALSE(fs::exists(home_.home() + "/would-be-made")) << c.what << ": a link was followed";
        if (S_ISFIFO(planted.st_mode)) {
          char byte;
          EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written into the pipe";
        }
        if (reader >= 0) ::close(reader);
        if (holder >= 0) ::close(holder);
        std::error_code ec;
        fs::remove(aside, ec);
      }
    });
  }
}

}  // namespace
}  // namespace verdanote
