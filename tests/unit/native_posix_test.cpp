// The native bridge on this machine's platform layer, on real files: local status, coordinated
// reads and replacements that wait for each other, and the file helpers under them.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "pinnock_bridge.h"
#include "platform.h"
#include "posix_files.h"
#include "support/mcp_process.h"

namespace {
namespace fs = std::filesystem;
using testing_support::TempHome;
using namespace pinnock;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::size_t entries_in(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

std::optional<std::string> coordinated_read(const std::string& path) {
  std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  if (!pinnock_read_coordinated_file(path.c_str(), &bytes, &length)) return std::nullopt;
  std::string out(reinterpret_cast<char*>(bytes), length);
  pinnock_free_native_buffer(bytes);
  return out;
}

TEST(NativePosix, NothingIsAnICloudItemHere) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "x");
  EXPECT_EQ(pinnock_cloud_file_status(doc.c_str()), 0);
  EXPECT_EQ(pinnock_cloud_file_status((home.home() + "/p/missing.md").c_str()), 0);
  EXPECT_EQ(pinnock_cloud_file_status(""), 5);
  EXPECT_EQ(pinnock_cloud_file_status(nullptr), 5);
}

TEST(NativePosix, CoordinatedReadAndReplaceOnRealFiles) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "old content");
  ::chmod(doc.c_str(), 0640);
  EXPECT_EQ(coordinated_read(doc), "old content");

  const std::string next = "new \xE2\x9C\x93";
  ASSERT_TRUE(pinnock_write_coordinated_file(doc.c_str(), bytes_of(next), next.size()));
  EXPECT_EQ(slurp(doc), next);
  EXPECT_EQ(fs::status(doc).permissions(), fs::perms(0640));
  EXPECT_EQ(entries_in(home.home() + "/p"), 1u) << "no temporary file is left beside the document";

  ASSERT_TRUE(pinnock_write_coordinated_file(doc.c_str(), nullptr, 0));
  EXPECT_EQ(slurp(doc), "");
  std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&home);
  std::size_t length = 3;
  ASSERT_TRUE(pinnock_read_coordinated_file(doc.c_str(), &bytes, &length));
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0u);
  pinnock_free_native_buffer(bytes);

  // A missing file is neither read nor created; a folder is not a file.
  const std::string missing = home.home() + "/p/missing.md";
  EXPECT_FALSE(coordinated_read(missing));
  EXPECT_FALSE(pinnock_write_coordinated_file(missing.c_str(), bytes_of(next), next.size()));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(coordinated_read(home.home() + "/p"));
  EXPECT_FALSE(pinnock_write_coordinated_file((home.home() + "/p").c_str(), bytes_of(next), next.size()));
}

// The stand-in for another process that coordinates: the same kind of lock, held on its own
// open file description.
posix::UniqueFd hold_lock(const std::string& path, int open_flags, short type) {
  posix::UniqueFd held;
  const auto ec = posix::open_locked(path, open_flags, [type](int fd) {
    struct flock fl {};
    fl.l_type = type;
    return ::fcntl(fd, F_OFD_SETLKW, &fl) == 0 ? 0 : errno;
  }, held);
  EXPECT_FALSE(ec) << ec.message();
  return held;
}

TEST(NativePosix, CoordinatedReadWaitsForReplacementsAcrossInodes) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "before");
  posix::UniqueFd first = hold_lock(doc, O_WRONLY, F_WRLCK);

  auto reader = std::async(std::launch::async, [&] { return coordinated_read(doc); });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The first writer replaces the file (a new inode at the path), a second writer locks the new
  // file, and only then does the first let go. The reader, granted the lock on the old inode,
  // must notice that it no longer stands at the path and wait for the second writer too.
  const std::string second_content = "second", third_content = "third";
  ASSERT_FALSE(posix::replace_file_contents(doc, bytes_of(second_content), second_content.size(), posix::UpdateRule::replace_only));
  posix::UniqueFd second = hold_lock(doc, O_WRONLY, F_WRLCK);
  first = posix::UniqueFd();
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_FALSE(posix::replace_file_contents(doc, bytes_of(third_content), third_content.size(), posix::UpdateRule::replace_only));
  second = posix::UniqueFd();
  EXPECT_EQ(reader.get(), "third");
}

