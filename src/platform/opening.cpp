// Opening by name: openat2 with RESOLVE_NO_SYMLINKS on Linux, O_NOFOLLOW_ANY where the system has
// it, and one O_NOFOLLOW open per component elsewhere; links followed through open, /proc and
// realpath.
#include "platform/opening.h"

#include "platform/call_errors.h"
#include "platform/path_variant.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if VERDANOTE_LINUX_PATHS
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/directory.h"

namespace verdanote::platform {
namespace {

#if defined(O_PATH)
constexpr int kHandleFlag = O_PATH;
#elif defined(O_SEARCH)
constexpr int kHandleFlag = O_SEARCH;
#else
constexpr int kHandleFlag = O_RDONLY;
#endif

bool is_handle(int flags) {
#if defined(O_PATH)
  return (flags & O_PATH) != 0;
#else
  (void)flags;
  return false;
#endif
}

// O_CLOEXEC always, and O_NOCTTY where the file is opened for reading or writing (openat2 takes no
// flag that a handle has no use for).
int own_flags(int flags) {
  flags |= O_CLOEXEC;
  if (!is_handle(flags)) flags |= O_NOCTTY;
  return flags;
}

bool creates(int flags) {
#if defined(O_TMPFILE)
  if ((flags & O_TMPFILE) == O_TMPFILE) return true;
#endif
  return (flags & O_CREAT) != 0;
}

// Why the entry `name` of the folder `dir_fd` refused to open as a folder: ELOOP for a link (a
// handle takes a link itself and then refuses it as "not a folder"), ENOTDIR for anything else but
// a folder, or the errno of its status. None when it is a folder now: the entry was exchanged
// since the open, which may be tried again.
std::error_code why_not_a_folder(int dir_fd, const std::string& name) {
  FileStatus status;
  if (auto failed = status_at(dir_fd, name.c_str(), status)) return failed;
  if (status.kind == FileKind::kSymlink) return error_of(ELOOP);
  if (status.kind != FileKind::kDirectory) return error_of(ENOTDIR);
  return {};
}

// Opens of one entry that refused as "not a folder" and found a folder there after; a name that
// keeps changing past them is refused as a link met, the sign of a file system changed since the
// check.
constexpr int kExchangedAttempts = 4;

std::error_code refused_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return error_of(EINVAL);
  if (path.empty()) return error_of(ENOENT);
  return {};
}

}  // namespace

int folder_flags(FolderAccess access) {
  return (access == FolderAccess::kSearch ? kHandleFlag : O_RDONLY) | O_DIRECTORY | O_CLOEXEC;
}

int handle_flags(bool folder) { return kHandleFlag | O_CLOEXEC | (folder ? O_DIRECTORY : 0); }

std::error_code open_without_links_in_one_call(int dir_fd, const char* path, int flags, UniqueFd& out, unsigned mode) {
  out = UniqueFd();
  flags = own_flags(flags);
#if VERDANOTE_LINUX_PATHS
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags));
  if (creates(flags)) how.mode = mode;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  out = UniqueFd(static_cast<int>(fd));
  return {};
#elif defined(O_NOFOLLOW_ANY)
  const int fd = retrying([&] { return ::openat(dir_fd, path, flags | O_NOFOLLOW_ANY, mode); });
  if (fd < 0) return last_error();
  out = UniqueFd(fd);
  return {};
#elif defined(VERDANOTE_PORTABLE_PATHS)
  // Linux built as a system without openat2: the walk stands for the one call that refuses every
  // link (O_NOFOLLOW_ANY), and answers as it does.
  return open_by_walking(dir_fd, path, flags, out, mode);
#else
  (void)dir_fd, (void)path, (void)mode, (void)out;
  return error_of(ENOSYS);
#endif
}

std::error_code open_without_links(int dir_fd, const std::string& path, int flags, UniqueFd& out, unsigned mode) {
  out = UniqueFd();
  if (auto ec = refused_path(path)) return ec;
  const std::error_code ec = open_without_links_in_one_call(dir_fd, path.c_str(), flags, out, mode);
  // A kernel without the call, or a sandbox that filters it out (some answer EPERM, some EINVAL),
  // gets the walk, which meets any real refusal again.
  if (ec.value() != ENOSYS && ec.value() != EPERM && ec.value() != EINVAL) return ec;
  return open_by_walking(dir_fd, path, flags, out, mode);
}

