// Checks that read_document and write_document both make on a validated document.
#pragma once

#include <sys/stat.h>

#include <string>

#include "mcp/documents/cloud_file.h"

namespace verdanote {

// True when `path` (links followed) is a regular file; false also when it cannot be inspected.
inline bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True for the cloud states in which the document is not on disk as itself: not downloaded,
// downloading, not current, download error. Undetermined goes on through coordinated access.
inline bool is_unavailable_in_the_cloud(CloudFileStatus status) {
  return status != CloudFileStatus::Local && status != CloudFileStatus::Undetermined;
}

}  // namespace verdanote
