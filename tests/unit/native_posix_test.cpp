// The native bridge on this machine's platform layer, on real files: local status, coordinated
// reads and replacements that wait for each other, and the file helpers under them.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "pinnock_bridge.h"
#include "platform.h"
#include "platform/posix_files.h"
#include "support/mcp_process.h"

namespace {
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempHome;
using namespace pinnock;

// The pointer aims into the string's own storage and is valid only while that string lives
// unchanged.
const std::uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Counting a folder's entries is how the tests check that no temporary file was left behind.
std::size_t entries_in(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Copies the handed-over bytes into a string and releases the native buffer; std::nullopt means
// the read itself failed.
std::optional<std::string> coordinated_read(const std::string& path) {
  std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  if (!pinnock_read_coordinated_file(path.c_str(), &bytes, &length)) return std::nullopt;
  std::string out(reinterpret_cast<char*>(bytes), length);
  pinnock_free_native_buffer(bytes);
  return out;
}

// An existing and a missing local file both give 0; an empty or null path gives 5.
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
  // The mode set just before is checked again after the replacement below.
  EXPECT_EQ(coordinated_read(doc), "old content");

  const std::string next = "new \xE2\x9C\x93";
  ASSERT_TRUE(pinnock_write_coordinated_file(doc.c_str(), bytes_of(next), next.size()));
  EXPECT_EQ(read_file(doc), next);
  // The replacement keeps the 0640 mode set before it.
  EXPECT_EQ(fs::status(doc).permissions(), fs::perms(0640));
  EXPECT_EQ(entries_in(home.home() + "/p"), 1u) << "no temporary file is left beside the document";

  // A null pointer with length 0 empties the document.
  ASSERT_TRUE(pinnock_write_coordinated_file(doc.c_str(), nullptr, 0));
  EXPECT_EQ(read_file(doc), "");
  std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&home);
  std::size_t length = 3;
  // Reading the now empty file succeeds with a null buffer and length 0; handing that null back to
  // the free call is part of the check.
  ASSERT_TRUE(pinnock_read_coordinated_file(doc.c_str(), &bytes, &length));
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0u);
  pinnock_free_native_buffer(bytes);

  // A missing file is neither read nor created; a folder is not a file.
  const std::string missing = home.home() + "/p/missing.md";
  // A missing path is neither read nor created, and the folder is refused as a file by both calls.
  EXPECT_FALSE(coordinated_read(missing));
  EXPECT_FALSE(pinnock_write_coordinated_file(missing.c_str(), bytes_of(next), next.size()));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(coordinated_read(home.home() + "/p"));
  EXPECT_FALSE(pinnock_write_coordinated_file((home.home() + "/p").c_str(), bytes_of(next), next.size()));
}

// The stand-in for another process that coordinates: the same kind of lock, held on its own
// open file description.
verdanote::platform::UniqueFd hold_lock(const std::string& path, int open_flags, short type) {
  // Locks the whole file (a zeroed flock means start 0, length 0) and blocks until granted; an
  // open-file-description lock conflicts even with locks held by this same process on another
  // open.
  verdanote::platform::UniqueFd held;
  const auto ec = verdanote::platform::open_locked(
      path, open_flags,
      [type](int fd) {
        struct flock fl {};
        fl.l_type = type;
        return std::error_code(::fcntl(fd, F_OFD_SETLKW, &fl) == 0 ? 0 : errno, std::generic_category());
      },
      held);
  // The lock lives as long as the returned descriptor; resetting that UniqueFd releases it.
  EXPECT_FALSE(ec) << ec.message();
  return held;
}

