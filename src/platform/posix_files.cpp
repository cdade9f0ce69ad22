// Whole-file reading, atomic replacement and inode-stable locking over POSIX descriptors.
#include "platform/posix_files.h"

#include "platform/buffer_pool.h"
#include "platform/call_errors.h"
#include "platform/data_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace verdanote::platform {
namespace {

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "verdanote.file"; }
  std::string message(int c) const override {
    switch (static_cast<FileErrc>(c)) {
      case FileErrc::kWriteZero: return "failed to write whole buffer";
      case FileErrc::kNotRegularFile: return "not a regular file";
      case FileErrc::kTooLarge: return "file too large";
      case FileErrc::kReplaced: return "file kept being replaced";
    }
    return "unknown file error";
  }
};

bool same_stat(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

namespace {

// A file beside the document that receives the new content: unnamed while it is written where
// the file system allows, named only for the instant of the move. Its descriptor holds the lock
// that marks it as alive for as long as it is open.
struct Aside {
  UniqueFd fd;
  std::string name;  // empty while unnamed
};

// Takes, never waiting, the lock that marks a file aside as alive: an open-file-description lock
// where the system has one (exclusive on a descriptor open for writing, shared on one open only
// for reading; either excludes the other), flock elsewhere. Both belong to the open file, so two
// threads of one process exclude each other as two processes do, and both end with the last
// descriptor of the file, also when its process is killed.
std::error_code lock_aside_now(int fd, bool writing) {
#if defined(F_OFD_SETLK)
  struct flock fl {};
  fl.l_type = writing ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  if (retrying([&] { return ::fcntl(fd, F_OFD_SETLK, &fl); }) != 0) return last_error();
#else
  (void)writing;
  if (retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) return last_error();
#endif
  return {};
}

bool is_held_elsewhere(const std::error_code& ec) {
  return ec == std::errc::resource_unavailable_try_again || ec == std::errc::operation_would_block ||
         ec == std::errc::permission_denied;  // how some systems answer a lock held by another
}

// True when the entry `name` in `folder` (a link there not followed) is the file `held`.
bool stands_at(int folder, const std::string& name, const struct stat& held) {
  struct stat now {};
  return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_stat(now, held);
}

// Removes what a killed update of the same document left under its aside name: only a regular
// file with one link, of this user, whose lock can be had at once (no update is writing it) and
// that still stands at the name once it is taken. Anything else found there (a live update's
// file, a user's file, a link of any kind, a pipe, a device) is left alone: it is never opened
// for writing, followed or waited for.
void remove_leftover(int folder, const std::string& name) {
  struct stat seen {};
  if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return;
  const auto removable = [](const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
  };
  if (!removable(seen)) return;
  UniqueFd left(retrying(
      [&] { return ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (!left.valid()) return;
  struct stat held {};
  if (::fstat(left.get(), &held) != 0 || !same_stat(held, seen) || !removable(held)) return;
  if (lock_aside_now(left.get(), false)) return;
  if (stands_at(folder, name, held)) ::unlinkat(folder, name.c_str(), 0);
}

// Marks the aside file as alive before anything is written to it. A lock held by another means a
// cleaner took the file between its creation and now (it then removes it); a file system that
// keeps no such locks has no cleaner that could take one either, and the file goes on unlocked.
std::error_code hold_aside(int fd) {
  const std::error_code ec = lock_aside_now(fd, true);
  if (ec && is_held_elsewhere(ec)) return FileErrc::kReplaced;
  return {};
}

// A named file of our own under the document's aside name, made exclusively: nothing that stands
// there already is opened, followed or reused.
std::error_code create_named(int folder, const std::string& document, Aside& out) {
  std::string name = aside_name(document);
  remove_leftover(folder, name);
  const int fd = retrying(
      [&] { return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd < 0) return last_error();
  UniqueFd made(fd);
  if (auto ec = hold_aside(made.get())) return ec;
  struct stat own {};
  if (::fstat(made.get(), &own) != 0) return last_error();
  if (!stands_at(folder, name, own)) return FileErrc::kReplaced;
  out.fd = std::move(made);
  out.name = std::move(name);
  return {};
}

std::error_code create_aside(int folder, const std::string& document, bool named, Aside& out) {
#if defined(O_TMPFILE)
  if (named) return create_named(folder, document, out);
  const int fd = retrying([&] { return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); });
  if (fd >= 0) {
    out.fd = UniqueFd(fd);
    return hold_aside(out.fd.get());
  }
  // Only a file system without unnamed files gets a named one; any other refusal would meet it too.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return last_error();
#else
  (void)named;
#endif
  return create_named(folder, document, out);
}

// Gives an unnamed aside file the document's aside name. `unsupported` is set when the system
// cannot give an unnamed file a name at all.
std::error_code name_aside(int folder, const std::string& document, Aside& aside, bool& unsupported) {
  if (!aside.name.empty()) return {};
#if defined(__linux__)
  std::string name = aside_name(document);
  remove_leftover(folder, name);
  // Linking the descriptor itself is the shortest way (the name exists for as little as the
  // move needs); kernels that do not allow it to the server go through /proc instead.
  int rc = ::linkat(aside.fd.get(), "", folder, name.c_str(), AT_EMPTY_PATH);
  if (rc != 0 && (errno == ENOENT || errno == EPERM)) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", aside.fd.get());
    rc = ::linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW);
  }
  if (rc != 0) {
    unsupported = errno != EEXIST;
    return last_error();
  }
  aside.name = std::move(name);
  return {};
#else
  (void)folder, (void)document;
  unsupported = true;
  return error_of(ENOTSUP);
#endif
}

// Removes the aside file's name, when the name is still the aside file's.
void unname_aside(int folder, const Aside& aside) {
  struct stat own {};
  if (aside.name.empty() || ::fstat(aside.fd.get(), &own) != 0) return;
  if (stands_at(folder, aside.name, own)) ::unlinkat(folder, aside.name.c_str(), 0);
}

// Moves the aside file over the document's name, and only over the document `doc`: no other file
// ever loses its name to the move. Where the system can exchange two names in one step, the aside
// file and whatever stands at the name are exchanged and what then stands at the aside name is
// checked; any other file there (moved to the name just before) is put back at once and the
// update fails with `replaced`. Elsewhere the name is checked just before the move.
std::error_code move_into_place(int folder, const Aside& aside, const std::string& name, const struct stat& doc) {
  if (!stands_at(folder, name, doc)) return FileErrc::kReplaced;
#if defined(__linux__) && defined(SYS_renameat2)
  constexpr unsigned kExchange = 1u << 1;  // RENAME_EXCHANGE
  const auto exchanged = [&] {
    return ::syscall(SYS_renameat2, folder, aside.name.c_str(), folder, name.c_str(), kExchange) == 0;
  };
  if (exchanged()) {
    if (stands_at(folder, aside.name, doc)) {
      ::unlinkat(folder, aside.name.c_str(), 0);
      return {};
    }
    exchanged();
    return FileErrc::kReplaced;
  }
  // A file system that cannot exchange names gets the plain move (ENOTSUP is EOPNOTSUPP on Linux).
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return last_error();
#endif
  if (::renameat(folder, aside.name.c_str(), folder, name.c_str()) != 0) return last_error();
  return {};
}

#if defined(__linux__)
// The extended attributes of a file (ACLs included, which Linux keeps as attributes): names and
// values; none when the file system keeps none.
std::optional<std::map<std::string, std::string>> attributes_of(int fd) {
  std::map<std::string, std::string> out;
  std::vector<char> names;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return out;
      return std::nullopt;
    }
    if (size == 0) return out;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  for (std::size_t i = 0; i < names.size();) {
    const std::string name(names.data() + i);
    i += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0) return std::nullopt;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno != ERANGE) return std::nullopt;
    }
    out.emplace(name, std::move(value));
  }
  return out;
}

