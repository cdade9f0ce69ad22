// Where the settings file stands, followed through its links as the settings reader follows them.
#include "mcp/documents/settings_file.h"

#include <limits.h>
#include <unistd.h>

#include "mcp/core/paths.h"
#include "platform/posix_files.h"

namespace verdanote {

namespace {

std::string settings_path(const std::string& app_data) { return join_path(app_data, "session.json"); }

}  // namespace

bool is_settings_location(const std::string& app_data, std::string_view canonical_path) {
  const std::string settings = settings_path(app_data);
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
  return false;
}

bool is_settings_file(const std::string& app_data, const struct stat& st) {
  struct stat settings {};
  return ::stat(settings_path(app_data).c_str(), &settings) == 0 && pinnock::posix::same_file(settings, st);
}

}  // namespace verdanote
