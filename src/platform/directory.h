// Reading folders for the Project walk: their entries with the types the file system gives, the
// folders below opened relative to them and never through a link, and what a file is and which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/descriptor.h"

namespace verdanote::platform {

// What a directory entry or a status says a file is; `kUnknown` where the entry does not say.
enum class FileKind : std::uint8_t { kRegular, kSymlink, kDirectory, kOther, kUnknown };

// A file's identity: the device it is on and its number there.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// A time a file keeps, as the system gives it.
struct FileTime {
  std::int64_t seconds = 0;      // since the epoch
  std::int64_t nanoseconds = 0;  // within the second
  // Whole milliseconds since the epoch; 0 for a time before it.
  std::uint64_t milliseconds_since_epoch() const {
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * 1000u + static_cast<std::uint64_t>(nanoseconds) / 1000000u;
  }
};

// What a status call says of a file.
struct FileStatus {
  FileKind kind = FileKind::kUnknown;
  std::uint64_t size = 0;
  FileTime modified;
  FileId id;
};

// What a status that asks for the birth time too says; a time the file system does not give is
// absent.
struct TimedStatus {
  FileKind kind = FileKind::kUnknown;
  std::optional<FileTime> created;
  std::optional<FileTime> modified;
};

// One entry of a folder as its listing gives it.
struct DirectoryEntry {
  const char* name;     // NUL-terminated
  FileKind kind;        // `unknown` where the file system does not say
  std::uint64_t inode;  // the entry's number; what is mounted on it may have another
};

// Lists folders through one reused buffer, straight from the kernel's records on Linux.
class DirectoryReader {
 public:
  // Calls `f(name, kind)` (a NUL-terminated name) for every entry of the folder open for reading
  // as `fd`, "." and ".." included; a read error ends the listing with what was read.
  template <class F>
  void for_each_entry(int fd, F&& f) {
    auto visit = [&](const DirectoryEntry& e) {
      f(e.name, e.kind);
      return true;
    };
    (void)read_entries(
        fd, false, [](void* c, const DirectoryEntry& e) { return (*static_cast<decltype(visit)*>(c))(e); }, &visit);
  }

  // Calls `f(entry)` for the entries of the folder open for reading as `fd` from its first one,
  // "." and ".." included, for as long as `f` returns true. Fails with the errno of a read that
  // failed, after the entries read before it.
  template <class F>
  std::error_code list_from_start(int fd, F&& f) {
    return read_entries(
        fd, true, [](void* c, const DirectoryEntry& e) { return static_cast<bool>((*static_cast<F*>(c))(e)); }, &f);
  }

 private:
  std::error_code read_entries(int fd, bool from_start, bool (*visit)(void*, const DirectoryEntry&), void* context);
  alignas(8) char buffer_[32768];
};

// The first entries of a folder, as many as fit in a bound on the kernel's records: a look at a
// folder that costs no more than the bound however many entries the folder has.
class BoundedListing {
 public:
  // Lists the folder open as `folder_fd` (a handle for searching it will do) from its start into
  // at most `capacity` bytes of records, through a descriptor of its own for reading, closed
  // before this returns: one descriptor more, for as long as the listing lasts. Fails with the
  // errno of that open (EACCES for a folder that may not be read), with nothing listed, or of a
  // read that failed, after the entries read before it, which stay.
  std::error_code read(int folder_fd, std::size_t capacity);

  // True when the listing holds every entry of the folder.
  bool complete() const { return complete_; }

  // Calls `f(entry)` for every entry listed, "." and ".." included.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t off = 0; off < used_;) off += visit_at(off, f);
  }

 private:
  template <class F>
  std::size_t visit_at(std::size_t off, F& f) const {
    DirectoryEntry e{};
    const std::size_t length = entry_at(off, e);
    f(e);
    return length;
  }
  std::size_t entry_at(std::size_t off, DirectoryEntry& out) const;

  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool complete_ = false;
};

// Opens the folder `name` relative to the folder `dir_fd` for reading, refusing a link there
// ("." opens a description of its own of `dir_fd`); the errno of the open (ELOOP for a link,
// ENOTDIR when it is no folder).
std::error_code open_folder_at(int dir_fd, const char* name, UniqueFd& out);

// The status of the entry `name` in the folder `dir_fd`, a link not followed; the errno of the
// status call when none can be had.
std::error_code status_at(int dir_fd, const char* name, FileStatus& out);

// The status of the file at `path`, links followed; the errno of the status call when none can
// be had, EINVAL when `path` holds a NUL byte (which the system would read as its end).
std::error_code status_following_links(const std::string& path, FileStatus& out);

// Where the symbolic link at `path` points, as written in it; the errno of readlink (EINVAL when
// `path` is no link), ENOENT for an empty target, ENAMETOOLONG for one that does not fit a path.
std::error_code read_link(const std::string& path, std::string& out);

// The status with birth and modification times of `name` in the folder `dir_fd` (links followed),
// or of the file open as `dir_fd` itself when `name` is empty; the errno of the status call when
// none can be had.
std::error_code timed_status_at(int dir_fd, const char* name, TimedStatus& out);

// True when `path` leads (links followed) to a regular file.
bool is_regular_file(const std::string& path);

// True when `path` leads (links followed) to a folder.
bool is_folder(const std::string& path);

// Makes the folder `path` with mode 0777 before the umask; the errno of mkdir when it fails.
std::error_code make_folder(const std::string& path);

// Opens the folder at `path` (links followed) for reading its entries; the errno of the open.
std::error_code open_folder_for_listing(const std::string& path, UniqueFd& out);

// Whether the file system holding `folder` can have case-insensitive folders at all: one of the
// kinds that can, on a kernel that announces the feature for it (true when that cannot be told).
// False where the platform cannot tell a folder that folds case (every system but Linux).
bool file_system_may_fold(const char* folder);

// True when the folder open as `fd` compares names without regard to case; false where the
// platform cannot tell (every system but Linux).
bool folder_folds_case(int fd);

// The identity of the file open as `fd`; the errno of the status call when none can be had.
std::error_code identity_of(int fd, FileId& out);

// The status of the file open as `fd` (a handle included); the errno of the status call.
std::error_code status_of_open(int fd, FileStatus& out);

}  // namespace verdanote::platform
