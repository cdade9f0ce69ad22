// A Project folder exchanged over and over with a symbolic link to a folder outside the Project,
// by another process, while the Project is listed and walked: nothing outside is ever entered,
// listed or given a status, whichever moment the exchange hits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>

#include <boost/json.hpp>

#include "mcp/files/directory_walker.h"
#include "mcp/files/files_handlers.h"
#include "mcp/tools/run_handler.h"
#include "platform/opening.h"
#include "support/mcp_process.h"
#include "tool_result_text.h"

namespace verdanote {

using verdanote::platform::FolderAccess;
using verdanote::platform::open_folder_without_links;
using verdanote::platform::UniqueFd;

namespace {
using testing_support::TempHome;

// A child process that exchanges `a` and `b` until the parent closes the pipe `stop` (or ends),
// counting the exchanges in `*count`, which lives in memory shared with the parent.
pid_t start_exchanging(const std::string& a, const std::string& b, const int stop[2], std::atomic<long>* count) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(stop[1]);
  pollfd p{stop[0], POLLIN, 0};
  for (long n = 0;; ++n) {
    if (n % 32 == 0 && ::poll(&p, 1, 0) != 0) break;
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) ::_exit(1);
    count->fetch_add(1, std::memory_order_relaxed);
  }
  // Leave the folder where the test put it.
  if (count->load() % 2 != 0 && ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    ::_exit(1);
  }
  ::_exit(0);
}

TEST(WalkRace, AFolderExchangedWithALinkToOutsideIsNeverEntered) {
  TempHome home;
  const std::string project = home.make_dir("p");
  // Inside, one-byte files; outside, the same names seven thousand bytes long, and names of its own.
  home.write_file("p/top.md", "t");
  for (const char* f : {"inside.md", "sub/deep.md", "s1/x/f", "s2/x/f"}) {
    home.write_file(std::string("p/d/") + f, "i");
    home.write_file(std::string("outside/") + f, std::string(7000, 'o'));
  }
  home.write_file("outside/outside-only.md", "o");
  home.write_file("outside/sub/outside-only.md", "o");
  const std::string link = home.make_dir("swap") + "/d";
  ASSERT_EQ(::symlink((home.home() + "/outside").c_str(), link.c_str()), 0);
  home.write_settings("{\"vaults\":[\"" + project + "\"]}");
  const std::string swapped = project + "/d";
  if (::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
    GTEST_SKIP() << "this file system cannot exchange a folder and a link: " << std::strerror(errno);
  }
  ASSERT_EQ(::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);

  const std::set<std::string> inside{"top.md", "d", "d/inside.md", "d/sub/deep.md", "d/s1/x/f", "d/s2/x/f"};
  void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* exchanges = new (shared) std::atomic<long>(0);
  int stop[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  const pid_t child = start_exchanging(swapped, link, stop, exchanges);
  ASSERT_GT(child, 0);
  ::close(stop[0]);
  // However the test ends, the child stops and is waited for.
  struct Stop {
    int fd;
    pid_t pid;
    int status = -1;
    void operator()() {
      if (fd < 0) return;
      ::close(fd);
      fd = -1;
      ::waitpid(pid, &status, 0);
    }
    ~Stop() { (*this)(); }
  } stopper{stop[1], child};

  // Every call either lists inside files with their own sizes or the link itself; a walk that
  // must reopen folders (one descriptor at a time) never reaches a name of the outside folder.
  long calls = 0, saw_folder = 0, saw_link = 0;
  UniqueFd root;
  ASSERT_FALSE(open_folder_without_links(AT_FDCWD, project, FolderAccess::kRead, root));
  ASSERT_TRUE(root.valid());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (calls < 4000 && std::chrono::steady_clock::now() < until) {
    ++calls;
    const ToolResult r = run_handler<&list_project_files>(ServerState{home.app_data()},
                                                          ListProjectFilesParams{project, std::nullopt, 1000});
    ASSERT_FALSE(r.is_error) << text_of(r);
    const boost::json::value record = boost::json::parse(text_of(r));
    for (const auto& f : record.at("files").as_array()) {
      const std::string rel(f.at("relativePath").as_string());
      ASSERT_TRUE(inside.count(rel)) << "listed " << rel;
      ASSERT_EQ(std::string(f.at("path").as_string()), project + "/" + rel);
      if (rel == "d") {
        ++saw_link;
      } else {
        ASSERT_EQ(f.at("sizeBytes").to_number<std::uint64_t>(), 1u)
            << rel << " was given the status of an outside file";
        saw_folder += rel == "d/inside.md";
      }
    }
    IgnoreStack ignores;
    walk_tree(
        root.get(), ignores,
        [&](const WalkEntry& e) {
          EXPECT_EQ(e.relative_path.find("outside-only"), std::string_view::npos) << "walked " << e.relative_path;
        },
        WalkOptions{1});
  }
  stopper();
  EXPECT_TRUE(WIFEXITED(stopper.status) && WEXITSTATUS(stopper.status) == 0) << "the exchanging process failed";
  EXPECT_GT(exchanges->load(), 0) << "nothing was exchanged while listing";
  std::printf("%ld calls, %ld exchanges; the folder listed %ld times, the link %ld times\n", calls, exchanges->load(),
              saw_folder, saw_link);
  ::munmap(shared, sizeof(std::atomic<long>));
}

}  // namespace
}  // namespace verdanote
