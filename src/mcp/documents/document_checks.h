// Checks that read_document and write_document both make on a validated document.
#pragma once

#include <optional>
#include <string>

#include "mcp/documents/cloud_file.h"
#include "platform/posix_files.h"

namespace verdanote {

// What opening a validated document found.
enum class CheckedDocument {
  kRegular,  // a regular file, reached without links
  kChanged,  // a symbolic link on the way or at the name: the file system changed since the check
  kOther,    // gone, or not a regular file (a folder, a device, a socket)
};

namespace checked_detail {

// Opens the folder of the canonical `path` without links into `file`; what that found when it
// could not.
inline std::optional<CheckedDocument> folder_refused(const std::string& path, platform::FileInFolder& file) {
  const auto ec = platform::open_in_folder(path, file);
  if (!ec) return std::nullopt;
  return ec == std::errc::too_many_symbolic_link_levels ? CheckedDocument::kChanged : CheckedDocument::kOther;
}

inline CheckedDocument kind_found(const platform::FileStatus& st) {
  if (st.kind == platform::FileKind::kSymlink) return CheckedDocument::kChanged;
  return st.kind == platform::FileKind::kRegular ? CheckedDocument::kRegular : CheckedDocument::kOther;
}

// The status of the name in its folder (a link not followed) into `st`, and what it shows.
inline CheckedDocument checked_by_name(const platform::FileInFolder& file, platform::FileStatus& st) {
  if (platform::status_in_folder(file, st)) return CheckedDocument::kOther;
  return kind_found(st);
}

}  // namespace checked_detail

// Opens the folder of the canonical `path` without links into `file` and reads the status of the
// name there (a link is not followed) into `st`.
inline CheckedDocument open_checked_document(const std::string& path, platform::FileInFolder& file,
                                             platform::FileStatus& st) {
  if (const auto refused = checked_detail::folder_refused(path, file)) return *refused;
  return checked_detail::checked_by_name(file, st);
}

// The same for a document about to be read, where opening it first leaves its content alone
// (kOpeningLeavesContentAlone): the name is opened for reading, never through a link there, and
// the status of that descriptor serves the checks and then the read, which goes through it. A
// name that cannot be opened so (unreadable, a socket, gone) is looked at by its status as above
// and `opened` stays closed, so that every answer and its order are those of the check by name.
inline CheckedDocument open_checked_for_reading(const std::string& path, platform::FileInFolder& file,
                                                platform::FileStatus& st, platform::UniqueFd& opened) {
  if (!platform::kOpeningLeavesContentAlone) return open_checked_document(path, file, st);
  if (const auto refused = checked_detail::folder_refused(path, file)) return *refused;
  const auto ec = platform::open_in(file, platform::OpenMode::kRead, opened);
  if (ec == std::errc::too_many_symbolic_link_levels) return CheckedDocument::kChanged;  // a link at the name
  if (ec) return checked_detail::checked_by_name(file, st);
  if (platform::status_of_open(opened.get(), st)) return CheckedDocument::kOther;
  return checked_detail::kind_found(st);
}

// True for the cloud states in which the document is not on disk as itself: not downloaded,
// downloading, not current, download error. Undetermined goes on through coordinated access.
inline bool is_unavailable_in_the_cloud(CloudFileStatus status) {
  return status != CloudFileStatus::kLocal && status != CloudFileStatus::kUndetermined;
}

}  // namespace verdanote
