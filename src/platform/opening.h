// Opening files and folders by name. Each opener leaves `out` holding the descriptor opened, or
// none when it fails. A path handed in here to be opened without links has been
// checked by the caller and holds none, so a link met on the way means the file system changed
// since the check: every symbolic link is refused, the last component's included. The kernel does
// that in one call where it can (openat2 with RESOLVE_NO_SYMLINKS on Linux, O_NOFOLLOW_ANY
// elsewhere); otherwise the path is walked one component at a time, each opened relative to the
// one before it and refused when it is a link. Resolving a path as the kernel does, links
// followed, is here too.
#pragma once

#include <string>
#include <system_error>

#include "platform/descriptor.h"

namespace verdanote::platform {

enum class FolderAccess {
  kRead,    // its entries are listed
  kSearch,  // only names inside it are opened or given a status; needs no read permission
};

// The open flags of a folder opened for `access`.
int folder_flags(FolderAccess access);

// The open flags of a handle that only names what it was opened on (of any kind, or a folder when
// `folder`): no permission on the file itself is needed, nothing of it is read.
int handle_flags(bool folder);

// Opens `path`, relative to the folder `dir_fd` (current_folder() for an absolute path), with
// `flags` (O_CLOEXEC and, beside reading or writing, O_NOCTTY added; `mode` for a creation),
// refusing every symbolic link on the way: a link met anywhere fails with ELOOP. Otherwise fails
// with the errno of the open (ENOENT, ENOTDIR, EACCES...), ENOENT for an empty path and EINVAL
// for a path holding a NUL byte.
std::error_code open_without_links(int dir_fd, const std::string& path, int flags, UniqueFd& out, unsigned mode = 0);
std::error_code open_without_links(const std::string& path, int flags, UniqueFd& out, unsigned mode = 0);

// The same resolution made one component at a time: what open_without_links falls back to where
// the kernel cannot refuse links in one call. Answers as open_without_links does.
std::error_code open_by_walking(int dir_fd, const std::string& path, int flags, UniqueFd& out, unsigned mode = 0);
std::error_code open_by_walking(const std::string& path, int flags, UniqueFd& out, unsigned mode = 0);

// open_without_links of a folder opened for `access`.
std::error_code open_folder_without_links(int dir_fd, const std::string& path, FolderAccess access, UniqueFd& out);

// The kernel's one call of open_without_links and nothing else, for a caller whose own fallback
// is cheaper than the walk: ENOSYS where the system has no such call, and whatever the call fails
// with otherwise (ELOOP for a link; EPERM or EINVAL where a filter refuses the call itself). A
// build with VERDANOTE_PORTABLE_PATHS walks here, as a stand-in for the call of other systems.
std::error_code open_without_links_in_one_call(int dir_fd, const char* path, int flags, UniqueFd& out,
                                               unsigned mode = 0);

// Opens `path` with `flags` (O_CLOEXEC added), links followed; the errno of the open on failure.
std::error_code open_following_links(const char* path, int flags, UniqueFd& out);

// One walk of `path` by the kernel, links followed: opens it with `flags` (O_CLOEXEC added) and
// gives the path by which the kernel knows what it found, as /proc names an open file. Fails with
// the errno of the open, and with ENOSYS where the kernel cannot name what it found: where /proc is
// missing or gives a name too long to be sure of, and, without opening anything, on the systems
// that name no open file (all but Linux). What the kernel gives is passed on as it is: it need not
// start with "/", and it ends in " (deleted)" for a file removed since.
std::error_code path_found_following_links(const char* path, int flags, std::string& out);

// The C library's resolution of `path`, links followed, one status call per component (realpath);
// the errno of its failure.
std::error_code real_path(const char* path, std::string& out);

}  // namespace verdanote::platform
