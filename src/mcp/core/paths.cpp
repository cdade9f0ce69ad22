// Path helpers.
#include "mcp/core/paths.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace verdanote {
namespace {

// Yields the next component of `p` starting at `i`, skipping separators; empty at the end.
std::string_view next_component(std::string_view p, std::size_t& i) {
  while (i < p.size() && p[i] == '/') ++i;
  const std::size_t start = i;
  while (i < p.size() && p[i] != '/') ++i;
  return p.substr(start, i - start);
}

}  // namespace

Result<std::string, std::error_code> canonicalize(std::string_view path) {
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (path.find('\0') != std::string_view::npos) return std::make_error_code(std::errc::invalid_argument);
  const std::string owned(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(owned.c_str(), nullptr), &std::free);
  if (!resolved) return std::error_code(errno, std::generic_category());
  return std::string(resolved.get());
}

bool path_is_inside(std::string_view path, std::string_view folder) {
  std::size_t pi = 0, fi = 0;
  for (;;) {
    const std::string_view fc = next_component(folder, fi);
    if (fc.empty()) return true;
    const std::string_view pc = next_component(path, pi);
    if (pc != fc) return false;
  }
}

std::string_view file_name(std::string_view path) {
  // Trailing separators and current-folder components are not components of their own, so
  // "a/b/" and "a/b/." both name b; the root and a path ending in ".." name nothing.
  std::size_t end = path.size();
  for (;;) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end >= 2 && path[end - 1] == '.' && path[end - 2] == '/') {
      --end;
      continue;
    }
    break;
  }
  std::size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  const std::string_view name = path.substr(start, end - start);
  if (name == "." || name == "..") return {};
  return name;
}

std::string parent_path(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() || path[0] != '/' ? std::string(".") : std::string("/");
  return std::string(path.substr(0, end));
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::uint64_t ms_since_epoch(const struct timespec& ts) {
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace verdanote
