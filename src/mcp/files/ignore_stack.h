// The `.ignore` files in force at one point of a Project walk: those of the Project folder's
// ancestors, then one per walked folder on the way down. A deeper file decides before a shallower.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/files/ignore_matcher.h"

namespace verdanote {

class IgnoreStack {
 public:
  // Adds the `.ignore` file of every ancestor of `root` (an absolute canonical folder), from the
  // file system root down to its parent, each read relative to its folder, which is opened
  // refusing symbolic links. Files that cannot be read add no rules.
  void add_ancestors_of(std::string_view root);

  // Adds the rules of a walked folder; `folder` is its path relative to the walk's root ("" for
  // the root itself). Empty rule sets are not kept.
  void push(IgnoreMatcher rules, std::string_view folder);

  // The number of rule sets held; truncate(depth()) after push() takes a folder's rules off again.
  std::size_t depth() const { return layers_.size(); }
  void truncate(std::size_t depth) { layers_.resize(depth); }

  // True when the entry at `path` (relative to the walk's root) is excluded: the deepest file
  // with a matching line decides, a "!" line re-includes.
  bool is_ignored(std::string_view path, bool is_dir) const;

 private:
  struct Layer {
    IgnoreMatcher rules;
    std::string outside_prefix;  // an ancestor's: the walk's root relative to it, with a "/"
    std::size_t inside_len = 0;  // a walked folder's: the length of its relative path
    bool ancestor = false;
  };
  std::vector<Layer> layers_;
  mutable std::string scratch_;
};

// The largest `.ignore` file read; a larger one adds no rules.
constexpr std::size_t kMaxIgnoreFileBytes = std::size_t(1) << 20;

// The whole content of the file `name` relative to the folder `dir_fd`, a symbolic link followed
// (users keep dotfiles as links). Nothing when it is missing, is no regular file once opened (a
// fifo or a device is never read or waited for), holds more than kMaxIgnoreFileBytes (also one
// that only reads as endless, as some /proc files do) or cannot be read.
std::optional<std::string> read_ignore_file(int dir_fd, const char* name);

}  // namespace verdanote
