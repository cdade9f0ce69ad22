// The listed files of one Project walk: compact storage, byte-order sort, paging, result entries.
#include "mcp/files/project_files.h"

#include <algorithm>

#include "mcp/access/path_scope.h"
#include "mcp/core/paths.h"
#include "mcp/core/text.h"
#include "platform/opening.h"

namespace verdanote {

using platform::FolderAccess;
using platform::open_folder_without_links;
using platform::UniqueFd;

bool WalkedFileList::walked_file(const WalkEntry& entry) {
  if (entry.type != platform::FileKind::kRegular && entry.type != platform::FileKind::kSymlink) return false;
  if (entry.relative_path.empty()) return false;  // the root itself is never listed
  Entry e;
  e.raw = arena_.size();
  e.raw_len = static_cast<std::uint32_t>(entry.relative_path.size());
  arena_.append(entry.relative_path.data(), entry.relative_path.size());
  if (is_valid_utf8(entry.relative_path)) {
    e.key = e.raw;
    e.key_len = e.raw_len;
  } else {
    const std::string text = lossy_utf8(entry.relative_path);
    e.key = arena_.size();
    e.key_len = static_cast<std::uint32_t>(text.size());
    arena_.append(text.data(), text.size());
  }
  entries_.push_back(e);
  return true;
}

void WalkedFileList::sort() {
  // std::string_view compares as unsigned bytes, the shorter of two prefixes first. Offsets in
  // the arena grow in walk order, so they break ties exactly as a stable sort would, without its
  // buffer.
  std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
    const int c = key(a).compare(key(b));
    return c < 0 || (c == 0 && a.raw < b.raw);
  });
}

std::vector<WalkedFile> page_after_cursor(WalkedFileList&& list, const std::optional<std::string>& cursor,
                                          std::size_t count) {
  std::vector<WalkedFile> page;
  auto it = list.entries_.begin();
  if (cursor) {
    it = std::upper_bound(list.entries_.begin(), list.entries_.end(), std::string_view(*cursor),
                          [&](std::string_view c, const WalkedFileList::Entry& e) { return c < list.key(e); });
  }
  page.reserve(std::min(count, static_cast<std::size_t>(list.entries_.end() - it)));
  // Entries in sorted order share their folders in runs: the last one stays open (or stays
  // known as one that cannot be opened).
  UniqueFd folder;
  std::string folder_path;
  std::string name;
  for (; it != list.entries_.end() && page.size() < count; ++it) {
    const std::string_view raw = list.raw(*it);
    const std::size_t slash = raw.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : raw.substr(0, slash);
    if (!parent.empty() && parent != folder_path) {
      folder_path.assign(parent);
      (void)open_folder_without_links(list.root_fd_, folder_path, FolderAccess::kSearch, folder);
    }
    const int parent_fd = parent.empty() ? list.root_fd_ : folder.get();
    if (parent_fd < 0) continue;
    name.assign(raw.substr(slash + 1));
    WalkedFile file;
    if (platform::status_at(parent_fd, name.c_str(), file.link_metadata)) continue;  // gone since the walk
    const platform::FileKind kind = file.link_metadata.kind;
    if (kind != platform::FileKind::kRegular && kind != platform::FileKind::kSymlink) continue;
    file.path = join_path(list.root_, raw);
    file.relative_path.assign(list.key(*it));
    page.push_back(std::move(file));
  }
  list.entries_.release();
  list.arena_.release();
  return page;
}

ProjectFile project_file(WalkedFile file) {
  ProjectFile out;
  bool secret = is_secret_path(file.path);
  // The entry's own status was taken in its folder, reached from the canonical Project folder
  // without a link, and names are spelled as the folders list them: an entry that is not a link
  // is its own canonical target, and only a link leads anywhere else.
  if (!secret && file.link_metadata.kind == platform::FileKind::kSymlink) {
    if (auto target = canonicalize(file.path)) secret = is_secret_path(*target);
  }
  out.secret = secret;
  const std::string_view name = file_name(file.path);
  out.name = name.empty() ? std::string("File") : lossy_utf8(name);
  out.path = lossy_utf8(file.path);
  out.relative_path = std::move(file.relative_path);
  out.size_bytes = file.link_metadata.size;
  out.modified_at_ms = file.link_metadata.modified.milliseconds_since_epoch();
  return out;
}

RecordText project_files_record(std::string_view project_path, std::span<const ProjectFile> files,
                                const std::optional<std::string>& next_cursor) {
  // Each file's layout, keys and numbers, escaped: ",\n    {\n      \"path\": \"", and so on.
  constexpr std::size_t kFileLayout = 224;
  std::size_t expected = 128 + project_path.size() + (next_cursor ? next_cursor->size() : 0);
  for (const ProjectFile& file : files) {
    expected += kFileLayout + file.path.size() + file.relative_path.size() + file.name.size();
  }
  RecordWriter text(expected);
  text.begin_object().key("projectPath").string(project_path).key("files").begin_array();
  for (const ProjectFile& file : files) {
    text.begin_object().key("path").string(file.path).key("relativePath").string(file.relative_path);
    text.key("name").string(file.name).key("sizeBytes").number(file.size_bytes);
    text.key("modifiedAtMs").number(file.modified_at_ms);
    text.key("classification").string(file.secret ? "secret" : "ordinary").end();
  }
  text.end().key("nextCursor");
  if (next_cursor) {
    text.string(*next_cursor);
  } else {
    text.null();
  }
  return text.end().finish();
}

}  // namespace verdanote
