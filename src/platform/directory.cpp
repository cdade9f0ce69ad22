// Folder reading over getdents64 on Linux (readdir elsewhere), openat and fstatat.
#include "platform/directory.h"

#include "platform/call_errors.h"
#include "platform/path_variant.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#if VERDANOTE_LINUX_PATHS
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/opening.h"

namespace verdanote::platform {
namespace {

// O_DIRECTORY refuses anything but a folder, O_NOFOLLOW refuses a final symbolic link, and
// O_CLOEXEC keeps the descriptor out of spawned programs.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// DT_UNKNOWN stays apart from kOther, because some file systems leave d_type unset. A caller then
// needs a status call to learn the kind.
FileKind kind_of_entry(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return FileKind::kRegular;
    case DT_LNK: return FileKind::kSymlink;
    case DT_DIR: return FileKind::kDirectory;
    case DT_UNKNOWN: return FileKind::kUnknown;
    default: return FileKind::kOther;
  }
}

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISLNK(mode)) return FileKind::kSymlink;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

FileStatus status_of_stat(const struct stat& st) {
  FileStatus out;
  out.kind = kind_of_mode(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
#ifdef __APPLE__
  out.modified = FileTime{st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec};
#else
  out.modified = FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
#endif
  // The device and inode numbers together identify one file on the system.
  out.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return out;
}

#if !VERDANOTE_LINUX_PATHS
// Calls `visit(entry)` for the entries of the folder open for reading as `owned` (which the stream
// takes and closes), from its first one when `from_start`, for as long as `visit` returns true;
// `ended` tells whether the folder's end was reached.
template <class Visit>
std::error_code read_by_readdir(UniqueFd owned, bool from_start, Visit visit, bool& ended) {
  // Cleared first, so a failure before any reading reports the folder as not finished.
  ended = false;
  // An invalid descriptor here means the duplication failed, and errno still holds the reason.
  if (!owned.valid()) return last_error();
  DIR* dir = ::fdopendir(owned.get());
  if (dir == nullptr) return last_error();
  // Once fdopendir succeeds, the stream owns the descriptor and closedir will close it. Releasing
  // it from `owned` avoids a second close.
  owned.release();
  // The copy shares its file offset with the original, so without from_start the read continues
  // where earlier reads stopped.
  if (from_start) ::rewinddir(dir);
  std::error_code out;
  for (;;) {
    // readdir returns null both at the end and on failure, and only a cleared errno tells the two
    // apart.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) {
        out = last_error();
      } else {
        ended = true;
      }
      break;
    }
    // Stopping on false leaves ended false, so a bounded stop never counts as the end.
    if (!visit(DirectoryEntry{d->d_name, kind_of_entry(d->d_type), static_cast<std::uint64_t>(d->d_ino)})) break;
  }
  ::closedir(dir);
  return out;
}
#endif

}  // namespace

std::error_code DirectoryReader::read_entries(int fd, bool from_start, bool (*visit)(void*, const DirectoryEntry&),
                                              void* context) {
#if VERDANOTE_LINUX_PATHS
  // Without from_start, getdents64 continues from the descriptor's current offset, which earlier
  // calls advanced.
  if (from_start && ::lseek(fd, 0, SEEK_SET) < 0) return last_error();
  for (;;) {
    // Each call fills buffer_ with as many whole records as fit and moves the offset past them.
    const ssize_t n = ::getdents64(fd, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    // A count of 0 means the folder's end was reached.
    if (n == 0) return {};
    // Records vary in length, and d_reclen (padding included) steps `off` from one record to the
    // next.
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer_ + off);
      if (!visit(context, DirectoryEntry{d->d_name, kind_of_entry(d->d_type), static_cast<std::uint64_t>(d->d_ino)})) {
        return {};
      }
      off += d->d_reclen;
    }
  }
#else
  // Through a copy of the descriptor, which the stream closes; not inherited by a command spawned meanwhile.
  bool ended = false;
  // The dup is checked inside read_by_readdir, and its end-of-folder flag is not passed back to
  // the caller.
  return read_by_readdir(
      UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), from_start, [&](const DirectoryEntry& e) { return visit(context, e); },
      ended);
#endif
}

#if VERDANOTE_LINUX_PATHS

