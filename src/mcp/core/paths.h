// Path helpers shared by the tools: canonicalisation of one path or of a call's many, the stored
// spelling of a name, the component-wise "inside" test, file names and joining. Paths are byte
// strings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcp/core/result.h"
#include "platform/directory.h"

namespace verdanote {

// Resolves every symbolic link, "." and ".." component (relative paths against the current
// folder). Fails when the path or a component on the way does not exist or cannot be searched,
// when the path is empty, and when it holds a NUL byte. Each name is spelled as its folder
// stores it, also where a case-insensitive folder found it by another spelling; when that
// spelling cannot be told, canonicalising fails.
Result<std::string, std::error_code> canonicalize(std::string_view path);

// As canonicalize, and fails with ENOTDIR when the result is not a folder.
Result<std::string, std::error_code> canonicalize_folder(std::string_view path);

// Canonicalises the many paths of one tool call, with exactly the results of canonicalize and
// canonicalize_folder, sharing the work between paths in the same folder: a folder already found
// free of links by this batch is not walked again, a name in it costs one status call, and a
// folder whose names have cost about what reading it does is listed once to tell the rest. It
// holds the few folders used last open (a fixed number, whatever the number of paths) until it
// is destroyed; it belongs to one call on one thread and is never kept between calls.
class BatchCanonicalizer {
 public:
  BatchCanonicalizer() = default;
  ~BatchCanonicalizer();
  BatchCanonicalizer(const BatchCanonicalizer&) = delete;
  BatchCanonicalizer& operator=(const BatchCanonicalizer&) = delete;

  Result<std::string, std::error_code> canonicalize(std::string_view path);
  Result<std::string, std::error_code> canonicalize_folder(std::string_view path);

 private:
  struct Listing;
  struct Folder {
    Folder(std::string p);
    Folder(Folder&&) noexcept;
    Folder& operator=(Folder&&) noexcept;
    ~Folder();
    std::string path;
    platform::UniqueFd fd;             // a handle for searching it, or none when it could not be opened without links
    std::error_code error;             // with no handle: the failure that settles every path below it, if any
    int found = 0;                     // names a status call found in it, which shows it may be searched
    std::uint64_t size = 0;            // its size as its status gives it, once enough names were found in it
    bool unlisted = false;             // never to be listed: its status gives no size
    std::unique_ptr<Listing> listing;  // its entries, once reading them costs no more than its names have
  };
  Result<std::string, std::error_code> resolve(std::string_view path, bool folder);
  // The folder `parent`, held open; null when it says nothing (no descriptor left to open it).
  Folder* folder_of(std::string_view parent);
  // Lists `folder` when its names have cost enough status calls to pay for reading it; false
  // while it is not listed.
  bool list(Folder& folder);
  // The kind of the entry `name` in `folder` as its listing tells it; false where the listing
  // cannot vouch for it and a status call must tell.
  bool listed_kind(Folder& folder, const char* name, platform::FileKind& kind);

  std::vector<Folder> folders_;  // most recently used first
};

// The name under which the folder open as `folder_fd` (for reading) lists the entry whose identity
// is `entry`, found by `typed`: `typed` itself when it is one of the entry's names, else the
// entry's only name. Fails with ENOENT when no name lists it and EACCES when several do.
Result<std::string, std::error_code> stored_name_by_inode(int folder_fd, const platform::FileId& entry,
                                                          std::string_view typed);

// True when `folder`'s components are a prefix of `path`'s components (equality included).
// Repeated and trailing separators do not count; "/a/bc" is not inside "/a/b".
bool path_is_inside(std::string_view path, std::string_view folder);

// The last component when it is a normal name (not "/", ".", ".."); empty when there is none.
// Trailing separators and "." components count for nothing: "a/b/." names b.
std::string_view file_name(std::string_view path);

// The part of `path` before its last component, without trailing separators ("/" for "/x").
// Trailing separators and "." components count for nothing, as for file_name: "a/b/." gives "a".
std::string parent_path(std::string_view path);

// `folder` + "/" + `name`, without doubling a separator.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace verdanote
