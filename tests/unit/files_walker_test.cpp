// The Project walk and the stacking of `.ignore` files, on small trees built in a temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "mcp/files/directory_walker.h"
#include "support/mcp_process.h"

namespace verdanote {
namespace {
using testing_support::TempHome;

// Every visited entry with a one-letter type: f file, l link, d folder, o other.
std::map<std::string, char> walk(const std::string& root, bool with_ancestors = true, WalkOptions options = {}) {
  IgnoreStack ignores;
  if (with_ancestors) ignores.add_ancestors_of(root);
  std::map<std::string, char> seen;
  walk_tree(root, ignores, [&](const WalkEntry& e) {
    const char t = e.type == EntryType::kRegular ? 'f' : e.type == EntryType::kSymlink ? 'l'
                 : e.type == EntryType::kDirectory ? 'd' : 'o';
    EXPECT_TRUE(seen.emplace(std::string(e.relative_path), t).second) << "twice: " << e.relative_path;
  }, options);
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
      {".hidden", 'f'}, {".git", 'd'}, {".git/config", 'f'}, {"outside", 'd'}, {"outside/inner.txt", 'f'},
      {"empty", 'd'},   {"to-folder", 'l'}, {"dangling", 'l'}, {"pipe", 'o'}};
  EXPECT_EQ(walk(root), expected);
}

TEST(DirectoryWalker, IgnoreFilesStackByDepthAndExcludedFoldersAreNotEntered) {
  TempHome t;
  const std::string root = t.make_dir("base/p");
  // In a parent of the walk's root: patterns are relative to that parent.
  t.write_file("base/.ignore", "*.tmp\np/from-parent.txt\n/p/sub/anchored-in-parent\n");
  t.write_file("base/p/.ignore", "*.log\nout/\n/top-only.txt\n!keep.tmp\n");
  t.write_file("base/p/sub/.ignore", "!*.log\n/here.txt\n");
  for (const char* f : {"a.log", "a.tmp", "keep.tmp", "from-parent.txt", "top-only.txt", "out/x.txt",
                        "out/.ignore", "sub/b.log", "sub/here.txt", "sub/deeper/here.txt", "sub/top-only.txt",
                        "sub/anchored-in-parent", "sub/c.tmp", "sub/from-parent.txt", "sub/.gitignore",
                        "sub/gitignored.txt"}) {
    t.write_file(std::string("base/p/") + f, "");
  }
  t.write_file("base/p/out/.ignore", "!x.txt\n");    // never read: its folder is excluded
  t.write_file("base/p/sub/.gitignore", "gitignored.txt\n");  // .gitignore has no effect
  const std::map<std::string, char> expected{
      {".ignore", 'f'},
      {"keep.tmp", 'f'},             // a later "!" line of a deeper file than the parent's
      {"sub", 'd'},
      {"sub/.ignore", 'f'},
      {"sub/b.log", 'f'},            // the deeper file re-includes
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

TEST(DirectoryWalker, IgnoreFilesThatCannotBeReadAddNoRules) {
  TempHome t;
  const std::string root = t.make_dir("p");
  t.make_dir("p/a/.ignore");  // a folder named .ignore
  t.write_file("p/a/x", "");
  t.make_dir("p/b");
  ASSERT_EQ(::mkfifo((root + "/b/.ignore").c_str(), 0644), 0);  // must not be waited for
  t.write_file("p/b/x", "");
  t.make_dir("p/c");
  ASSERT_EQ(::symlink("missing", (root + "/c/.ignore").c_str()), 0);
  t.write_file("p/c/x", "");
  const auto seen = walk(root);
  EXPECT_TRUE(seen.count("a/x") && seen.count("b/x") && seen.count("c/x"));
  EXPECT_EQ(seen.at("a/.ignore"), 'd');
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
    walk_tree(root, ignores, [&](const WalkEntry& e) {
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

TEST(DirectoryWalker, MissingRootYieldsNothing) {
  TempHome t;
  EXPECT_TRUE(walk(t.home() + "/missing").empty());
}

}  // namespace
}  // namespace verdanote
