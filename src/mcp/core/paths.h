// Path helpers shared by the tools: canonicalisation, the component-wise "inside" test, file
// names, and times as milliseconds since the Unix epoch. Paths are byte strings.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "mcp/core/result.h"

namespace verdanote {

// Resolves every symbolic link, "." and ".." component (relative paths against the current
// folder). Fails when the path or a component on the way does not exist or cannot be searched,
// when the path is empty, and when it holds a NUL byte.
Result<std::string, std::error_code> canonicalize(std::string_view path);

// As canonicalize, and fails with ENOTDIR when the result is not a folder.
Result<std::string, std::error_code> canonicalize_folder(std::string_view path);

// True when `folder`'s components are a prefix of `path`'s components (equality included).
// Repeated and trailing separators do not count; "/a/bc" is not inside "/a/b".
bool path_is_inside(std::string_view path, std::string_view folder);

// The last component when it is a normal name (not "/", ".", ".."); empty when there is none.
std::string_view file_name(std::string_view path);

// The part of `path` before its last component, without trailing separators ("/" for "/x").
std::string parent_path(std::string_view path);

// `folder` + "/" + `name`, without doubling a separator.
std::string join_path(std::string_view folder, std::string_view name);

// Whole seconds * 1000 + nanoseconds / 1e6; 0 for a time before the epoch.
std::uint64_t ms_since_epoch(const struct timespec& ts);

}  // namespace verdanote
