// Canonicalisation, which every scope test rests on: it must agree with the C library's realpath
// on every kind of path, links and odd names included, and the component-wise "inside" test.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "mcp/access/path_scope.h"
#include "mcp/core/paths.h"
#include "support/mcp_process.h"

namespace verdanote {
namespace {
namespace fs = std::filesystem;
using testing_support::TempHome;

// What realpath says of `path`: the resolved path, or the errno of its failure.
std::pair<std::string, int> by_realpath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  if (!r) return {"", errno};
  return {r.get(), 0};
}

class CanonicalizeTest : public ::testing::Test {
 protected:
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

// Entries in folders of their own: the batch holds a few folders, whatever their number, and
// gives what canonicalising each alone gives, also where no descriptor is left to hold one.
TEST_F(CanonicalizeTest, BatchHoldsFewFoldersAndNeedsNone) {
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) {
    const std::string folder = home_.make_dir("many/f" + std::to_string(i));
    paths.push_back(folder + "/doc.md");
    home_.write_file("many/f" + std::to_string(i) + "/doc.md", "");
    paths.push_back(folder + "/missing.md");
  }
  fs::create_symlink(root_ + "/many/f1", root_ + "/many/f2/up");
  paths.push_back(root_ + "/many/f2/up/doc.md");
  paths.push_back(paths.front());  // a folder let go of earlier
  std::vector<std::pair<std::string, int>> expected;
  for (const std::string& p : paths) expected.push_back(by_realpath(p));

  const int before = testing_support::open_descriptor_count();
  BatchCanonicalizer batch;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto got = batch.canonicalize(paths[i]);
    EXPECT_EQ(got.ok() ? got.value() : "", expected[i].first) << paths[i];
    EXPECT_LE(testing_support::open_descriptor_count() - before, 16) << paths[i];
  }

  BatchCanonicalizer starved;
  const testing_support::NoFreeDescriptors none;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (const auto& got : {canonicalize(paths[i]), starved.canonicalize(paths[i])}) {
      if (expected[i].second == 0) {
        EXPECT_EQ(got.ok() ? got.value() : got.error().message(), expected[i].first) << paths[i];
      } else {
        EXPECT_FALSE(got.ok()) << paths[i];
      }
    }
  }
}

TEST_F(CanonicalizeTest, RefusesEmptyPathsAndNulBytes) {
  BatchCanonicalizer batch;
  const std::string nul(1, '\0');
  for (const std::string& path : {std::string(), root_ + nul + "/a", root_ + "/a" + nul, root_ + "/a/b" + nul + "x",
                                  root_ + "/a" + nul + "/b", root_ + "/a/b/file.md" + nul}) {
    EXPECT_FALSE(canonicalize(path).ok()) << path;
    EXPECT_FALSE(canonicalize_folder(path).ok()) << path;
    EXPECT_FALSE(batch.canonicalize(path).ok()) << path;
    EXPECT_FALSE(batch.canonicalize_folder(path).ok()) << path;
  }
}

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