TEST(NativePosix, CoordinatedReadWaitsForReplacementsAcrossInodes) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "before");
  verdanote::platform::UniqueFd first = hold_lock(doc, O_WRONLY, F_WRLCK);

  // The reader runs on its own thread so the test can watch it block.
  auto reader = std::async(std::launch::async, [&] { return coordinated_read(doc); });
  // Still pending after 200 ms shows the reader is waiting on the writer's lock.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The first writer replaces the file (a new inode at the path), a second writer locks the new
  // file, and only then does the first let go. The reader, granted the lock on the old inode,
  // must notice that it no longer stands at the path and wait for the second writer too.
  const std::string second_content = "second", third_content = "third";
  // An empty error code means success; kReplaceOnly puts a new inode at the path while the first
  // lock still sits on the old one.
  ASSERT_FALSE(verdanote::platform::replace_file_contents(doc, bytes_of(second_content), second_content.size(),
                                                          verdanote::platform::UpdateRule::kReplaceOnly));
  // The second writer locks the new inode before the first lets go, so the reader never finds the
  // path unlocked.
  verdanote::platform::UniqueFd second = hold_lock(doc, O_WRONLY, F_WRLCK);
  // Releasing the first lock grants the reader the old inode, which no longer stands at the path.
  first = verdanote::platform::UniqueFd();
  // The reader must still be waiting, now on the second writer.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_FALSE(verdanote::platform::replace_file_contents(doc, bytes_of(third_content), third_content.size(),
                                                          verdanote::platform::UpdateRule::kReplaceOnly));
  second = verdanote::platform::UniqueFd();
  // The reader ends up with the content of the last replacement, not of the inode it was first
  // granted.
  EXPECT_EQ(reader.get(), "third");
}

// A shared read lock held elsewhere must hold the coordinated writer back.
TEST(NativePosix, CoordinatedReplacementWaitsForReaders) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "before");
  verdanote::platform::UniqueFd reader = hold_lock(doc, O_RDONLY, F_RDLCK);
  const std::string next = "after";
  auto writer = std::async(std::launch::async,
                           [&] { return pinnock_write_coordinated_file(doc.c_str(), bytes_of(next), next.size()); });
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // While the writer waits, the file keeps its old content.
  EXPECT_EQ(read_file(doc), "before");
  // Closing the reader's descriptor drops its lock, letting the writer go on.
  reader = verdanote::platform::UniqueFd();
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(read_file(doc), "after");
}

TEST(NativePosix, SoundRegistersOnlyAReadableFile) {
  TempHome home;
  Platform& platform = system_platform();
  // A missing file yields id 0; any readable file gets a non-zero id even though its bytes are no
  // real sound.
  EXPECT_EQ(platform.create_system_sound(FileUrl{home.home() + "/missing.aiff"}), 0u);
  EXPECT_NE(platform.create_system_sound(FileUrl{home.write_file("purr.aiff", "RIFF")}), 0u);
  pinnock_play_scratchpad_created_sound();  // Purr.aiff is absent here: a silent no-op, twice
  pinnock_play_scratchpad_created_sound();
}

// A limit equal to the file size is accepted; one byte less fails with kTooLarge.
TEST(PosixFiles, ReadRefusesWhatIsNotARegularFileWithinTheLimit) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "12345");
  std::string out;
  EXPECT_FALSE(verdanote::platform::read_regular_file(doc, 5, out));
  EXPECT_EQ(out, "12345");
  EXPECT_EQ(verdanote::platform::read_regular_file(doc, 4, out), verdanote::platform::FileErrc::kTooLarge);

  const std::string fifo = home.home() + "/p/pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(verdanote::platform::read_regular_file(fifo, 5, out),
            verdanote::platform::FileErrc::kNotRegularFile);  // and does not block
  EXPECT_EQ(verdanote::platform::read_regular_file(home.home() + "/p", 5, out),
            verdanote::platform::FileErrc::kNotRegularFile);

  const std::string link = home.home() + "/p/link.md";
  fs::create_symlink(doc, link);
  // A symbolic link at the last component is refused with too_many_symbolic_link_levels, not
  // followed.
  EXPECT_EQ(verdanote::platform::read_regular_file(link, 5, out), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(verdanote::platform::read_regular_file(home.home() + "/p/none.md", 5, out),
            std::errc::no_such_file_or_directory);
}

