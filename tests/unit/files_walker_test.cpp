// The Project walk and the stacking of `.ignore` files, on small trees built in a temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "mcp/files/directory_walker.h"
#include "mcp/files/ignore_stack.h"
#include "platform/opening.h"
#include "support/mcp_process.h"

namespace verdanote {

using verdanote::platform::folder_flags;
using verdanote::platform::FolderAccess;
using verdanote::platform::open_by_walking;
using verdanote::platform::open_folder_without_links;
using verdanote::platform::UniqueFd;

namespace {
using testing_support::TempHome;

// Every visited entry with a one-letter type: f file, l link, d folder, o other.
std::map<std::string, char> walk(const std::string& root, bool with_ancestors = true, WalkOptions options = {}) {
  std::map<std::string, char> seen;
  UniqueFd folder;
  const std::error_code opened = open_folder_without_links(AT_FDCWD, root, FolderAccess::kRead, folder);
  EXPECT_TRUE(folder.valid()) << root << ": " << opened.message();
  const auto visit = [&](const WalkEntry& e) {
    const char t = e.type == verdanote::platform::FileKind::kRegular     ? 'f'
                   : e.type == verdanote::platform::FileKind::kSymlink   ? 'l'
                   : e.type == verdanote::platform::FileKind::kDirectory ? 'd'
                                                                         : 'o';
    EXPECT_TRUE(seen.emplace(std::string(e.relative_path), t).second) << "twice: " << e.relative_path;
  };
  if (with_ancestors) {
    walk_project(folder.get(), root, visit, options);
  } else {
    IgnoreStack ignores;
    walk_tree(folder.get(), ignores, visit, options);
  }
  return seen;
}

TEST(DirectoryWalker, ListsHiddenEntriesLinksAndOtherTypesWithoutFollowingLinks) {
  TempHome t;
  const std::string root = t.make_dir("p");
  t.write_file("p/.hidden", "");
  t.write_file("p/.git/config", "");
  t.write_file("p/outside/inner.txt", "");
  t.make_dir("p/empty");
  ASSERT_EQ(::symlink("outside", (root + "/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (root + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0644), 0);
  const std::map<std::string, char> expected{
      {".hidden", 'f'}, {".git", 'd'},      {".git/config", 'f'}, {"outside", 'd'}, {"outside/inner.txt", 'f'},
      {"empty", 'd'},   {"to-folder", 'l'}, {"dangling", 'l'},    {"pipe", 'o'}};
  EXPECT_EQ(walk(root), expected);
}

TEST(DirectoryWalker, IgnoreFilesStackByDepthAndExcludedFoldersAreNotEntered) {
  TempHome t;
  const std::string root = t.make_dir("base/p");
  // In a parent of the walk's root: patterns are relative to that parent.
  t.write_file("base/.ignore", "*.tmp\np/from-parent.txt\n/p/sub/anchored-in-parent\n");
  t.write_file("base/p/.ignore", "*.log\nout/\n/top-only.txt\n!keep.tmp\n");
  t.write_file("base/p/sub/.ignore", "!*.log\n/here.txt\n");
  for (const char* f :
       {"a.log", "a.tmp", "keep.tmp", "from-parent.txt", "top-only.txt", "out/x.txt", "out/.ignore", "sub/b.log",
        "sub/here.txt", "sub/deeper/here.txt", "sub/top-only.txt", "sub/anchored-in-parent", "sub/c.tmp",
        "sub/from-parent.txt", "sub/.gitignore", "sub/gitignored.txt"}) {
    t.write_file(std::string("base/p/") + f, "");
  }
  t.write_file("base/p/out/.ignore", "!x.txt\n");             // never read: its folder is excluded
  t.write_file("base/p/sub/.gitignore", "gitignored.txt\n");  // .gitignore has no effect
  const std::map<std::string, char> expected{{".ignore", 'f'},
                                             {"keep.tmp", 'f'},  // a later "!" line of a deeper file than the parent's
                                             {"sub", 'd'},
                                             {"sub/.ignore", 'f'},
                                             {"sub/b.log", 'f'},  // the deeper file re-includes
                                             {"sub/deeper", 'd'},
                                             {"sub/deeper/here.txt", 'f'},  // "/here.txt" is anchored to sub
                                             {"sub/top-only.txt", 'f'},     // "/top-only.txt" is anchored to the root
                                             {"sub/from-parent.txt", 'f'},
                                             {"sub/.gitignore", 'f'},
                                             {"sub/gitignored.txt", 'f'}};
  EXPECT_EQ(walk(root), expected);
  // Without the parent's file its rules are gone, the Project's own still apply.
  const auto own_only = walk(root, false);
  EXPECT_TRUE(own_only.count("a.tmp") && own_only.count("from-parent.txt") && own_only.count("sub/c.tmp"));
  EXPECT_FALSE(own_only.count("a.log") || own_only.count("out"));
}

// Makes `path` a file of `size` bytes that starts with `text`, the rest a hole.
void sparse_file(const std::string& path, const std::string& text, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(DirectoryWalker, IgnoreFilesAreUsedOnlyWhenRegularAndWithinTheCap) {
  TempHome t;
  const std::string root = t.make_dir("p");
  // Things a `.ignore` may be, or link to, outside the Project; each would exclude "x" if read.
  const std::string outside = t.make_dir("outside");
  t.write_file("outside/dotfile", "x\n");
  ASSERT_EQ(::mkfifo((outside + "/fifo").c_str(), 0644), 0);
  // Reads on and on (eight bytes for every page of the address space) though its size says 0.
  const std::string endless = "/proc/self/pagemap";
  const struct {
    const char* folder;
    std::function<void(const std::string&)> make;  // makes the `.ignore` at the given path
    bool rules_apply;
  } cases[] = {
      {"plain", [&](const std::string& f) { t.write_file(f.substr(t.home().size() + 1), "x\n"); }, true},
      {"at-cap", [&](const std::string& f) { sparse_file(f, "x\n", kMaxIgnoreFileBytes); }, true},
      {"over-cap", [&](const std::string& f) { sparse_file(f, "x\n", kMaxIgnoreFileBytes + 1); }, false},
      {"linked", [&](const std::string& f) { ASSERT_EQ(::symlink((outside + "/dotfile").c_str(), f.c_str()), 0); },
       true},
      {"folder", [&](const std::string& f) { ASSERT_EQ(::mkdir(f.c_str(), 0755), 0); }, false},
      {"fifo", [&](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, false},
      {"link-to-fifo", [&](const std::string& f) { ASSERT_EQ(::symlink((outside + "/fifo").c_str(), f.c_str()), 0); },
       false},
      {"link-to-dev-zero", [&](const std::string& f) { ASSERT_EQ(::symlink("/dev/zero", f.c_str()), 0); }, false},
      {"link-to-endless", [&](const std::string& f) { ASSERT_EQ(::symlink(endless.c_str(), f.c_str()), 0); }, false},
      {"dangling", [&](const std::string& f) { ASSERT_EQ(::symlink("missing", f.c_str()), 0); }, false},
  };
  for (const auto& c : cases) {
    t.write_file(std::string("p/") + c.folder + "/x", "");
    t.write_file(std::string("p/") + c.folder + "/y", "");
    c.make(root + "/" + c.folder + "/.ignore");
  }
  const auto seen = walk(root);
  for (const auto& c : cases) {
    const std::string folder = c.folder;
    EXPECT_EQ(seen.count(folder + "/x"), c.rules_apply ? 0u : 1u) << folder;
    EXPECT_EQ(seen.count(folder + "/y"), 1u) << folder;
    EXPECT_EQ(seen.count(folder + "/.ignore"), 1u) << folder;  // listed like any entry
  }
}

TEST(DirectoryWalker, AncestorIgnoreFilesFollowTheSameRules) {
  TempHome t;
  // Three ancestors of the root: a link to a fifo, a linked regular file, a file over the cap.
  const std::string root = t.make_dir("a/b/c/p");
  ASSERT_EQ(::mkfifo((t.home() + "/fifo").c_str(), 0644), 0);
  t.write_file("dotfile", "from-link\n");
  ASSERT_EQ(::symlink((t.home() + "/fifo").c_str(), (t.home() + "/a/.ignore").c_str()), 0);
  ASSERT_EQ(::symlink((t.home() + "/dotfile").c_str(), (t.home() + "/a/b/.ignore").c_str()), 0);
  sparse_file(t.home() + "/a/b/c/.ignore", "too-big\n", kMaxIgnoreFileBytes + 1);
  for (const char* f : {"p/from-link", "p/too-big", "p/other"}) t.write_file(std::string("a/b/c/") + f, "");
  const std::map<std::string, char> expected{{"too-big", 'f'}, {"other", 'f'}};
  EXPECT_EQ(walk(root), expected);
}

TEST(DirectoryWalker, DepthIsUnlimitedWhateverTheOpenFolderLimit) {
  TempHome t;
  // A chain of 40 folders, each with a file and two side folders that hold a folder of their own:
  // whichever comes second, the walk needs a folder whose descriptor it had to give up.
  std::string rel = "p";
  std::set<std::string> expected_files;
  std::string inner;
  for (int i = 0; i < 40; ++i) {
    t.write_file(rel + "/s1/x/f", "");
    t.write_file(rel + "/s2/x/f", "");
    t.write_file(rel + "/f", "");
    expected_files.insert(inner + "s1/x/f");
    expected_files.insert(inner + "s2/x/f");
    expected_files.insert(inner + "f");
    rel += "/d";
    inner += "d/";
  }
  const std::string root = t.home() + "/p";
  for (std::size_t limit : {1u, 2u, 64u}) {
    std::set<std::string> files;
    for (const auto& [path, type] : walk(root, true, WalkOptions{limit})) {
      if (type == 'f') files.insert(path);
    }
    EXPECT_EQ(files, expected_files) << "limit " << limit;
  }
}

TEST(DirectoryWalker, UnreadableFolderContributesNothing) {
  TempHome t;
  const std::string root = t.make_dir("p");
  t.write_file("p/locked/secret.txt", "");
  t.write_file("p/open/ok.txt", "");
  ASSERT_EQ(::chmod(t.home().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0311), 0);  // searchable, not readable
  // Root reads any folder; walk as an unprivileged user in a child process so the denial is real.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    if (::access((root + "/locked").c_str(), R_OK) == 0) ::_exit(3);  // the denial did not take
    IgnoreStack ignores;
    bool saw_locked_folder = false, saw_inside = false, saw_ok = false;
    UniqueFd folder;
    (void)open_folder_without_links(AT_FDCWD, root, FolderAccess::kRead, folder);
    walk_tree(folder.get(), ignores, [&](const WalkEntry& e) {
      saw_locked_folder |= e.relative_path == "locked";
      saw_inside |= e.relative_path.substr(0, 7) == "locked/";
      saw_ok |= e.relative_path == "open/ok.txt";
    });
    ::_exit(saw_locked_folder && !saw_inside && saw_ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong entries, 2: could not drop privileges, 3: still readable";
}

TEST(FolderOpen, RefusesEverySymbolicLinkOnTheWay) {
  TempHome t;
  const std::string real = t.make_dir("real/sub");
  t.write_file("real/file", "");
  ASSERT_EQ(::symlink("real", (t.home() + "/link").c_str()), 0);
  UniqueFd home;
  ASSERT_FALSE(open_folder_without_links(AT_FDCWD, t.home(), FolderAccess::kSearch, home));
  ASSERT_TRUE(home.valid());
  const struct {
    int dir_fd;
    std::string path;
    int error;  // 0: opens, and is the folder of that name
  } cases[] = {
      {AT_FDCWD, real, 0},
      {AT_FDCWD, "/", 0},
      {AT_FDCWD, real + "/", 0},
      {home.get(), "real/sub", 0},
      {AT_FDCWD, t.home() + "/link/sub", ELOOP},  // a link on the way
      {AT_FDCWD, t.home() + "/link", ELOOP},      // a link at the end
      {home.get(), "link/sub", ELOOP},
      {home.get(), "link", ELOOP},
      {AT_FDCWD, t.home() + "/missing", ENOENT},
      {home.get(), "", ENOENT},
      {AT_FDCWD, t.home() + "/real/file", ENOTDIR},
      {AT_FDCWD, t.home() + "/real/file/x", ENOTDIR},
  };
  // The kernel's one-call refusal and the component-by-component fallback answer alike.
  for (const bool step_by_step : {false, true}) {
    for (FolderAccess access : {FolderAccess::kRead, FolderAccess::kSearch}) {
      for (const auto& c : cases) {
        UniqueFd h;
        const std::error_code opened = step_by_step ? open_by_walking(c.dir_fd, c.path, folder_flags(access), h)
                                                    : open_folder_without_links(c.dir_fd, c.path, access, h);
        const int error = opened.value();
        const std::string where =
            c.path + (step_by_step ? " step by step" : "") + (access == FolderAccess::kRead ? " read" : " search");
        if (c.error != 0) {
          EXPECT_FALSE(h.valid()) << where;
          EXPECT_EQ(error, c.error) << where << ": " << std::strerror(error);
          continue;
        }
        ASSERT_TRUE(h.valid()) << where << ": " << std::strerror(error);
        struct stat by_fd, by_name;
        ASSERT_EQ(::fstat(h.get(), &by_fd), 0);
        ASSERT_EQ(::fstatat(c.dir_fd, c.path.c_str(), &by_name, 0), 0);
        EXPECT_TRUE(by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev) << where;
      }
    }
  }
}

}  // namespace
}  // namespace verdanote