// The listing is what tells a case-insensitive folder's own spelling; this part of it runs in
// any folder, whatever the kernel supports.
TEST(StoredName, FoundByInode) {
  TempHome home;
  const std::string secret = home.write_file("d/secrets.yaml", "k");
  home.write_file("d/other.md", "");
  const auto id_of = [](const struct stat& s) {
    return verdanote::platform::FileId{static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
  };
  struct stat stat_of_secret {};
  ASSERT_EQ(::stat(secret.c_str(), &stat_of_secret), 0);
  const verdanote::platform::FileId st = id_of(stat_of_secret);
  const int dir = ::open((home.home() + "/d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(stored_name_by_inode(dir, st,
                                 "\xC5\xBF"
                                 "ecrets.yaml")
                .value(),
            "secrets.yaml");  // long s
  EXPECT_EQ(stored_name_by_inode(dir, st, "secrets.yaml").value(), "secrets.yaml");
  // A second name of the same file: the typed one when it is one of them, else no telling.
  ASSERT_EQ(::link(secret.c_str(), (home.home() + "/d/notes.md").c_str()), 0);
  EXPECT_EQ(stored_name_by_inode(dir, st, "notes.md").value(), "notes.md");
  EXPECT_EQ(stored_name_by_inode(dir, st,
                                 "\xC5\xBF"
                                 "ecrets.yaml")
                .error(),
            std::errc::permission_denied);
  struct stat stat_elsewhere {};
  ASSERT_EQ(::stat(home.home().c_str(), &stat_elsewhere), 0);
  EXPECT_EQ(stored_name_by_inode(dir, id_of(stat_elsewhere), "x").error(), std::errc::no_such_file_or_directory);
  ::close(dir);
}

// A folder that may be searched but not read cannot tell whether it ignores case; where this
// kernel can make no folder case-insensitive, its names still canonicalise as typed.
TEST(StoredName, SearchableButUnreadableFolder) {
  TempHome home;
  const std::string folder = home.make_dir("x-only");
  const std::string doc = home.write_file("x-only/caf\xC3\xA9.md", "");
  ASSERT_EQ(::chmod(home.home().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  const bool kernel_folds =
      fs::exists("/sys/fs/ext4/features/casefold") || fs::exists("/sys/fs/tmpfs/features/casefold");
  // As root, only a file-system user id other than 0 is refused (for this thread alone).
  const uid_t was = static_cast<uid_t>(::setfsuid(65534));
  const auto alone = canonicalize(doc);
  BatchCanonicalizer batch;
  const auto batched = batch.canonicalize(doc);
  ::setfsuid(was);
  if (kernel_folds)
    GTEST_SKIP() << "this kernel can make case-insensitive folders, so such a folder is not vouched for";
  EXPECT_EQ(alone.ok() ? alone.value() : alone.error().message(), doc);
  EXPECT_EQ(batched.ok() ? batched.value() : batched.error().message(), doc);
}

// A case-insensitive folder on a loop-mounted ext4 image with the casefold feature.
class CaseInsensitiveFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a case-insensitive file system needs root";
    const std::string image = home_.home() + "/casefold.img";
    mount_ = home_.make_dir("mnt");
    const std::string quiet = " >/dev/null 2>&1";
    if (std::system(
            ("truncate -s 16M '" + image + "' && mkfs.ext4 -q -F -O casefold '" + image + "'" + quiet).c_str()) != 0) {
      GTEST_SKIP() << "mkfs.ext4 cannot make a file system with the casefold feature here";
    }
    if (std::system(("mount -o loop '" + image + "' '" + mount_ + "'" + quiet).c_str()) != 0) {
      mount_.clear();
      GTEST_SKIP() << "this kernel cannot mount ext4 with the casefold feature (it needs CONFIG_UNICODE), so "
                      "no case-insensitive folder can be made here";
    }
    mounted_ = true;
    folder_ = mount_ + "/ci";
    fs::create_directory(folder_);
    if (std::system(("chattr +F '" + folder_ + "'" + quiet).c_str()) != 0) {
      GTEST_SKIP() << "chattr +F cannot make an empty folder case-insensitive here";
    }
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }

  TempHome home_;
  std::string mount_, folder_;
  bool mounted_ = false;
};

TEST_F(CaseInsensitiveFolderTest, NamesAreSpelledAsStored) {
  std::ofstream(folder_ + "/secrets.yaml") << "token";
  fs::create_directory(folder_ + "/Secrets");
  std::ofstream(folder_ + "/Secrets/plan.md") << "plan";
  const std::string long_s = "\xC5\xBF";
  // The kernel finds both by the long s; what is classified must be the stored spelling.
  ASSERT_TRUE(fs::exists(folder_ + "/" + long_s + "ecrets.yaml"));
  const struct {
    std::string typed, stored;
  } cases[] = {
      {folder_ + "/" + long_s + "ecrets.yaml", folder_ + "/secrets.yaml"},
      {folder_ + "/" + long_s + "ECRETS/plan.md", folder_ + "/Secrets/plan.md"},
  };
  AccessPolicy policy;
  policy.projects = {{"ci", folder_, folder_}};
  BatchCanonicalizer batch;
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalize(c.typed).value(), c.stored) << c.typed;
    EXPECT_EQ(batch.canonicalize(c.typed).value(), c.stored) << c.typed;
    const auto validated = validate_path(policy, home_.app_data(), c.typed);
    ASSERT_TRUE(validated.ok()) << c.typed;
    EXPECT_TRUE(validated->is_secret) << c.typed;
  }
}