// A read that trusts the size of an earlier status still ends where the file ends now: it reads
// on past growth, refuses growth past the limit, stops at a shrunk end, and leaves nothing of what
// the buffer held before.
TEST(PosixFiles, ReadFromAnEarlierStatusEndsWhereTheFileEndsNow) {
  const std::string grown(300'000, 'g');  // well past the spare byte and one step of growth
  const struct Case {
    std::string before, now;
    std::size_t limit;
    std::optional<std::string> read;  // none: too large
  } cases[] = {
      {"12345", "12345", 10, "12345"},
      {"12345", "1234567", 10, "1234567"},
      {"12345", "12345678901", 10, std::nullopt},
      {"12345", "12", 10, "12"},
      {"", "", 10, ""},
      {"", grown, 1 << 20, grown},
      {"", grown, grown.size() - 1, std::nullopt},
  };
  // The status is taken while the file still holds the old content; then the same inode is
  // rewritten through a truncating stream.
  for (const Case& c : cases) {
    TempHome home;
    const std::string doc = home.write_file("doc.md", c.before);
    verdanote::platform::UniqueFd fd(::open(doc.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    verdanote::platform::FileStatus status;
    ASSERT_FALSE(verdanote::platform::status_of_open(fd.get(), status));
    std::ofstream(doc, std::ios::binary | std::ios::trunc) << c.now;  // the same file, changed
    // The buffer starts out holding 400000 bytes of other data, so any leftover would show in the
    // result.
    std::string out(400'000, 'x');
    // For example "12345" grown to "12345678901" with a limit of 10 gives kTooLarge, while
    // shrinking to "12" gives "12".
    const std::error_code ec = verdanote::platform::read_regular_fd(fd.get(), status, c.limit, out);
    if (c.read) {
      EXPECT_FALSE(ec) << ec.message() << " for " << c.now.size() << " bytes";
      EXPECT_EQ(out, *c.read);
    } else {
      EXPECT_EQ(ec, verdanote::platform::FileErrc::kTooLarge) << c.now.size() << " bytes";
    }
  }
}

TEST(PosixFiles, ReplacementNeverCreatesOrFollowsAndLeavesTheOldContentOnFailure) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "old");
  const std::string link = home.home() + "/p/link.md";
  fs::create_symlink(doc, link);
  const std::string fifo = home.home() + "/p/pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string next = "new";

  // A missing path is not created.
  EXPECT_EQ(verdanote::platform::replace_file_contents(home.home() + "/p/none.md", bytes_of(next), 3,
                                                       verdanote::platform::UpdateRule::kKeepIdentity),
            std::errc::no_such_file_or_directory);
  // A link is refused and, as checked next, stays a link.
  EXPECT_EQ(verdanote::platform::replace_file_contents(link, bytes_of(next), 3,
                                                       verdanote::platform::UpdateRule::kKeepIdentity),
            std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(fs::is_symlink(link));
  // A FIFO with no reader yields an error at once rather than waiting for one.
  EXPECT_TRUE(verdanote::platform::replace_file_contents(
      fifo, bytes_of(next), 3, verdanote::platform::UpdateRule::kKeepIdentity));  // no reader: refused, not blocked
  EXPECT_EQ(read_file(doc), "old");
  // Three entries remain, the document, the link and the FIFO, so no temporary file was left by
  // any refused call.
  EXPECT_EQ(entries_in(home.home() + "/p"), 3u);
}

// A folder that refuses new entries even to root: the immutable attribute.
class ImmutableFolder {
 public:
  // If the flags cannot be read, set_ stays false and the folder is left as it was.
  explicit ImmutableFolder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
    int flags = 0;
    if (::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }
  // Clears the attribute again only when this object set it, so the temporary folder can be
  // removed afterwards.
  ~ImmutableFolder() {
    int flags = 0;
    if (set_ && ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags);
    }
  }
  bool set() const { return set_; }

 private:
  verdanote::platform::UniqueFd fd_;
  bool set_ = false;
};

// Root ignores permission bits, so as root the immutable attribute is used instead; otherwise the
// folder is made read-only.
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
  // kReplaceOnly needs a new file beside the document, so it fails and the content stays.
  EXPECT_TRUE(verdanote::platform::replace_file_contents(doc, bytes_of(next), next.size(),
                                                         verdanote::platform::UpdateRule::kReplaceOnly));
  EXPECT_EQ(read_file(doc), "old content");
  // kKeepIdentity still writes the existing file in place and succeeds.
  EXPECT_FALSE(verdanote::platform::replace_file_contents(doc, bytes_of(next), next.size(),
                                                          verdanote::platform::UpdateRule::kKeepIdentity));
  EXPECT_EQ(read_file(doc), "new");
}

// The extended attributes of the file at `path` (ACLs included), names and values.
std::map<std::string, std::string> attributes(const std::string& path) {
  std::map<std::string, std::string> out;
  char names[4096];
  // The names come back as one buffer of NUL-terminated strings; the l-variants look at a link
  // itself, not its target.
  const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t i = 0; i < n;) {
    const std::string name(names + i);
    i += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    // A value that cannot be read is recorded as empty instead of being skipped.
    out[name] = std::string(value, v < 0 ? 0 : static_cast<std::size_t>(v));
  }
  return out;
}

