// Where the settings file stands, followed through its links as the settings reader follows them.
#include "mcp/documents/settings_file.h"

#include "mcp/core/app_files.h"
#include "mcp/core/paths.h"
#include "platform/posix_files.h"

namespace verdanote {

bool is_settings_location(const std::string& app_data, std::string_view canonical_path) {
  const std::string settings = settings_file_path(app_data);
  // Each place on the way of its links, in canonical form, up to the kernel's own limit of links.
  std::string location = settings;
  for (int hop = 0; hop <= 40; ++hop) {
    const std::string_view name = file_name(location);
    if (name.empty()) break;
    auto folder = canonicalize_folder(parent_path(location));
    if (!folder) break;
    const std::string here = join_path(*folder, name);
    if (here == canonical_path) return true;
    std::string to;
    if (platform::read_link(here, to)) break;
    location = to.front() == '/' ? to : join_path(*folder, to);
  }
  return false;
}

bool is_settings_file(const std::string& app_data, const platform::FileStatus& st) {
  platform::FileStatus settings;
  return !platform::status_following_links(settings_file_path(app_data), settings) && platform::same_file(settings, st);
}

}  // namespace verdanote
