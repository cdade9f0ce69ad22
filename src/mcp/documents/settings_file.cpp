// Where the settings file stands, followed through its links as the settings reader follows them.
#include "mcp/documents/settings_file.h"

#include <limits.h>
#include <unistd.h>

#include "mcp/core/paths.h"
#include "posix_files.h"

namespace verdanote {

bool is_settings_file(const std::string& app_data, std::string_view canonical_path, const struct stat* opened) {
  const std::string settings = join_path(app_data, "session.json");
  // Each place on the way of its links, in canonical form, up to the kernel's own limit of links.
  std::string location = settings;
  for (int hop = 0; hop <= 40; ++hop) {
    const std::string_view name = file_name(location);
    if (name.empty()) break;
    auto folder = canonicalize_folder(parent_path(location));
    if (!folder) break;
    const std::string here = join_path(*folder, name);
    if (here == canonical_path) return true;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(here.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) break;
    const std::string_view to(target, static_cast<std::size_t>(n));
    location = to.front() == '/' ? std::string(to) : join_path(*folder, to);
  }
  if (opened == nullptr) return false;
  struct stat st {};
  return ::stat(settings.c_str(), &st) == 0 && pinnock::posix::same_file(st, *opened);
}

}  // namespace verdanote
