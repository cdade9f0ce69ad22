// Whole-file reading, atomic replacement and inode-stable locking over POSIX descriptors: what the
// native bridge's platform layer and the server's plain document access both stand on. A path
// handed in here has been checked by the caller and holds no symbolic link, so every open refuses
// any link on the way (platform/opening.h), and the work after it goes through the descriptors
// opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/directory.h"
#include "platform/opening.h"

namespace verdanote::platform {

// Faults these helpers report themselves; every other error is the errno of the failed call.
enum class FileErrc {
  kWriteZero = 1,   // a write accepted no bytes
  kNotRegularFile,  // what was opened is a folder, pipe, device or socket
  kTooLarge,        // the file holds more than the caller's limit
  kReplaced,        // the path kept pointing at another file while a lock was being taken
};
const std::error_category& file_category();
std::error_code make_error_code(FileErrc e);

// A file reached through its folder: the folder opened once without links (a handle that serves
// only as the base of the calls relative to it) and the file's name in it. Everything done to the
// file afterwards is relative to that handle, so a folder on the way that is swapped for a link
// later changes nothing.
struct FileInFolder {
  UniqueFd folder;
  std::string name;  // one component, never "." or ".."
};

// Opens the folder of the absolute `path` without links and keeps its last component. Fails with
// the error of the folder's open (ELOOP for a link on the way, ENOTDIR when it is no folder), or
// EINVAL when `path` has no last name.
std::error_code open_in_folder(const std::string& path, FileInFolder& out);

// Opens the folder at `path` without links as such a base handle. ENOTDIR when it is no folder.
std::error_code open_folder(const std::string& path, UniqueFd& out);

// How a document is opened.
enum class OpenMode {
  kRead,       // for reading
  kWrite,      // for writing, never created
  kCreateNew,  // created for writing (mode 0666 before the umask); fails with EEXIST when anything,
               // a link included, stands at the name
};

// The status of the file's own entry in its folder (a link there is reported as a link).
std::error_code status_in_folder(const FileInFolder& file, FileStatus& out);

// Opens the file relative to its folder as `mode` says, never blocking on a pipe and never through
// a link there (ELOOP).
std::error_code open_in(const FileInFolder& file, OpenMode mode, UniqueFd& out);

// Creates the file, which must not exist yet, and opens it for writing with permission bits
// `mode`. Fails with EEXIST when something, a link included, stands at the name.
std::error_code create_new_in(const FileInFolder& file, UniqueFd& out, unsigned mode = 0666);

// True when both status records describe the same file.
inline bool same_file(const FileStatus& a, const FileStatus& b) { return a.id == b.id; }

// Tries once to take an exclusive advisory lock on the whole file open as `fd`, not waiting:
// EWOULDBLOCK when another open file holds one, the errno of the call otherwise (an interrupted
// try is made again).
std::error_code lock_exclusive_now(int fd);

// The kinds of record lock on a whole open file description.
enum class DescriptionLock { kShared, kExclusive };

// Waits for and takes `kind` of lock on the open file description `fd` (an open-file-description
// record lock, retried when interrupted): it belongs to the descriptor, so two holders in one
// process exclude each other like two processes, and it is a different kind than flock(). The
// errno of the call on failure.
std::error_code lock_description(int fd, DescriptionLock kind);

// Opens `path` as `mode` says with links followed (O_CLOEXEC added); the errno of the open.
std::error_code open_following_links(const std::string& path, OpenMode mode, UniqueFd& out);

// Writes all `length` bytes, continuing short writes and retrying interrupted ones. Fails with the
// errno of the write, or write_zero when a write accepts nothing.
std::error_code write_all(int fd, const std::uint8_t* bytes, std::size_t length);

// Flushes the file's data and metadata to storage, retrying when interrupted.
std::error_code sync_file(int fd);

// Reads the whole regular file open at `fd` from its start into `out`. Fails with the errno of
// fstat/read, not_regular_file, or too_large when the file holds more than `max_bytes`, also when
// it grows past that while being read.
std::error_code read_regular_fd(int fd, std::size_t max_bytes, std::string& out);

// The same for a descriptor whose own status (status_of_open) the caller has read already:
// `status` stands for that fstat, and the size it gave is where the read expects the end. A read
// that comes back short at or past that size is taken as the end; a file grown since is read on
// to its new end or refused past the limit.
std::error_code read_regular_fd(int fd, const FileStatus& status, std::size_t max_bytes, std::string& out);

// True where opening a file leaves its content alone: no cloud provider fetches a placeholder's
// content because it is opened. There a document may be opened first and checked through the
// status of its descriptor; elsewhere (macOS) it is checked by its name before it is opened, so
// that a file that is not downloaded is refused without being opened.
#if defined(__APPLE__)
inline constexpr bool kOpeningLeavesContentAlone = false;
#else
inline constexpr bool kOpeningLeavesContentAlone = true;
#endif

// Reads the regular file at `path` (a link anywhere on the way is refused, a pipe or device never
// blocks the caller) into `out`, with the errors of open_without_links and read_regular_fd.
std::error_code read_regular_file(const std::string& path, std::size_t max_bytes, std::string& out);

// Reads the regular file `name` in the folder `dir_fd` (a link there followed, a pipe or device
// never waited for) into `out`, with the errors of openat and read_regular_fd.
std::error_code read_regular_file_at(int dir_fd, const char* name, std::size_t max_bytes, std::string& out);

// One read of the whole file at `path` (links followed, a pipe never waited for) as the settings
// reader wants it: `text` gets the content, up to the size the status gave unless the file grew
// meanwhile, or stays empty when the file cannot be read for a reason of its own (missing, not
// regular, unreadable). Fails, `text` empty, only with the errno of the process's own failure:
// EMFILE, ENFILE, ENOMEM (memory for the content included), or EINTR after eight interruptions
// in a row of one open or read.
std::error_code read_whole_file_once(const std::string& path, std::optional<std::string>& text);

// How an update replaces a document's content.
enum class UpdateRule {
  // Writes aside and moves into place only where that keeps the file's identity (one link; owner,
  // group, mode and extended attributes carried over); otherwise writes in place on the opened
  // document, having reserved the new length first.
  kKeepIdentity,
  // Always writes aside and moves into place, carrying over what can be carried; never in place.
  kReplaceOnly,
};
// Which way an update went.
enum class UpdatePath { kReplaced, kInPlace };

// Replaces the content of `document`, the regular file open for writing at `file`, following
// `rule`. A failure leaves the old content whole (except a write in place failing after its
// reservation, which the disk being full cannot cause). Fails with the errno of the failed call,
// write_zero, or `replaced` when another file was moved to the name meanwhile. `taken`, when
// given, says which way it went, and `now` the identity of the file at the name afterwards (a new
// one after a replacement).
//
// A replacement is written aside under the document's aside name (aside_name), unnamed until the
// move where the file system allows. What a killed update left under that name is removed first,
// when it is a regular file of this user with one link that no live update holds; anything else
// there fails the update and is left as it is. The move replaces the document and never another
// file moved to its name meanwhile: that fails with `replaced`, every name as it was.
std::error_code update_contents(const FileInFolder& file, int document, const std::uint8_t* bytes, std::size_t length,
                                UpdateRule rule, UpdatePath* taken = nullptr, FileId* now = nullptr);

// The name beside the document `document` (a name in its folder) under which an update holds the
// new content: ".verdanote-", 16 hexadecimal digits of a hash of the document's name, ".tmp".
std::string aside_name(std::string_view document);
// True for a name of that form.
bool is_aside_name(std::string_view name);

// update_contents of the existing regular file at `path`: opening it for writing first gives the
// errors an in-place write would give (missing, not writable, a link or a pipe put there) and
// never creates it.
std::error_code replace_file_contents(const std::string& path, const std::uint8_t* bytes, std::size_t length,
                                      UpdateRule rule, UpdatePath* taken = nullptr);

// Opens `file` with `open_flags` (O_NOFOLLOW, O_NONBLOCK, O_NOCTTY and O_CLOEXEC added) and
// applies `lock` to the descriptor, which gives the error of a lock not granted. Since a replacement moves a new file
// to the name, a lock granted on a file that no longer stands there is dropped and taken again on the new one. Fails
// with the errno of open or the lock, or `replaced` when the name keeps changing under it.
std::error_code open_locked(const FileInFolder& file, int open_flags, const std::function<std::error_code(int)>& lock,
                            UniqueFd& out);
// The same, opened as `mode` says.
std::error_code open_locked(const FileInFolder& file, OpenMode mode, const std::function<std::error_code(int)>& lock,
                            UniqueFd& out);
// The same for a path, reached without links.
std::error_code open_locked(const std::string& path, OpenMode mode, const std::function<std::error_code(int)>& lock,
                            UniqueFd& out);
std::error_code open_locked(const std::string& path, int open_flags, const std::function<std::error_code(int)>& lock,
                            UniqueFd& out);

// Nothing when the file open as `fd` is `expected`; `replaced` when it is another file, the errno
// of the status call when there is none.
std::error_code check_identity(int fd, const FileId& expected);

// While a scope names a file, coordinated access on this thread stands for that file alone: the
// bridge's platform layer opens, locks, reads and replaces a file at the path it is given only
// when it is this one, so that a file moved to the name after the caller checked it is never
// touched. Scopes nest; the innermost counts.
class ExpectedFile {
 public:
  explicit ExpectedFile(const FileId& id);
  ~ExpectedFile();
  ExpectedFile(const ExpectedFile&) = delete;
  ExpectedFile& operator=(const ExpectedFile&) = delete;

  // Nothing when no scope is alive on this thread or `fd` is the file it names; `replaced` for
  // another file, the errno of the status call when there is none.
  static std::error_code check(int fd);
  // True while a scope is alive on this thread.
  static bool active() { return current() != nullptr; }

 private:
  static const FileId* current();
  FileId id_;
  const FileId* previous_;
};

}  // namespace verdanote::platform

template <>
struct std::is_error_code_enum<verdanote::platform::FileErrc> : std::true_type {};
