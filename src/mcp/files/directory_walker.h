// The Project walk: every entry below a folder, hidden ones included, `.ignore` rules applied,
// symbolic links never followed, other file systems crossed, errors dropped entry by entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mcp/files/ignore_stack.h"
#include "platform/directory.h"

namespace verdanote {

struct WalkEntry {
  std::string_view relative_path;  // from the walk's root, "/" between components; raw bytes
  platform::FileKind type;         // of the entry itself, a final symbolic link not followed; never kUnknown
};

struct WalkOptions {
  // Folder descriptors held open at once; deeper folders reopen the shallower ones on demand, so
  // depth is unlimited whatever the process's descriptor limit.
  std::size_t max_open_folders = 64;
};

// Walks the folder open as `root_fd` (for reading; the caller keeps and closes it) depth-first on
// the calling thread, with an explicit stack, and calls `visit` for every entry below it that no
// `.ignore` rule excludes, in no particular order; the root itself is not visited. `ignores`
// holds the rules from outside the walk (the root's ancestors); each walked folder's `.ignore`
// is added for the entries below it and taken off again. An excluded folder is not entered.
// Every folder is opened relative to its parent's descriptor and never through a symbolic link,
// so the walk stays below the root whatever is renamed meanwhile; a folder given up to spare
// descriptors is reopened the same way from an open ancestor, and only if it is still the same
// folder. Types come from the directory entries, with a status call only where the file system
// does not give one. Nothing fails the walk: a folder that cannot be opened or read contributes
// what could be read, an entry whose type cannot be had is dropped.
void walk_tree(int root_fd, IgnoreStack& ignores, const std::function<void(const WalkEntry&)>& visit,
               const WalkOptions& options = {});

// walk_tree of the Project folder open as `root_fd` whose canonical path is `root`, under the
// `.ignore` files of that folder's ancestors (read as IgnoreStack::add_ancestors_of reads them).
void walk_project(int root_fd, std::string_view root, const std::function<void(const WalkEntry&)>& visit,
                  const WalkOptions& options = {});

}  // namespace verdanote
