// The files of one Project walk: the listed entries held compactly, their byte-order sort, the
// page after a cursor with the status of each entry, and the entries as the agent sees them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/core/record_text.h"
#include "mcp/files/directory_walker.h"
#include "platform/directory.h"
#include "platform/mapped_array.h"

namespace verdanote {

using platform::MappedArray;

// One listed file of the returned page.
struct WalkedFile {
  std::string relative_path;           // lossy UTF-8 text: the sort key and the cursor value
  std::string path;                    // raw bytes: the Project folder and the components below it
  platform::FileStatus link_metadata;  // of the entry itself, a final symbolic link not followed
};

// Every listed hit of one walk: the relative paths in one arena with offsets, so that a Project of
// hundreds of thousands of files costs a few bytes per file beyond its names.
class WalkedFileList {
 public:
  // `root` is the Project folder's path, `root_fd` a descriptor of it (kept by the caller) from
  // which the page's entries are given their status.
  WalkedFileList(std::string root, int root_fd) : root_(std::move(root)), root_fd_(root_fd) {}

  // walked_file: keeps the entry when it is listed (a regular file or a symbolic link below the
  // root) and says whether it did. Its status is read later, for the page only.
  bool walked_file(const WalkEntry& entry);

  // Sorts by relative path in byte order of the UTF-8 text; equal texts keep walk order.
  void sort();

  std::size_t size() const { return entries_.size(); }
  const std::string& root() const { return root_; }

 private:
  friend std::vector<WalkedFile> page_after_cursor(WalkedFileList&& list, const std::optional<std::string>& cursor,
                                                   std::size_t count);
  struct Entry {
    std::size_t raw = 0;  // offset in arena_ of the relative path's bytes
    std::size_t key = 0;  // offset of its lossy UTF-8 text (the same bytes when valid)
    std::uint32_t raw_len = 0;
    std::uint32_t key_len = 0;
  };
  std::string_view key(const Entry& e) const { return std::string_view(arena_.data() + e.key, e.key_len); }
  std::string_view raw(const Entry& e) const { return std::string_view(arena_.data() + e.raw, e.raw_len); }

  std::string root_;
  int root_fd_;
  MappedArray<char> arena_;
  MappedArray<Entry> entries_;
};

// The entries of the sorted `list` whose relative path is strictly greater than `cursor` (every
// entry without one), in list order, at most `count` of them, each with its link-level status,
// read relative to the root's descriptor with no symbolic link followed on the way. An entry
// whose status can no longer be read that way (a folder on the way is gone or is now a link),
// or that is no longer a file or a link, is passed over as if the walk had not listed it.
// Consumes the list.
std::vector<WalkedFile> page_after_cursor(WalkedFileList&& list, const std::optional<std::string>& cursor,
                                          std::size_t count);

// One entry of the result as the agent sees it.
struct ProjectFile {
  std::string path;  // lossy UTF-8
  std::string relative_path;
  std::string name;  // the last component, lossy UTF-8; "File" when there is none
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_at_ms = 0;
  bool secret = false;
};

// Builds the result entry: "secret" when the path names secret material, or else when its
// canonical target (every link followed) does; a path without one is judged by itself. `file` is
// as page_after_cursor gives it: an entry whose status is not that of a link is taken to be at its
// canonical path already, so only a link is canonicalised.
ProjectFile project_file(WalkedFile file);

// The record of one page: {projectPath, files, nextCursor}, each file as {path, relativePath, name,
// sizeBytes, modifiedAtMs, classification}, keys in those orders; nextCursor is null when no page
// follows.
RecordText project_files_record(std::string_view project_path, std::span<const ProjectFile> files,
                                const std::optional<std::string>& next_cursor);

}  // namespace verdanote
