// Path scope and file classification: the checks that decide what an agent may touch.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "mcp/access/access_policy.h"
#include "mcp/core/result.h"

namespace verdanote {

// An existing absolute path inside the scope of one call's policy, with its marks.
struct ValidatedPath {
  std::string canonical_path;
  bool is_secret = false;
  bool is_writable = false;
  bool in_scratchpad = false;  // only ever set when Scratchpad read is allowed
};

// Scope check of an existing path. Errors: invalidPath, pathNotFound, scratchpadReadFailed,
// pathOutsideApprovedScope, in that order of checking.
Result<ValidatedPath> validate_path(const AccessPolicy& policy, const std::string& app_data,
                                    std::string_view requested);

// The canonical Scratchpad folder under the app-data folder, created (with parents) when missing.
Result<std::string, std::error_code> scratchpad_dir(const std::string& app_data);

// True when a component of `path` names secret material (keys, credentials, env files, ...).
bool is_secret_path(std::string_view path);

// True when the file name of `path` denotes a supported text document. Looks at the name only.
bool is_supported_document(std::string_view path);

}  // namespace verdanote
