// Canonicalisation, which every scope test rests on: it must agree with the C library's realpath
// on every kind of path, links and odd names included, and the component-wise "inside" test.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "mcp/core/paths.h"
#include "support/mcp_process.h"

namespace verdanote {
namespace {
namespace fs = std::filesystem;
using testing_support::TempHome;

// What realpath says of `path`: the resolved path, or the errno of its failure.
std::pair<std::string, int> by_realpath(const std::string& path) {
  // realpath with a null buffer allocates its result, which the unique_ptr frees. errno is read at
  // once, before any other call can change it.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  if (!r) return {"", errno};
  return {r.get(), 0};
}

class CanonicalizeTest : public ::testing::Test {
 protected:
  // The links cover relative, absolute and chained targets, plus a dangling one, a two-link loop
  // and a link to the root. A FIFO and a file with the kernel's suffix for removed files stand
  // beside them.
  CanonicalizeTest() {
    root_ = home_.home();
    home_.make_dir("a/b");
    file_ = home_.write_file("a/b/file.md", "x");
    home_.write_file("a/gone (deleted)", "a name the kernel also uses for removed files");
    fs::create_symlink("b", root_ + "/a/rel-link");
    fs::create_symlink(root_ + "/a/b", root_ + "/abs-link");
    fs::create_symlink("b/file.md", root_ + "/a/file-link");
    fs::create_symlink("../a/rel-link/../b", root_ + "/a/chain");
    fs::create_symlink("missing", root_ + "/dangling");
    fs::create_symlink("loop-b", root_ + "/loop-a");
    fs::create_symlink("loop-a", root_ + "/loop-b");
    fs::create_symlink("/", root_ + "/to-root");
    ::mkfifo((root_ + "/fifo").c_str(), 0600);
  }

  TempHome home_;
  std::string root_, file_;
};

TEST_F(CanonicalizeTest, AgreesWithRealpath) {
  const std::string r = root_;
  // Repeating /a/.. grows the path past 5000 bytes, beyond the usual PATH_MAX of 4096, though it
  // still resolves to the home.
  std::string long_path = r;
  while (long_path.size() < 5000) long_path += "/a/..";
  const std::string cases[] = {
      r,
      r + "/",
      r + "//a///b//",
      r + "/./a/./b/.",
      r + "/a/b/../b/file.md",
      r + "/a/../../" + fs::path(r).filename().string() + "/a",
      "/..",
      "/../../tmp/..",
      "/",
      "//",
      file_,
      file_ + "/",
      file_ + "/.",
      file_ + "/..",
      r + "/a/rel-link",
      r + "/a/rel-link/",
      r + "/a/rel-link/file.md",
      r + "/abs-link/../b/file.md",
      r + "/a/file-link",
      r + "/a/file-link/",
      r + "/a/chain/file.md",
      r + "/to-root/tmp",
      r + "/dangling",
      r + "/dangling/",
      r + "/loop-a",
      r + "/loop-a/x",
      r + "/missing/..",
      r + "/a/missing",
      r + "/fifo",
      r + "/a/gone (deleted)",
      long_path,
      long_path + "/missing",
      fs::relative(file_, fs::current_path()).string(),
      ".",
      "..",
      "/proc/self/fd/0",
      // Neighbours that share a folder, through links and not.
      r + "/a/b",
      r + "/a/b/missing",
      r + "/abs-link/file.md",
      r + "/abs-link/missing",
      r + "/a/chain",
      r + "/missing/x",
      file_ + "/x",
      "/tmp",
      "/verdanote-missing",
  };
  // One batch for all the cases, so that later paths meet folders that earlier ones opened.
  BatchCanonicalizer batch;
  for (const std::string& path : cases) {
    const auto expected = by_realpath(path);
    // Round 0 calls the free function and round 1 the shared batch. Both must match realpath: its
    // resolved path on success and its errno on failure.
    for (int round = 0; round < 2; ++round) {
      const auto got = round == 0 ? canonicalize(path) : batch.canonicalize(path);
      const char* how = round == 0 ? " (alone)" : " (in a batch)";
      if (expected.second == 0) {
        ASSERT_TRUE(got.ok()) << path << how << ": " << got.error().message();
        EXPECT_EQ(got.value(), expected.first) << path << how;
      } else {
        ASSERT_FALSE(got.ok()) << path << how << " gave " << got.value();
        EXPECT_EQ(got.error().value(), expected.second) << path << how;
      }
    }
    // The folder variants agree with each other too.
    const auto alone = canonicalize_folder(path);
    const auto batched = batch.canonicalize_folder(path);
    ASSERT_EQ(alone.ok(), batched.ok()) << path;
    if (alone.ok()) {
      EXPECT_EQ(alone.value(), batched.value()) << path;
    } else {
      EXPECT_EQ(alone.error(), batched.error()) << path;
    }
  }
}

// A path with an embedded NUL must fail as a whole; cut at the NUL, it would name the valid root
// folder.
TEST_F(CanonicalizeTest, RefusesEmptyPathsAndNulBytes) {
  EXPECT_FALSE(canonicalize("").ok());
  EXPECT_FALSE(canonicalize(root_ + std::string("\0/a", 3)).ok());
  EXPECT_FALSE(canonicalize_folder("").ok());
}

// Links to folders resolve to the folder. A file, a link to a file and a FIFO give
// not_a_directory, and a dangling link gives no_such_file_or_directory.
TEST_F(CanonicalizeTest, FolderVariantRequiresAFolder) {
  EXPECT_EQ(canonicalize_folder(root_ + "/a/rel-link/").value(), root_ + "/a/b");
  EXPECT_EQ(canonicalize_folder(root_ + "/a/b").value(), root_ + "/a/b");
  EXPECT_EQ(canonicalize_folder(root_ + "/abs-link").value(), root_ + "/a/b");
  EXPECT_EQ(canonicalize_folder("/").value(), "/");
  EXPECT_EQ(canonicalize_folder(file_).error(), std::errc::not_a_directory);
  EXPECT_EQ(canonicalize_folder(root_ + "/a/file-link").error(), std::errc::not_a_directory);
  EXPECT_EQ(canonicalize_folder(root_ + "/fifo").error(), std::errc::not_a_directory);
  EXPECT_EQ(canonicalize_folder(root_ + "/dangling").error(), std::errc::no_such_file_or_directory);
}

// Inside means equal to the folder or below it by whole components, so /a/bc is not inside /a/b
// even though its text begins with it. Repeated slashes and a trailing slash on the folder are
// ignored, and every path is inside /.
TEST(PathIsInside, ComparesComponents) {
  struct Case {
    std::string path, folder;
    bool inside;
  } cases[] = {
      {"/a/b", "/a/b", true},   {"/a/b/c", "/a/b", true},  {"/a/b/c", "/a/b/", true},
      {"/a//b/c", "/a/b", true}, {"/a/bc", "/a/b", false}, {"/a/bc/d", "/a/b", false},
      {"/a", "/a/b", false},    {"/x/a/b", "/a/b", false}, {"/anything", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_is_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace verdanote
