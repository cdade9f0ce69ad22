// Checks that read_document and write_document both make on a validated document.
#pragma once

#include <string>

#include "mcp/documents/cloud_file.h"
#include "platform/posix_files.h"

namespace verdanote {

// What opening a validated document found.
enum class CheckedDocument {
  regular,  // a regular file, reached without links
  changed,  // a symbolic link on the way or at the name: the file system changed since the check
  other,    // gone, or not a regular file (a folder, a device, a socket)
};

// Opens the folder of the canonical `path` without links into `file` and reads the status of the
// name there (a link is not followed) into `st`.
inline CheckedDocument open_checked_document(const std::string& path, pinnock::posix::FileInFolder& file,
                                             pinnock::posix::FileStatus& st) {
  if (const auto ec = pinnock::posix::open_in_folder(path, file)) {
    return ec == std::errc::too_many_symbolic_link_levels ? CheckedDocument::changed : CheckedDocument::other;
  }
  if (pinnock::posix::status_in_folder(file, st)) return CheckedDocument::other;
  if (st.kind == pinnock::posix::FileKind::symlink) return CheckedDocument::changed;
  return st.kind == pinnock::posix::FileKind::regular ? CheckedDocument::regular : CheckedDocument::other;
}

// True for the cloud states in which the document is not on disk as itself: not downloaded,
// downloading, not current, download error. Undetermined goes on through coordinated access.
inline bool is_unavailable_in_the_cloud(CloudFileStatus status) {
  return status != CloudFileStatus::Local && status != CloudFileStatus::Undetermined;
}

}  // namespace verdanote