// Makes the aside file's extended attributes those of the document. False when one cannot be
// read, set or removed.
bool carry_extended_attributes(int document, int aside) {
  const auto wanted = attributes_of(document);
  const auto present = attributes_of(aside);
  if (!wanted || !present) return false;
  for (const auto& [name, value] : *present) {
    if (!wanted->count(name) && ::fremovexattr(aside, name.c_str()) != 0) return false;
  }
  for (const auto& [name, value] : *wanted) {
    const auto it = present->find(name);
    if (it != present->end() && it->second == value) continue;
    if (::fsetxattr(aside, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}
#else
bool carry_extended_attributes(int, int) { return false; }
#endif

// Gives the aside file the document's owner, group, extended attributes and mode. Returns false
// when the identity could not be carried over whole (with the mode always set), or the error of
// setting the mode.
std::error_code carry_identity(int document, const struct stat& doc, int aside, bool& whole) {
  struct stat now {};
  if (::fstat(aside, &now) != 0) return last_error();
  whole = true;
  if (now.st_uid != doc.st_uid || now.st_gid != doc.st_gid) {
    whole = ::fchown(aside, now.st_uid == doc.st_uid ? static_cast<uid_t>(-1) : doc.st_uid,
                     now.st_gid == doc.st_gid ? static_cast<gid_t>(-1) : doc.st_gid) == 0;
  }
  whole = carry_extended_attributes(document, aside) && whole;
  // Last, since setting an access list changes the group bits.
  if (::fchmod(aside, doc.st_mode & 07777) != 0) return last_error();
  return {};
}

// True when the aside file shows the document's owner, group and mode.
bool shows_identity(int aside, const struct stat& doc) {
  struct stat now {};
  return ::fstat(aside, &now) == 0 && now.st_uid == doc.st_uid && now.st_gid == doc.st_gid &&
         (now.st_mode & 07777) == (doc.st_mode & 07777);
}

void sync_folder(int folder) {
  // The move itself lasts only once the folder is on storage; failing that is not worth undoing.
  UniqueFd dir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) sync_file(dir.get());
}

// What kept a replacement from being made; in each case nothing was changed.
struct Refusal {
  bool folder = false;    // the folder would not take a new file
  bool identity = false;  // (keep_identity) owner, group or attributes could not be carried over
  bool naming = false;    // an unnamed aside file could not be given a name
};

// Writes `bytes` into an aside file (a named one when `named`), flushes it and moves it over the
// document's name; `placed` gets the identity of the file that then stands there.
std::error_code replace_through_aside(const FileInFolder& file, int document, const struct stat& doc,
                                      const std::uint8_t* bytes, std::size_t length, bool keep_identity, bool named,
                                      Refusal& refused, FileId& placed) {
  const int folder = file.folder.get();
  Aside aside;
  if (auto ec = create_aside(folder, file.name, named, aside)) {
    refused.folder = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
    return ec;
  }
  const auto discard = [&](std::error_code ec) {
    unname_aside(folder, aside);
    return ec;
  };
  bool whole = false;
  if (auto ec = carry_identity(document, doc, aside.fd.get(), whole)) return discard(ec);
  if (!whole && keep_identity) {
    refused.identity = true;
    return discard(error_of(EPERM));
  }
  if (auto ec = write_all(aside.fd.get(), bytes, length)) return discard(ec);
  // A write by a process without the privilege clears set-id bits; put them back.
  if (!shows_identity(aside.fd.get(), doc) && ::fchmod(aside.fd.get(), doc.st_mode & 07777) != 0) {
    return discard(last_error());
  }
  if (auto ec = sync_file(aside.fd.get())) return discard(ec);
  // Under the caller's lock nobody that coordinates moves another file to the name; one that does
  // not is caught here rather than overwritten unseen.
  if (!stands_at(folder, file.name, doc)) return discard(FileErrc::kReplaced);
  bool unsupported = false;
  if (auto ec = name_aside(folder, file.name, aside, unsupported)) {
    refused.naming = unsupported;
    return discard(ec);
  }
  if (auto ec = identity_of(aside.fd.get(), placed)) return discard(ec);
  if (auto ec = move_into_place(folder, aside, file.name, doc)) return discard(ec);
  sync_folder(folder);
  return {};
}

// The replacement through an unnamed aside file, or through a named one where the file system
// has no unnamed files or the unnamed one cannot be named (no /proc and no privilege to link a
// descriptor).
std::error_code replace_by_move(const FileInFolder& file, int document, const struct stat& doc,
                                const std::uint8_t* bytes, std::size_t length, bool keep_identity, Refusal& refused,
                                FileId& placed) {
  const std::error_code ec =
      replace_through_aside(file, document, doc, bytes, length, keep_identity, false, refused, placed);
  if (!ec || !refused.naming) return ec;
  refused = Refusal{};
  return replace_through_aside(file, document, doc, bytes, length, keep_identity, true, refused, placed);
}

// Writes the new content over the old on the document's own descriptor, so its links, owner,
// attributes and every open descriptor see it. The new length is reserved first, so a full disk
// fails the update before a byte changes; a file system that cannot reserve writes without.
std::error_code write_in_place(int document, const std::uint8_t* bytes, std::size_t length) {
  DataCalls& calls = data_calls();
  if (length > 0 && retrying([&] { return calls.reserve(document, static_cast<std::int64_t>(length)); }) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return last_error();
  }
  for (std::size_t done = 0; done < length;) {
    const long n = calls.pwrite(document, bytes + done, length - done, static_cast<std::int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return FileErrc::kWriteZero;
    done += static_cast<std::size_t>(n);
  }
  if (retrying([&] { return ::ftruncate(document, static_cast<off_t>(length)); }) != 0) return last_error();
  return {};
}

}  // namespace

std::string aside_name(std::string_view document) {
  // FNV-1a over the name, then mixed so that every byte of the name reaches every digit.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : document) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = ".verdanote-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(h >> shift) & 15];
  return name + ".tmp";
}

bool is_aside_name(std::string_view name) {
  constexpr std::string_view kStart = ".verdanote-", kEnd = ".tmp";
  if (name.size() != kStart.size() + 16 + kEnd.size() || !name.starts_with(kStart) || !name.ends_with(kEnd)) {
    return false;
  }
  for (const char c : name.substr(kStart.size(), 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

thread_local const FileId* t_expected_file = nullptr;

}  // namespace

ExpectedFile::ExpectedFile(const FileId& id) : id_(id), previous_(t_expected_file) { t_expected_file = &id_; }

ExpectedFile::~ExpectedFile() { t_expected_file = previous_; }

const FileId* ExpectedFile::current() { return t_expected_file; }

std::error_code ExpectedFile::check(int fd) {
  if (t_expected_file == nullptr) return {};
  return check_identity(fd, *t_expected_file);
}

std::error_code check_identity(int fd, const FileId& expected) {
  FileId id;
  if (auto ec = identity_of(fd, id)) return ec;
  if (id != expected) return FileErrc::kReplaced;
  return {};
}

const std::error_category& file_category() {
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(FileErrc e) { return {static_cast<int>(e), file_category()}; }

std::error_code open_folder(const std::string& path, UniqueFd& out) {
  return open_folder_without_links(current_folder(), path, FolderAccess::kSearch, out);
}

std::error_code open_in_folder(const std::string& path, FileInFolder& out) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return error_of(EINVAL);
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (auto ec = open_folder(folder, out.folder)) return ec;
  out.name = name;
  return {};
}

namespace {

std::error_code stat_in_folder(const FileInFolder& file, struct stat& out) {
  if (::fstatat(file.folder.get(), file.name.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return {};
}

std::error_code open_in_flags(const FileInFolder& file, int flags, UniqueFd& out, unsigned mode = 0) {
  const int fd = retrying([&] {
    return ::openat(file.folder.get(), file.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  });
  if (fd < 0) return last_error();
  out = UniqueFd(fd);
  return {};
}

int flags_of(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return O_RDONLY;
    case OpenMode::kWrite: return O_WRONLY;
    case OpenMode::kCreateNew: return O_WRONLY | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

}  // namespace

std::error_code status_in_folder(const FileInFolder& file, FileStatus& out) {
  return status_at(file.folder.get(), file.name.c_str(), out);
}

std::error_code open_in(const FileInFolder& file, OpenMode mode, UniqueFd& out) {
  return open_in_flags(file, flags_of(mode), out, mode == OpenMode::kCreateNew ? 0666u : 0u);
}

std::error_code create_new_in(const FileInFolder& file, UniqueFd& out, unsigned mode) {
  return open_in_flags(file, O_WRONLY | O_CREAT | O_EXCL, out, mode);
}

std::error_code lock_description(int fd, DescriptionLock kind) {
  struct flock fl {};
  fl.l_type = kind == DescriptionLock::kShared ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (retrying([&] { return ::fcntl(fd, F_OFD_SETLKW, &fl); }) != 0) return last_error();
  return {};
}

std::error_code open_following_links(const std::string& path, OpenMode mode, UniqueFd& out) {
  return open_following_links(path.c_str(), flags_of(mode), out);
}

std::error_code lock_exclusive_now(int fd) {
  if (retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) return last_error();
  return {};
}

std::error_code write_all(int fd, const std::uint8_t* bytes, std::size_t length) {
  DataCalls& calls = data_calls();
  while (length > 0) {
    const long n = calls.write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return FileErrc::kWriteZero;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code sync_file(int fd) {
  if (retrying([&] { return data_calls().sync(fd); }) != 0) return last_error();
  return {};
}

std::error_code read_regular_fd(int fd, std::size_t max_bytes, std::string& out) {
  FileStatus status;
  if (const auto ec = status_of_open(fd, status)) {
    out.clear();
    return ec;
  }
  return read_regular_fd(fd, status, max_bytes, out);
}

std::error_code read_regular_fd(int fd, const FileStatus& status, std::size_t max_bytes, std::string& out) {
  if (status.kind != FileKind::kRegular) {
    out.clear();
    return FileErrc::kNotRegularFile;
  }
  if (status.size > max_bytes) {
    out.clear();
    return FileErrc::kTooLarge;
  }
  const auto known = static_cast<std::size_t>(status.size);
  // One spare byte so that growth since the status shows without growing the buffer, and the end
  // of an unchanged file without another read. The buffer is overwritten, so what it held is not
  // cleared first; a large one comes warm from the pool when `out` has no room of its own.
  if (out.capacity() < known + 1) {
    out = take_buffer_for_overwrite(known + 1);
  } else {
    out.resize(known + 1);
  }
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      // The file grew while being read: keep reading, but never past the limit.
      if (filled > max_bytes) return FileErrc::kTooLarge;
      out.resize(std::min<std::size_t>(max_bytes + 1, filled + std::max<std::size_t>(filled, 65536)));
    }
    const std::size_t asked = out.size() - filled;
    const ssize_t n = ::pread(fd, out.data() + filled, asked, static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    // A regular file gives less than was asked only at its end. Short of the known size (the
    // file shrank, or a file system that reads in pieces), the next read says where it is.
    if (static_cast<std::size_t>(n) < asked && filled >= known) break;
  }
  if (filled > max_bytes) return FileErrc::kTooLarge;
  out.resize(filled);
  return {};
}

std::error_code read_regular_file(const std::string& path, std::size_t max_bytes, std::string& out) {
  out.clear();
  UniqueFd in;
  if (auto ec = open_without_links(path, O_RDONLY | O_NONBLOCK, in)) return ec;
  return read_regular_fd(in.get(), max_bytes, out);
}

std::error_code read_regular_file_at(int dir_fd, const char* name, std::size_t max_bytes, std::string& out) {
  out.clear();
  UniqueFd in(::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!in.valid()) return last_error();
  return read_regular_fd(in.get(), max_bytes, out);
}

std::error_code update_contents(const FileInFolder& file, int document, const std::uint8_t* bytes, std::size_t length,
                                UpdateRule rule, UpdatePath* taken, FileId* now) {
  struct stat doc {};
  if (::fstat(document, &doc) != 0) return last_error();
  if (!S_ISREG(doc.st_mode)) return FileErrc::kNotRegularFile;
  const bool keep_identity = rule == UpdateRule::kKeepIdentity;
  // A second link would keep the old content under its other name.
  if (!keep_identity || doc.st_nlink == 1) {
    Refusal refused;
    FileId placed;
    const std::error_code ec = replace_by_move(file, document, doc, bytes, length, keep_identity, refused, placed);
    if (!ec) {
      if (taken) *taken = UpdatePath::kReplaced;
      if (now) *now = placed;
      return {};
    }
    if (!keep_identity || !(refused.folder || refused.identity)) return ec;
  }
  if (taken) *taken = UpdatePath::kInPlace;
  if (now) *now = FileId{static_cast<std::uint64_t>(doc.st_dev), static_cast<std::uint64_t>(doc.st_ino)};
  return write_in_place(document, bytes, length);
}

std::error_code replace_file_contents(const std::string& path, const std::uint8_t* bytes, std::size_t length,
                                      UpdateRule rule, UpdatePath* taken) {
  FileInFolder file;
  if (auto ec = open_in_folder(path, file)) return ec;
  UniqueFd doc;
  if (auto ec = open_in_flags(file, O_WRONLY, doc)) return ec;
  return update_contents(file, doc.get(), bytes, length, rule, taken);
}

std::error_code open_locked(const FileInFolder& file, int open_flags, const std::function<std::error_code(int)>& lock,
                            UniqueFd& out) {
  // A replacement between our open and the grant would leave us holding a lock on a file that no
  // longer stands at the name; a few retries cover any realistic run of replacements.
  for (int attempt = 0; attempt < 64; ++attempt) {
    UniqueFd fd;
    if (auto ec = open_in_flags(file, open_flags, fd)) return ec;
    if (auto ec = lock(fd.get())) return ec;
    struct stat held {
    }, now{};
    if (::fstat(fd.get(), &held) != 0) return last_error();
    if (!stat_in_folder(file, now) && same_stat(now, held)) {
      out = std::move(fd);
      return {};
    }
  }
  return FileErrc::kReplaced;
}

std::error_code open_locked(const FileInFolder& file, OpenMode mode, const std::function<std::error_code(int)>& lock,
                            UniqueFd& out) {
  return open_locked(file, flags_of(mode), lock, out);
}

std::error_code open_locked(const std::string& path, int open_flags, const std::function<std::error_code(int)>& lock,
                            UniqueFd& out) {
  FileInFolder file;
  if (auto ec = open_in_folder(path, file)) return ec;
  return open_locked(file, open_flags, lock, out);
}

std::error_code open_locked(const std::string& path, OpenMode mode, const std::function<std::error_code(int)>& lock,
                            UniqueFd& out) {
  return open_locked(path, flags_of(mode), lock, out);
}

namespace {

// Failures of the process itself, not of the file: they say nothing of what the file holds.
bool is_own_failure(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR; }

// How many interruptions in a row one open or read waits out before they count as a failure of
// the process's own.
constexpr int kInterruptedReads = 8;

}  // namespace

std::error_code read_whole_file_once(const std::string& path, std::optional<std::string>& text) {
  text.reset();
  // O_NONBLOCK so that a FIFO put in the file's place cannot stall the call; it is then refused
  // as not a regular file.
  int fd;
  int interrupted = 0;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR && ++interrupted < kInterruptedReads);
  if (fd < 0) {
    if (is_own_failure(errno)) return last_error();
    return {};
  }
  struct stat st {};
  std::error_code out;
  if (::fstat(fd, &st) != 0) {
    if (is_own_failure(errno)) out = last_error();
  } else if (S_ISREG(st.st_mode)) {
    try {
      std::string buf(static_cast<std::size_t>(st.st_size) + 1, '\0');
      std::size_t len = 0;
      interrupted = 0;
      for (;;) {
        const ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
        if (n < 0) {
          if (errno == EINTR && ++interrupted < kInterruptedReads) continue;
          if (is_own_failure(errno)) out = last_error();
          len = std::string::npos;
          break;
        }
        interrupted = 0;
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
        // The size that fstat gave, with room to spare unused: the end, without asking again.
        if (len == static_cast<std::size_t>(st.st_size)) break;
        if (len == buf.size()) buf.resize(buf.size() * 2);  // the file grew since fstat
      }
      if (len != std::string::npos) {
        buf.resize(len);
        text = std::move(buf);
      }
    } catch (const std::bad_alloc&) {
      out = error_of(ENOMEM);
    } catch (const std::length_error&) {
      out = error_of(ENOMEM);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace verdanote::platform
