// Stacking of `.ignore` files: the ancestors of the Project folder and the walked folders.
#include "mcp/files/ignore_stack.h"

#include <algorithm>
#include <cstdint>

#include "platform/posix_files.h"

namespace verdanote {

using platform::FolderAccess;
using platform::open_folder_without_links;
using platform::UniqueFd;

void IgnoreStack::add_ancestors_of(std::string_view root) {
  // Each ancestor's rules see the walk's root by its path relative to that ancestor.
  for (std::size_t i = root.find('/'); i != std::string_view::npos; i = root.find('/', i + 1)) {
    const std::string_view below = root.substr(i + 1);
    if (below.empty()) break;
    UniqueFd folder;
    if (open_folder_without_links(platform::current_folder(),
                                  std::string(i == 0 ? std::string_view("/") : root.substr(0, i)),
                                  FolderAccess::kSearch, folder)) {
      continue;
    }
    if (auto text = read_ignore_file(folder.get(), ".ignore")) {
      IgnoreMatcher rules = IgnoreMatcher::parse(*text);
      if (!rules.empty()) layers_.push_back({std::move(rules), std::string(below) + "/", 0, true});
    }
  }
}

void IgnoreStack::push(IgnoreMatcher rules, std::string_view folder) {
  if (rules.empty()) return;
  layers_.push_back({std::move(rules), std::string(), folder.size(), false});
}

bool IgnoreStack::is_ignored(std::string_view path, bool is_dir) const {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    std::string_view relative;
    if (it->ancestor) {
      scratch_.assign(it->outside_prefix);
      scratch_.append(path);
      relative = scratch_;
    } else {
      relative = it->inside_len == 0 ? path : path.substr(it->inside_len + 1);
    }
    const IgnoreMatch m = it->rules.match(relative, is_dir);
    if (m != IgnoreMatch::kNone) return m == IgnoreMatch::kIgnore;
  }
  return false;
}

std::optional<std::string> read_ignore_file(int dir_fd, const char* name) {
  // The size said is only a hint (a /proc file says 0): the reading stops one byte past the cap.
  std::string text;
  if (platform::read_regular_file_at(dir_fd, name, kMaxIgnoreFileBytes, text)) return std::nullopt;
  return text;
}

}  // namespace verdanote