TEST(NativePosix, CoordinatedReplacementWaitsForReaders) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "before");
  posix::UniqueFd reader = hold_lock(doc, O_RDONLY, F_RDLCK);
  const std::string next = "after";
  auto writer = std::async(std::launch::async,
                           [&] { return pinnock_write_coordinated_file(doc.c_str(), bytes_of(next), next.size()); });
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(slurp(doc), "before");
  reader = posix::UniqueFd();
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(slurp(doc), "after");
}

TEST(NativePosix, SoundRegistersOnlyAReadableFile) {
  TempHome home;
  Platform& platform = system_platform();
  EXPECT_EQ(platform.create_system_sound(FileUrl{home.home() + "/missing.aiff"}), 0u);
  EXPECT_NE(platform.create_system_sound(FileUrl{home.write_file("purr.aiff", "RIFF")}), 0u);
  pinnock_play_scratchpad_created_sound();  // Purr.aiff is absent here: a silent no-op, twice
  pinnock_play_scratchpad_created_sound();
}

TEST(PosixFiles, ReadRefusesWhatIsNotARegularFileWithinTheLimit) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "12345");
  std::string out;
  EXPECT_FALSE(posix::read_regular_file(doc, 5, out));
  EXPECT_EQ(out, "12345");
  EXPECT_EQ(posix::read_regular_file(doc, 4, out), posix::FileErrc::too_large);

  const std::string fifo = home.home() + "/p/pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(posix::read_regular_file(fifo, 5, out), posix::FileErrc::not_regular_file);  // and does not block
  EXPECT_EQ(posix::read_regular_file(home.home() + "/p", 5, out), posix::FileErrc::not_regular_file);

  const std::string link = home.home() + "/p/link.md";
  fs::create_symlink(doc, link);
  EXPECT_EQ(posix::read_regular_file(link, 5, out), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(posix::read_regular_file(home.home() + "/p/none.md", 5, out), std::errc::no_such_file_or_directory);
}

TEST(PosixFiles, ReplacementNeverCreatesOrFollowsAndLeavesTheOldContentOnFailure) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "old");
  const std::string link = home.home() + "/p/link.md";
  fs::create_symlink(doc, link);
  const std::string fifo = home.home() + "/p/pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string next = "new";

  EXPECT_EQ(posix::replace_file_contents(home.home() + "/p/none.md", bytes_of(next), 3, posix::UpdateRule::keep_identity),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(posix::replace_file_contents(link, bytes_of(next), 3, posix::UpdateRule::keep_identity), std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(posix::replace_file_contents(fifo, bytes_of(next), 3, posix::UpdateRule::keep_identity));  // no reader: refused, not blocked
  EXPECT_EQ(slurp(doc), "old");
  EXPECT_EQ(entries_in(home.home() + "/p"), 3u);
}

// A folder that refuses new entries even to root: the immutable attribute.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
    int flags = 0;
    if (::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~ImmutableFolder() {
    int flags = 0;
    if (set_ && ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags);
    }
  }
  bool set() const { return set_; }

 private:
  posix::UniqueFd fd_;
  bool set_ = false;
};

TEST(PosixFiles, FolderThatRefusesNewFilesGetsAnInPlaceWriteOnlyWhenAllowed) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "old content");
  std::optional<ImmutableFolder> immutable;
  if (::geteuid() == 0) {
    immutable.emplace(home.home() + "/p");
    if (!immutable->set()) GTEST_SKIP() << "this file system cannot make a folder refuse root";
  } else {
    ::chmod((home.home() + "/p").c_str(), 0555);
  }
  const std::string next = "new";
  EXPECT_TRUE(posix::replace_file_contents(doc, bytes_of(next), next.size(), posix::UpdateRule::replace_only));
  EXPECT_EQ(slurp(doc), "old content");
  EXPECT_FALSE(posix::replace_file_contents(doc, bytes_of(next), next.size(), posix::UpdateRule::keep_identity));
  EXPECT_EQ(slurp(doc), "new");
}

}  // namespace