// Names in a folder that holds many of them are told by one listing of it rather than a status
// call each; every kind of entry must still give what canonicalising it alone gives: links, other
// files, missing names, names asked before the listing and again after it, names that came after
// it, names outside ASCII, and folders that may be searched but not read or read but not searched.
// Folders of hundreds of entries that are all asked, and a few names among many unrelated folders
// (which the listing leaves alone), give the same too.
TEST(BatchListing, GivesWhatEachPathAloneGives) {
  TempHome home;
  const std::string shared = home.make_dir("shared");
  std::vector<std::string> fillers;
  for (int i = 0; i < 400; ++i) fillers.push_back(home.make_dir("shared/folder-" + std::to_string(i)));
  std::vector<std::string> wide, crowded;
  for (int i = 0; i < 700; ++i) wide.push_back(home.make_dir("wide/Project " + std::to_string(i)));
  for (int i = 0; i < 1500; ++i) home.make_dir("crowded/Folder " + std::to_string(i));
  for (int i = 0; i < 40; ++i) crowded.push_back(home.make_dir("crowded/Project " + std::to_string(i)));
  home.write_file("wide/file.md", "x");
  home.write_file("crowded/file.md", "x");
  for (const std::string& f : {home.home() + "/wide", home.home() + "/crowded"}) {
    fs::create_symlink("Project 1", f + "/link");
    wide.push_back(f + "/link");
    crowded.push_back(f + "/link");
    for (const char* name : {"/file.md", "/missing", "/Project 1/missing", "/file.md/x"}) crowded.push_back(f + name);
  }
  home.write_file("shared/file.md", "x");
  home.write_file("shared/caf\xC3\xA9.md", "x");
  home.make_dir("shared/caf\xC3\xA9");
  home.make_dir("shared/folder-1/inner");
  fs::create_symlink("folder-1", shared + "/link-to-folder");
  fs::create_symlink("file.md", shared + "/link-to-file");
  fs::create_symlink("missing", shared + "/dangling");
  ASSERT_EQ(::mkfifo((shared + "/fifo").c_str(), 0600), 0);
  // Where mounting is allowed, a folder with another mounted on it and a file with another on it.
  struct Unmount {
    std::vector<std::string> at;
    ~Unmount() {
      for (const std::string& m : at) ::umount2(m.c_str(), MNT_DETACH);
    }
  } mounted;
  home.write_file("shared/covered.md", "x");
  for (const auto& [from, onto] :
       {std::pair{fillers[2], fillers[3]}, std::pair{shared + "/file.md", shared + "/covered.md"}}) {
    if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0) mounted.at.push_back(onto);
  }
  // Searchable but not readable, and readable but not searchable, by the user the checks run as.
  const std::string x_only = home.make_dir("x-only"), r_only = home.make_dir("r-only");
  for (const std::string& f : {x_only, r_only}) {
    for (int i = 0; i < 5; ++i) home.make_dir(fs::path(f).filename().string() + "/folder-" + std::to_string(i));
  }
  ASSERT_EQ(::chmod(home.home().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(x_only.c_str(), 0311), 0);
  ASSERT_EQ(::chmod(r_only.c_str(), 0644), 0);

  std::vector<std::string> paths(fillers.begin(), fillers.begin() + 5);
  std::vector<std::string> kinds;
  for (const char* name : {"file.md", "covered.md", "caf\xC3\xA9.md", "caf\xC3\xA9", "link-to-folder", "link-to-file",
                           "dangling", "fifo", "missing", "folder-1/inner", "folder-1/missing", "file.md/x"}) {
    kinds.push_back(shared + "/" + name);
  }
  paths.insert(paths.end(), kinds.begin(), kinds.end());
  paths.insert(paths.end(), fillers.begin(), fillers.end());  // enough to list the folder
  paths.insert(paths.end(), kinds.begin(), kinds.end());      // now told by the listing
  for (int pass = 0; pass < 2; ++pass) paths.insert(paths.end(), wide.begin(), wide.end());
  paths.insert(paths.end(), crowded.begin(), crowded.end());
  for (const std::string& f : {x_only, r_only}) {
    for (int i = 0; i < 5; ++i) paths.push_back(f + "/folder-" + std::to_string(i));
    paths.push_back(f + "/missing");
  }

  // As root, only a file-system user id other than 0 is refused (for this thread alone).
  const uid_t was = static_cast<uid_t>(::setfsuid(65534));
  std::vector<std::string> expected;
  for (const std::string& p : paths) {
    const auto file = canonicalize(p);
    const auto folder = canonicalize_folder(p);
    expected.push_back((file.ok() ? file.value() : file.error().message()) + " | " +
                       (folder.ok() ? folder.value() : folder.error().message()));
  }
  const auto batched = [](BatchCanonicalizer& batch, const std::string& p) {
    const auto file = batch.canonicalize(p);
    const auto folder = batch.canonicalize_folder(p);
    return (file.ok() ? file.value() : file.error().message()) + " | " +
           (folder.ok() ? folder.value() : folder.error().message());
  };
  const int before = testing_support::open_descriptor_count();
  std::vector<std::string> got, starved;
  {
    BatchCanonicalizer batch;
    for (const std::string& p : paths) {
      got.push_back(batched(batch, p));
      EXPECT_LE(testing_support::open_descriptor_count() - before, 16) << p;
    }
    // A folder made after the listing is found all the same.
    ::setfsuid(was);
    const std::string late = home.make_dir("shared/late");
    ::setfsuid(65534);
    EXPECT_EQ(batched(batch, late), late + " | " + late);
  }
  {
    // The folder is held, but no descriptor is left to list it with.
    BatchCanonicalizer batch;
    starved.push_back(batched(batch, paths[0]));  // two names found: not listed yet
    const testing_support::NoFreeDescriptors none;
    for (std::size_t i = 1; i < paths.size(); ++i) starved.push_back(batched(batch, paths[i]));
  }
  ::setfsuid(was);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(got[i], expected[i]) << paths[i];
    EXPECT_EQ(starved[i], expected[i]) << paths[i] << " (no descriptor left)";
  }
}

