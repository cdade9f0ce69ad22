// The list_project_files handler: one page of an allowed Project's files in byte order of their
// relative paths, hidden files included and files excluded by `.ignore` files left out.
#include <algorithm>

#include "mcp/access/access_policy.h"
#include "mcp/core/paths.h"
#include "mcp/files/directory_walker.h"
#include "mcp/files/files_handlers.h"
#include "mcp/files/project_files.h"
#include "platform/opening.h"

namespace verdanote {

using platform::FolderAccess;
using platform::open_folder_without_links;
using platform::UniqueFd;

namespace {

constexpr std::uint64_t DEFAULT_FILE_LIMIT = 500;
constexpr std::uint64_t MAX_FILE_LIMIT = 1000;

bool same_path(std::string_view a, std::string_view b) { return path_is_inside(a, b) && path_is_inside(b, a); }

}  // namespace

Result<RecordText> list_project_files(const ServerState&, const AccessPolicy& policy, ListProjectFilesParams params) {
  if (params.projectPath.empty() || params.projectPath[0] != '/') {
    return ServiceError(ErrorKind::projectPathNotAbsolute);
  }
  auto root = canonicalize(params.projectPath);
  if (!root) return ServiceError(ErrorKind::projectNotFound);
  const auto project = std::find_if(policy.projects.begin(), policy.projects.end(),
                                    [&](const Project& p) { return same_path(*root, p.canonical_path); });
  if (project == policy.projects.end()) {
    return ServiceError(ErrorKind::projectAccessDenied);
  }
  const std::size_t page_size = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min(params.limit.value_or(DEFAULT_FILE_LIMIT), MAX_FILE_LIMIT)));

  // From here on the Project is its descriptor. The canonical path holds no link, so a link met
  // on the way, or a folder gone, means the path no longer names the Project that was checked.
  UniqueFd folder;
  const std::error_code opened =
      open_folder_without_links(platform::current_folder(), *root, FolderAccess::kRead, folder);
  if (opened == std::errc::too_many_symbolic_link_levels || opened == std::errc::no_such_file_or_directory ||
      opened == std::errc::not_a_directory) {
    return ServiceError(ErrorKind::projectNotFound);
  }
  WalkedFileList listed(*root, folder.get());
  if (folder.valid()) {  // a folder that cannot be read lists nothing
    walk_project(folder.get(), *root, [&](const WalkEntry& entry) { listed.walked_file(entry); });
    listed.sort();
  }

  // One entry more than the page tells whether another page follows.
  std::vector<WalkedFile> page = page_after_cursor(std::move(listed), params.cursor, page_size + 1);
  std::optional<std::string> next_cursor;
  if (page.size() > page_size) {
    page.pop_back();
    next_cursor = page.back().relative_path;
  }
  std::vector<ProjectFile> files;
  files.reserve(page.size());
  for (WalkedFile& file : page) files.push_back(project_file(std::move(file)));
  return project_files_record(project->path, files, next_cursor);
}

}  // namespace verdanote