std::error_code BoundedListing::read(int folder_fd, std::size_t capacity) {
  // The records are 8-byte aligned; new gives at least that.
  buffer_.reset(new char[capacity]);
  used_ = 0;
  complete_ = false;
  UniqueFd reading;
  // A fresh descriptor of the same folder, opened through ".", starts at offset 0 and leaves the
  // caller's descriptor offset untouched.
  if (auto failed = open_folder_at(folder_fd, ".", reading)) return failed;
  const int fd = reading.get();
  while (used_ < capacity) {
    const ssize_t n = ::getdents64(fd, buffer_.get() + used_, capacity - used_);
    if (n == 0) {
      complete_ = true;
      return {};
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      // getdents64 answers EINVAL when the space left is too small for the next record. The
      // listing keeps what it has, with complete_ still false.
      if (errno == EINVAL) return {};  // the next record does not fit: the bound is reached
      return last_error();
    }
    used_ += static_cast<std::size_t>(n);
  }
  // Filling the buffer exactly also leaves complete_ false, even if no entries remain, because the
  // end was never observed.
  return {};
}

// `off` must be the start of a record: 0, or a sum of earlier returned lengths that stays below
// used_. The returned length steps to the next record.
std::size_t BoundedListing::entry_at(std::size_t off, DirectoryEntry& out) const {
  const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.get() + off);
  // The entry's name points into buffer_, so it lives only until the next read.
  out = DirectoryEntry{d->d_name, kind_of_entry(d->d_type), static_cast<std::uint64_t>(d->d_ino)};
  return d->d_reclen;
}

#else

// Elsewhere the entries that readdir gives are kept in records of the listing's own: the inode
// number, the record's length, the kind, then the NUL-terminated name, each record 8-byte aligned.
namespace {
// Byte layout of a record: inode in bytes 0–7, length in bytes 8–9, kind in byte 10, then the
// name.
constexpr std::size_t kRecordName = 11;
}  // namespace

std::error_code BoundedListing::read(int folder_fd, std::size_t capacity) {
  buffer_.reset(new char[capacity]);
  used_ = 0;
  complete_ = false;
  UniqueFd reading;
  if (auto failed = open_folder_at(folder_fd, ".", reading)) return failed;
  return read_by_readdir(
      std::move(reading), true,
      [&](const DirectoryEntry& e) {
        const std::size_t name = std::strlen(e.name);
        // Rounds up to a multiple of 8. For example, a 4-byte name gives 11+4+1=16, which stays
        // 16, and a 5-byte name gives 17, which becomes 24.
        const std::size_t length = (kRecordName + name + 1 + 7) & ~std::size_t{7};
        // used_ never exceeds capacity, so this subtraction cannot wrap.
        if (length > capacity - used_) return false;  // the bound is reached
        char* record = buffer_.get() + used_;
        const auto stored = static_cast<std::uint16_t>(length);
        std::memcpy(record, &e.inode, sizeof e.inode);
        std::memcpy(record + 8, &stored, sizeof stored);
        // The kind is stored as its enumerator value in one byte, and entry_at casts it back.
        record[10] = static_cast<char>(e.kind);
        std::memcpy(record + kRecordName, e.name, name + 1);
        used_ += length;
        return true;
      },
      complete_);
}

std::size_t BoundedListing::entry_at(std::size_t off, DirectoryEntry& out) const {
  const char* record = buffer_.get() + off;
  std::uint64_t inode = 0;
  std::uint16_t length = 0;
  std::memcpy(&inode, record, sizeof inode);
  std::memcpy(&length, record + 8, sizeof length);
  // The name points into buffer_, so it lives only until the next read.
  out = DirectoryEntry{record + kRecordName, static_cast<FileKind>(record[10]), inode};
  return length;
}

#endif

// Resetting first means a failure leaves the caller with no descriptor, and any earlier one is
// closed.
std::error_code open_folder_at(int dir_fd, const char* name, UniqueFd& out) {
  out = UniqueFd();
  const int fd = ::openat(dir_fd, name, kDirFlags);
  if (fd < 0) return last_error();
  out = UniqueFd(fd);
  return {};
}