// A trailing "." counts for no more than a trailing separator, for the file name and the parent
// alike, so a create at "P/n1.md/." makes P/n1.md.
TEST(FileNameAndParent, TrailingCurrentFolderIsASeparator) {
  struct Case {
    std::string path, name, parent;
  } cases[] = {
      {"/P/n1.md", "n1.md", "/P"},
      {"/P/n1.md/", "n1.md", "/P"},
      {"/P/n1.md/.", "n1.md", "/P"},
      {"/P/n1.md/./", "n1.md", "/P"},
      {"/P/n1.md/./.", "n1.md", "/P"},
      {"/P//n1.md//.//", "n1.md", "/P"},
      {"/P/./n1.md", "n1.md", "/P/."},
      {"/x", "x", "/"},
      {"/x/.", "x", "/"},
      {"/", "", "/"},
      {"/.", "", "/"},
      {"//./", "", "/"},
      {"/P/..", "", "/P"},
      {"/P/../.", "", "/P"},
      {"/P/.x", ".x", "/P"},
      {"/P/x.", "x.", "/P"},
      {"a/.", "a", "."},
      {"a", "a", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
  }
}

TEST(PathIsInside, ComparesComponents) {
  struct Case {
    std::string path, folder;
    bool inside;
  } cases[] = {
      {"/a/b", "/a/b", true},    {"/a/b/c", "/a/b", true},  {"/a/b/c", "/a/b/", true},
      {"/a//b/c", "/a/b", true}, {"/a/bc", "/a/b", false},  {"/a/bc/d", "/a/b", false},
      {"/a", "/a/b", false},     {"/x/a/b", "/a/b", false}, {"/anything", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_is_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace verdanote