// An access list in the kernel's attribute form: owner rw, user 4242 r, group r, mask r, others
// nothing.
std::string access_list() {
  std::string acl;
  // Appends the low bytes of v least significant first: put(4242, 4) adds 0x92, 0x10, 0x00, 0x00.
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(2, 4);  // version
  const std::uint32_t entries[][3] = {
      {0x01, 6, 0xffffffff}, {0x02, 4, 4242}, {0x04, 4, 0xffffffff}, {0x10, 4, 0xffffffff}, {0x20, 0, 0xffffffff}};
  // Each entry is a two-byte tag, a two-byte permission and a four-byte id.
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return acl;
}

// The defaulted comparison checks all four members, so any change to owner, group, mode or
// attributes fails the equality.
struct Identity {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  std::map<std::string, std::string> attributes;
  bool operator==(const Identity&) const = default;
};
Identity identity_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  return Identity{st.st_uid, st.st_gid, st.st_mode & 07777, attributes(path)};
}

TEST(PosixFiles, AnUpdateMovesANewFileIntoPlaceOnlyWhereThatKeepsTheDocumentsIdentity) {
  // Handing the document to another user with chown needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a document to another user needs root";
  TempHome home;
  // A document of another user, with a user attribute and an access list.
  const std::string doc = home.write_file("p/doc.md", "old content");
  ASSERT_EQ(::chown(doc.c_str(), 12345, 23456), 0);
  ASSERT_EQ(::chmod(doc.c_str(), 0640), 0);
  ASSERT_EQ(::setxattr(doc.c_str(), "user.origin", "editor", 6, 0), 0);
  const std::string acl = access_list();
  // Some file systems take no access lists; the test then runs without one and skips the later
  // check.
  const bool has_acl = ::setxattr(doc.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  const Identity before = identity_of(doc);
  struct stat old_st {};
  ::stat(doc.c_str(), &old_st);

  for (const auto rule :
       {verdanote::platform::UpdateRule::kKeepIdentity, verdanote::platform::UpdateRule::kReplaceOnly}) {
    const std::string next = rule == verdanote::platform::UpdateRule::kKeepIdentity ? "kept" : "coordinated";
    // Receives which way the update went.
    verdanote::platform::UpdatePath taken{};
    ASSERT_FALSE(verdanote::platform::replace_file_contents(doc, bytes_of(next), next.size(), rule, &taken));
    // With a single link both rules move a new file into place, and everything in the identity
    // carries over.
    EXPECT_EQ(taken, verdanote::platform::UpdatePath::kReplaced);
    EXPECT_EQ(read_file(doc), next);
    EXPECT_EQ(identity_of(doc), before) << "owner, group, mode and attributes carry over";
    EXPECT_EQ(entries_in(home.home() + "/p"), 1u);
  }
  if (has_acl) {
    EXPECT_EQ(attributes(doc).at("system.posix_acl_access"), acl);
  }
  // The coordinated export replaces the same way.
  ASSERT_TRUE(pinnock_write_coordinated_file(doc.c_str(), bytes_of(std::string("native")), 6));
  // The native write keeps the same identity and leaves no temporary entry.
  EXPECT_EQ(identity_of(doc), before);
  EXPECT_EQ(entries_in(home.home() + "/p"), 1u);
}

// A second link makes kKeepIdentity write in place, so the inode, the link count and an already
// open descriptor all see the new bytes.
TEST(PosixFiles, AHardLinkedDocumentIsWrittenInPlaceSoEveryLinkAndOpenDescriptorSeesIt) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "a longer old content");
  const std::string other = home.home() + "/p/other.md";
  ASSERT_EQ(::link(doc.c_str(), other.c_str()), 0);
  struct stat before {};
  ::stat(doc.c_str(), &before);
  verdanote::platform::UniqueFd open_before(::open(other.c_str(), O_RDONLY));
  const std::string next = "short";
  verdanote::platform::UpdatePath taken{};
  ASSERT_FALSE(verdanote::platform::replace_file_contents(doc, bytes_of(next), next.size(),
                                                          verdanote::platform::UpdateRule::kKeepIdentity, &taken));
  EXPECT_EQ(taken, verdanote::platform::UpdatePath::kInPlace);
  EXPECT_EQ(read_file(doc), "short") << "written over the old from the start and cut to the new length";
  EXPECT_EQ(read_file(other), "short");
  struct stat after {};
  ::stat(doc.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  char seen[64] = {};
  // pread returns 5, showing the file was cut to the new length and not just overwritten at its
  // start.
  EXPECT_EQ(::pread(open_before.get(), seen, sizeof seen, 0), 5);
  EXPECT_EQ(std::string(seen), "short");
  EXPECT_EQ(entries_in(home.home() + "/p"), 2u);

  // The coordinated branch replaces atomically whatever the links: never in place.
  ASSERT_FALSE(verdanote::platform::replace_file_contents(doc, bytes_of(next), next.size(),
                                                          verdanote::platform::UpdateRule::kReplaceOnly, &taken));
  // kReplaceOnly puts a new file in place even with two links.
  EXPECT_EQ(taken, verdanote::platform::UpdatePath::kReplaced);
}

