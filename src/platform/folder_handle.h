// Folders of the Project walk opened without following symbolic links. The walk only opens paths
// that hold no link (a canonical Project folder, its ancestors, names the walk itself read), so a
// link met on the way means the file system changed since the path was checked.
#pragma once

#include <string>

namespace pinnock::posix {

// A folder descriptor that closes itself; -1 when there is none.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int fd) : fd_(fd) {}
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class FolderAccess {
  kRead,    // its entries are listed
  kSearch,  // only names inside it are opened or given a status; needs no read permission
};

// The base that stands for the current folder in the calls relative to a folder; an absolute path
// is opened from it the same way.
int current_folder();

// Opens the folder `path`, relative to the folder `dir_fd` (current_folder() for an absolute path),
// refusing a symbolic link at every component, the last included. Returns the descriptor, or -1
// with errno set: ELOOP when a link was met, otherwise as open sets it (ENOENT, ENOTDIR, EACCES...).
int open_folder_without_links(int dir_fd, const std::string& path, FolderAccess access);

// The same, one component at a time, each opened relative to the one before it: what
// open_folder_without_links falls back on where the kernel cannot refuse links in one call.
int open_folder_step_by_step(int dir_fd, const std::string& path, FolderAccess access);

}  // namespace pinnock::posix