std::error_code status_at(int dir_fd, const char* name, FileStatus& out) {
  struct stat st;
  // AT_SYMLINK_NOFOLLOW reports a symbolic link itself, with kind kSymlink, rather than its
  // target.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  out = status_of_stat(st);
  return {};
}

std::error_code status_following_links(const std::string& path, FileStatus& out) {
  // An embedded NUL would cut the path short in the system call and stat a different file, so such
  // a path is refused with EINVAL.
  if (path.find('\0') != std::string::npos) return error_of(EINVAL);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return last_error();
  out = status_of_stat(st);
  return {};
}

std::error_code read_link(const std::string& path, std::string& out) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  if (n < 0) return last_error();
  // A link with an empty target is reported as ENOENT.
  if (n == 0) return error_of(ENOENT);
  // readlink truncates without saying so. A result that fills all PATH_MAX bytes may be cut off,
  // so it is refused with ENAMETOOLONG.
  if (static_cast<std::size_t>(n) >= sizeof target) return error_of(ENAMETOOLONG);
  out.assign(target, static_cast<std::size_t>(n));
  return {};
}

std::error_code timed_status_at(int dir_fd, const char* name, TimedStatus& out) {
  struct statx sx {};
  // An empty name asks, through AT_EMPTY_PATH, for the status of dir_fd itself.
  const int flags = AT_STATX_SYNC_AS_STAT | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dir_fd, name, flags, STATX_TYPE | STATX_BTIME | STATX_MTIME, &sx) != 0) return last_error();
  // statx marks in stx_mask only the fields the file system supplied, so a missing birth time
  // becomes nullopt rather than zero.
  const auto time = [&](unsigned field, const struct statx_timestamp& t) -> std::optional<FileTime> {
    if ((sx.stx_mask & field) == 0) return std::nullopt;
    return FileTime{static_cast<std::int64_t>(t.tv_sec), static_cast<std::int64_t>(t.tv_nsec)};
  };
  out.kind = (sx.stx_mask & STATX_TYPE) == 0 ? FileKind::kUnknown : kind_of_mode(sx.stx_mode);
  out.created = time(STATX_BTIME, sx.stx_btime);
  out.modified = time(STATX_MTIME, sx.stx_mtime);
  return {};
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts. Any failure gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::error_code make_folder(const std::string& path) {
  // The 0777 mode is narrowed by the process umask.
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  return last_error();
}

std::error_code open_folder_for_listing(const std::string& path, UniqueFd& out) {
  // Unlike open_folder_at, this opening follows symbolic links.
  return open_following_links(path.c_str(), folder_flags(FolderAccess::kRead), out);
}

#if VERDANOTE_LINUX_PATHS
bool file_system_may_fold(const char* folder) {
  struct statfs fs {};
  // When statfs fails, the answer is the cautious one: the file system may fold case.
  if (::statfs(folder, &fs) != 0) return true;
  const char* feature = nullptr;
  if (fs.f_type == EXT4_SUPER_MAGIC) feature = "/sys/fs/ext4/features/casefold";
  if (fs.f_type == F2FS_SUPER_MAGIC) feature = "/sys/fs/f2fs/features/casefold";
  if (fs.f_type == TMPFS_MAGIC) feature = "/sys/fs/tmpfs/features/casefold";
  // File system types outside these three are taken never to fold case.
  if (feature == nullptr) return false;
  // A feature file that exists means folding is possible. If access fails for a reason other than
  // ENOENT, presence is unknown, and the answer is again true.
  return ::access(feature, F_OK) == 0 || errno != ENOENT;
}

bool folder_folds_case(int fd) {
  int flags = 0;
  // The case-folding flag is per folder, and any ioctl failure, such as an unsupported request,
  // counts as not folding.
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
}
#else
bool file_system_may_fold(const char*) { return false; }
bool folder_folds_case(int) { return false; }
#endif

std::error_code status_of_open(int fd, FileStatus& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return last_error();
  out = status_of_stat(st);
  return {};
}

// The identity is taken from the open descriptor, so it belongs to the file actually opened,
// whatever its path now names.
std::error_code identity_of(int fd, FileId& out) {
  FileStatus st;
  if (auto ec = status_of_open(fd, st)) return ec;
  out = st.id;
  return {};
}

}  // namespace verdanote::platform
