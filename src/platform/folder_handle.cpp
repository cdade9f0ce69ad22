// Opening the walk's folders refusing symbolic links: openat2 with RESOLVE_NO_SYMLINKS on Linux,
// O_NOFOLLOW_ANY where the system has it, and one O_NOFOLLOW open per component elsewhere.
#include "platform/folder_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>

namespace pinnock::posix {
namespace {

#if defined(O_PATH)
constexpr int kSearchFlag = O_PATH;
#elif defined(O_SEARCH)
constexpr int kSearchFlag = O_SEARCH;
#else
constexpr int kSearchFlag = O_RDONLY;
#endif

int open_flags(FolderAccess access) {
  return (access == FolderAccess::kSearch ? kSearchFlag : O_RDONLY) | O_DIRECTORY | O_CLOEXEC;
}

}  // namespace

int current_folder() { return AT_FDCWD; }

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int open_folder_without_links(int dir_fd, const std::string& path, FolderAccess access) {
#if defined(__linux__)
  struct open_how how {};
  how.flags = static_cast<unsigned>(open_flags(access));
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  // A kernel without openat2, or a filter that refuses it: the answer comes from the fallback.
  if (errno != ENOSYS && errno != EPERM && errno != EINVAL) return -1;
  return open_folder_step_by_step(dir_fd, path, access);
#elif defined(O_NOFOLLOW_ANY)
  return ::openat(dir_fd, path.c_str(), open_flags(access) | O_NOFOLLOW_ANY);
#else
  return open_folder_step_by_step(dir_fd, path, access);
#endif
}

int open_folder_step_by_step(int dir_fd, const std::string& path, FolderAccess access) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  const bool absolute = path[0] == '/';
  int cur = ::openat(absolute ? AT_FDCWD : dir_fd, absolute ? "/" : ".", open_flags(FolderAccess::kSearch));
  std::size_t i = 0;
  while (cur >= 0) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i == path.size()) {  // the root folder itself
      if (access == FolderAccess::kSearch) return cur;
      const int fd = ::openat(cur, ".", open_flags(access));
      const int saved = errno;
      ::close(cur);
      errno = saved;
      return fd;
    }
    const std::size_t end = std::min(path.find('/', i), path.size());
    const bool last = path.find_first_not_of('/', end) == std::string::npos;
    const std::string name = path.substr(i, end - i);
    const int fd = ::openat(cur, name.c_str(), open_flags(last ? access : FolderAccess::kSearch) | O_NOFOLLOW);
    int error = errno;
    struct stat st;
    // O_PATH may take the link itself and then refuse it as "not a folder": that is a link too.
    if (fd < 0 && error == ENOTDIR && ::fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      error = ELOOP;
    }
    ::close(cur);
    errno = error;
    if (fd < 0 || last) return fd;
    cur = fd;
    i = end;
  }
  return -1;
}

}  // namespace pinnock::posix
