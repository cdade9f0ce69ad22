// Whole-file reading, atomic replacement and inode-stable locking over POSIX descriptors.
#include "posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pinnock::posix {
namespace {

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "pinnock.file"; }
  std::string message(int c) const override {
    switch (static_cast<FileErrc>(c)) {
      case FileErrc::write_zero: return "failed to write whole buffer";
      case FileErrc::not_regular_file: return "not a regular file";
      case FileErrc::too_large: return "file too large";
      case FileErrc::replaced: return "file kept being replaced";
    }
    return "unknown file error";
  }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

// The folder part of `path` ("." when it has none), for a temporary file beside it.
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int fsync_retrying(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Writes `bytes` into a new temporary file beside the document, flushes it and renames it over
// the document. `folder_refused` is set when the folder would not take a new file.
std::error_code replace_by_rename(const std::string& path, mode_t mode, const std::uint8_t* bytes,
                                  std::size_t length, bool& folder_refused) {
  const std::string folder = folder_of(path);
  std::string temp = folder + "/.verdanote-XXXXXX.tmp";
  UniqueFd out(::mkostemps(temp.data(), 4, O_CLOEXEC));
  if (!out.valid()) {
    folder_refused = errno == EACCES || errno == EPERM;
    return last_error();
  }
  std::error_code ec;
  if (::fchmod(out.get(), mode) != 0) ec = last_error();
  if (!ec) ec = write_all(out.get(), bytes, length);
  if (!ec && fsync_retrying(out.get()) != 0) ec = last_error();
  if (!ec && ::close(out.release()) != 0) ec = last_error();
  if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  // The rename itself lasts only once the folder is on storage; failing that is not worth undoing.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) fsync_retrying(dir.get());
  return {};
}

}  // namespace

const std::error_category& file_category() {
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(FileErrc e) { return {static_cast<int>(e), file_category()}; }

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code write_all(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return FileErrc::write_zero;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code read_regular_file(const std::string& path, std::size_t max_bytes, std::string& out) {
  out.clear();
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return last_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return FileErrc::not_regular_file;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return FileErrc::too_large;
  // One spare byte so that the end of an unchanged file is seen without growing the buffer.
  out.resize(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      // The file grew while being read: keep reading, but never past the limit.
      if (filled > max_bytes) return FileErrc::too_large;
      out.resize(std::min<std::size_t>(max_bytes + 1, filled + std::max<std::size_t>(filled, 65536)));
    }
    const ssize_t n = ::read(in.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) return FileErrc::too_large;
  out.resize(filled);
  return {};
}

std::error_code replace_file_contents(const std::string& path, const std::uint8_t* bytes, std::size_t length,
                                      bool in_place_if_folder_refuses) {
  // Opening the document for writing first gives the errors an in-place write would give (missing,
  // not writable, a link or a pipe put there) and never creates it.
  UniqueFd doc(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!doc.valid()) return last_error();
  struct stat st {};
  if (::fstat(doc.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return FileErrc::not_regular_file;

  bool folder_refused = false;
  const std::error_code ec = replace_by_rename(path, st.st_mode & 07777, bytes, length, folder_refused);
  if (!ec || !folder_refused || !in_place_if_folder_refuses) return ec;

  int rc;
  do rc = ::ftruncate(doc.get(), 0);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return last_error();
  return write_all(doc.get(), bytes, length);
}

std::error_code open_locked(const std::string& path, int open_flags, const std::function<int(int)>& lock,
                            UniqueFd& out) {
  // A replacement between our open and the grant would leave us holding a lock on a file that no
  // longer stands at the path; a few retries cover any realistic run of replacements.
  for (int attempt = 0; attempt < 64; ++attempt) {
    UniqueFd fd(::open(path.c_str(), open_flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return last_error();
    if (const int rc = lock(fd.get()); rc != 0) return {rc, std::generic_category()};
    struct stat held {}, now {};
    if (::fstat(fd.get(), &held) != 0) return last_error();
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      out = std::move(fd);
      return {};
    }
  }
  return FileErrc::replaced;
}

}  // namespace pinnock::posix