std::error_code open_without_links(const std::string& path, int flags, UniqueFd& out, unsigned mode) {
  return open_without_links(current_folder(), path, flags, out, mode);
}

std::error_code open_by_walking(int dir_fd, const std::string& path, int flags, UniqueFd& out, unsigned mode) {
  out = UniqueFd();
  if (auto ec = refused_path(path)) return ec;
  flags = own_flags(flags);
  const int search = folder_flags(FolderAccess::kSearch);
  const bool absolute = path[0] == '/';
  UniqueFd at(retrying([&] { return ::openat(absolute ? AT_FDCWD : dir_fd, absolute ? "/" : ".", search); }));
  if (!at.valid()) return last_error();
  std::size_t i = 0;
  for (;;) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i == path.size()) {  // nothing but separators: the root folder itself
      UniqueFd root(retrying([&] { return ::openat(at.get(), ".", flags, mode); }));
      if (!root.valid()) return last_error();
      out = std::move(root);
      return {};
    }
    const std::size_t end = std::min(path.find('/', i), path.size());
    std::size_t next = end;
    while (next < path.size() && path[next] == '/') ++next;
    const bool last = next == path.size();
    const std::string name = path.substr(i, end - i);
    // Each folder on the way is opened as a handle of the entry itself, so that a link is seen as
    // one rather than followed; a name followed by a separator can only be a folder.
    int entry_flags = last ? flags : search;
    if (last && end < path.size()) {
      if (creates(flags)) return error_of(EISDIR);
      entry_flags |= O_DIRECTORY;
    }
    UniqueFd sub;
    for (int attempt = 1;; ++attempt) {
      sub = UniqueFd(retrying([&] { return ::openat(at.get(), name.c_str(), entry_flags | O_NOFOLLOW, mode); }));
      if (sub.valid()) break;
      const int error = errno;
      if (error != ENOTDIR) return error_of(error);
      // Asked of the entry as it is now, which need not be what refused: a link exchanged for a
      // folder in between is neither a file nor let through.
      if (auto why = why_not_a_folder(at.get(), name)) return why;
      if (attempt == kExchangedAttempts) return error_of(ELOOP);
    }
    if (!last) {
      at = std::move(sub);
      i = next;
      continue;
    }
    if (is_handle(entry_flags) && (entry_flags & O_DIRECTORY) == 0) {
      // A handle of any kind may be the link itself.
      struct stat st {};
      if (::fstat(sub.get(), &st) != 0) return last_error();
      if (S_ISLNK(st.st_mode)) return error_of(ELOOP);
    }
    out = std::move(sub);
    return {};
  }
}

std::error_code open_by_walking(const std::string& path, int flags, UniqueFd& out, unsigned mode) {
  return open_by_walking(current_folder(), path, flags, out, mode);
}

std::error_code open_folder_without_links(int dir_fd, const std::string& path, FolderAccess access, UniqueFd& out) {
  return open_without_links(dir_fd, path, folder_flags(access), out);
}

std::error_code open_following_links(const char* path, int flags, UniqueFd& out) {
  out = UniqueFd();
  const int fd = retrying([&] { return ::open(path, flags | O_CLOEXEC); });
  if (fd < 0) return last_error();
  out = UniqueFd(fd);
  return {};
}

std::error_code path_found_following_links(const char* path, int flags, std::string& out) {
#if VERDANOTE_LINUX_PATHS
  UniqueFd fd;
  if (auto failed = open_following_links(path, flags, fd)) return failed;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
  // No /proc, or a name empty or too long to be sure of.
  if (read_link(link, out)) return error_of(ENOSYS);
  return {};
#else
  (void)path, (void)flags, (void)out;
  return error_of(ENOSYS);
#endif
}

std::error_code real_path(const char* path, std::string& out) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
  if (!resolved) return last_error();
  out.assign(resolved.get());
  return {};
}

}  // namespace verdanote::platform
