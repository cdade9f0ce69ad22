// Storage faults made on demand through the platform's data calls: a full disk and writes or
// flushes that fail half-way, each of which must leave the document's old content whole and no
// aside file behind, on any file system and without privileges.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/data_calls.h"
#include "platform/posix_files.h"
#include "support/mcp_process.h"

namespace {
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempHome;

// Counts the folder's direct entries without descending into subfolders. directory_iterator leaves
// out "." and "..", so a folder holding only the document gives 1.
std::size_t entries_in(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A disk that holds `room` more bytes: writes beyond it stop short, then fail with ENOSPC, and a
// reservation larger than it fails; `sync_error`, when set, fails every flush with that errno after
// `interrupted_syncs` interrupted ones.
class FullDisk final : public verdanote::platform::DataCalls {
 public:
  // room_ is the number of bytes still accepted. It only shrinks, through taken(), and a
  // reservation does not use any of it.
  explicit FullDisk(std::size_t room) : room_(room) {}
  std::size_t written = 0;
  int sync_error = 0;
  int interrupted_syncs = 0;
  int syncs = 0;

  // A write is cut to the room left and passed to the real call. With room 32768, a 65536-byte
  // write reports 32768 written and the next one fails with ENOSPC, as a disk that fills part-way
  // does.
  long write(int fd, const void* bytes, std::size_t length) override {
    if (room_ == 0) return fail(ENOSPC);
    const std::size_t n = std::min(length, room_);
    const long done = DataCalls::write(fd, bytes, n);
    if (done > 0) taken(static_cast<std::size_t>(done));
    return done;
  }
  long pwrite(int fd, const void* bytes, std::size_t length, std::int64_t offset) override {
    if (room_ == 0) return fail(ENOSPC);
    const long done = DataCalls::pwrite(fd, bytes, std::min(length, room_), offset);
    if (done > 0) taken(static_cast<std::size_t>(done));
    return done;
  }
  // The descriptor is ignored: only the length is compared with the room, and nothing is set
  // aside, so the room stays as it was.
  int reserve(int, std::int64_t length) override {
    if (static_cast<std::size_t>(length) > room_) return static_cast<int>(fail(ENOSPC));
    return 0;
  }
  // Interrupted flushes come first. With interrupted_syncs 3, the first three calls fail with
  // EINTR, and later calls return sync_error if it is set, else the real flush.
  int sync(int fd) override {
    ++syncs;
    if (interrupted_syncs > 0) {
      --interrupted_syncs;
      return static_cast<int>(fail(EINTR));
    }
    if (sync_error != 0) return static_cast<int>(fail(sync_error));
    return DataCalls::sync(fd);
  }

 private:
  // Sets errno and returns -1, the way the system calls report failure, so the code under test
  // sees the error as if the kernel gave it.
  static long fail(int e) {
    errno = e;
    return -1;
  }
  void taken(std::size_t n) {
    room_ -= n;
    written += n;
  }
  std::size_t room_;
};

// Passes the text as raw bytes to replace_file_contents. `taken`, when given, receives the path
// the update chose.
std::error_code update(const std::string& doc, const std::string& next, verdanote::platform::UpdateRule rule,
                       verdanote::platform::UpdatePath* taken = nullptr) {
  return verdanote::platform::replace_file_contents(doc, reinterpret_cast<const std::uint8_t*>(next.data()),
                                                    next.size(), rule, taken);
}

TEST(PlatformFaults, AWriteThatFailsHalfWayLeavesTheOldContentAndNoAsideFile) {
  TempHome home;
  const std::string before = "the old content, whole";
  const std::string doc = home.write_file("p/doc.md", before);
  const std::string next(64 * 1024, 'n');
  for (const auto rule :
       {verdanote::platform::UpdateRule::kKeepIdentity, verdanote::platform::UpdateRule::kReplaceOnly}) {
    // Half of the new content fits: 32768 of 65536 bytes are written before ENOSPC. A fresh disk
    // per rule starts the room and the written count over.
    FullDisk disk(next.size() / 2);
    const verdanote::platform::ScopedDataCalls faulty(disk);
    verdanote::platform::UpdatePath taken{};
    EXPECT_EQ(update(doc, next, rule, &taken), std::errc::no_space_on_device);
    EXPECT_EQ(disk.written, next.size() / 2) << "the write went half-way before the disk filled";
    EXPECT_EQ(taken, verdanote::platform::UpdatePath::kReplaced)
        << "a single-link document is replaced, never written over";
    EXPECT_EQ(read_file(doc), before);
    EXPECT_EQ(entries_in(home.home() + "/p"), 1u) << "the aside file is gone";
  }
}

TEST(PlatformFaults, AnInPlaceWriteOnAFullDiskFailsBeforeAByteChanges) {
  TempHome home;
  const std::string before(4096, 'a');
  const std::string doc = home.write_file("p/doc.md", before);
  // Gives the document a second hard link, which is the case the test expects to be updated in
  // place; other.md is why two entries remain afterwards.
  ASSERT_EQ(::link(doc.c_str(), (home.home() + "/p/other.md").c_str()), 0);  // so it is written in place
  const std::string next(8192, 'b');
  // One byte short of the new content, so reserving 8192 bytes fails before any write.
  FullDisk disk(next.size() - 1);
  const verdanote::platform::ScopedDataCalls faulty(disk);
  verdanote::platform::UpdatePath taken{};
  EXPECT_EQ(update(doc, next, verdanote::platform::UpdateRule::kKeepIdentity, &taken), std::errc::no_space_on_device);
  EXPECT_EQ(taken, verdanote::platform::UpdatePath::kInPlace);
  EXPECT_EQ(disk.written, 0u) << "the reservation failed before anything was written";
  EXPECT_EQ(read_file(doc), before);
  EXPECT_EQ(entries_in(home.home() + "/p"), 2u);
}

TEST(PlatformFaults, AFailedFlushKeepsTheOldContentAndAnInterruptedOneIsRetried) {
  TempHome home;
  const std::string doc = home.write_file("p/doc.md", "old");
  {
    // A mebibyte is far more than "new" needs, so only the failing flush can make the update fail.
    FullDisk disk(1 << 20);
    disk.sync_error = EIO;
    const verdanote::platform::ScopedDataCalls faulty(disk);
    EXPECT_EQ(update(doc, "new", verdanote::platform::UpdateRule::kKeepIdentity), std::errc::io_error);
    EXPECT_EQ(read_file(doc), "old") << "nothing is moved into place unflushed";
    EXPECT_EQ(entries_in(home.home() + "/p"), 1u);
  }
  // A second disk whose first three flushes are interrupted; the update must still succeed and
  // leave the new content.
  FullDisk disk(1 << 20);
  disk.interrupted_syncs = 3;
  const verdanote::platform::ScopedDataCalls faulty(disk);
  EXPECT_FALSE(update(doc, "new", verdanote::platform::UpdateRule::kKeepIdentity));
  EXPECT_GE(disk.syncs, 4) << "each interrupted flush was made again";
  EXPECT_EQ(read_file(doc), "new");
}

}  // namespace
