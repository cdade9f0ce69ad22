// Stacking of `.ignore` files: the ancestors of the Project folder and the walked folders.
#include "mcp/files/ignore_stack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mcp/core/paths.h"

namespace verdanote {

void IgnoreStack::add_ancestors_of(std::string_view root) {
  // Each ancestor's rules see the walk's root by its path relative to that ancestor.
  for (std::size_t i = root.find('/'); i != std::string_view::npos; i = root.find('/', i + 1)) {
    const std::string_view below = root.substr(i + 1);
    if (below.empty()) break;
    const std::string file = join_path(i == 0 ? std::string_view("/") : root.substr(0, i), ".ignore");
    if (auto text = read_ignore_file(AT_FDCWD, file.c_str())) {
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
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        out = std::move(text);
        break;
      } else if (errno != EINTR) {
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

}  // namespace verdanote