// The 256 KiB file system holds the 64 KiB document and the 160 KiB filler, about 224 KiB, leaving
// some 32 KiB free, less than the 64 KiB by which the 128 KiB new content outgrows the old.
TEST(PosixFiles, AnInPlaceWriteOnAFullDiskFailsBeforeAByteChanges) {
  TempHome home;
  const std::string folder = home.make_dir("small");
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  // Detaches the mount when the test leaves, whether it passed, failed or skipped later.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder};
  // A hard-linked document (so it is written in place) and a filler that leaves less free space
  // than the new content needs beyond the old.
  const std::string before(64 * 1024, 'a');
  const std::string doc = folder + "/doc.md";
  std::ofstream(doc, std::ios::binary) << before;
  ASSERT_EQ(::link(doc.c_str(), (folder + "/other.md").c_str()), 0);
  std::ofstream(folder + "/filler.bin", std::ios::binary) << std::string(160 * 1024, 'f');
  const std::string next(128 * 1024, 'b');
  verdanote::platform::UpdatePath taken{};
  EXPECT_EQ(verdanote::platform::replace_file_contents(doc, bytes_of(next), next.size(),
                                                       verdanote::platform::UpdateRule::kKeepIdentity, &taken),
            std::errc::no_space_on_device);
  EXPECT_EQ(taken, verdanote::platform::UpdatePath::kInPlace);
  // The old content is unchanged, so the space check came before any write.
  EXPECT_EQ(read_file(doc), before) << "the reservation failed before anything was written";
}

TEST(PosixFiles, OpeningWithoutLinksRefusesALinkAnywhereAndTheWalkAgrees) {
  TempHome home;
  const std::string doc = home.write_file("p/sub/doc.md", "x");
  fs::create_symlink(home.home() + "/p/sub", home.home() + "/p/linked");
  fs::create_symlink(doc, home.home() + "/p/sub/link.md");
  const std::string h = home.home();
  const std::pair<std::string, std::error_code> cases[] = {
      {doc, {}},
      {h + "/p/linked/doc.md", std::make_error_code(std::errc::too_many_symbolic_link_levels)},
      {h + "/p/sub/link.md", std::make_error_code(std::errc::too_many_symbolic_link_levels)},
      {h + "/p/sub/none.md", std::make_error_code(std::errc::no_such_file_or_directory)},
      {doc + "/deeper", std::make_error_code(std::errc::not_a_directory)},
  };
  // Both the kernel's refusal of links and the component-by-component walk must give the same
  // error for every path and both open flags.
  for (const int flags : {O_RDONLY, O_PATH}) {
    for (const auto& [path, expected] : cases) {
      verdanote::platform::UniqueFd kernel, walked;
      EXPECT_EQ(verdanote::platform::open_without_links(path, flags, kernel), expected) << path;
      EXPECT_EQ(verdanote::platform::open_by_walking(path, flags, walked), expected) << path;
      // A descriptor is valid exactly when the open succeeded.
      EXPECT_EQ(kernel.valid(), !expected);
      EXPECT_EQ(walked.valid(), !expected);
    }
  }
  verdanote::platform::UniqueFd folder;
  // open_folder refuses a regular file and a folder reached through a link.
  EXPECT_EQ(verdanote::platform::open_folder(doc, folder), std::errc::not_a_directory);
  EXPECT_EQ(verdanote::platform::open_folder(h + "/p/linked", folder), std::errc::too_many_symbolic_link_levels);
}

}  // namespace
