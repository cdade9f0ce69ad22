// The list_scratchpads handler: every Markdown file directly inside the Scratchpad folder,
// newest first.
#include <dirent.h>

#include <memory>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>

#include "mcp/access/path_scope.h"
#include "mcp/core/paths.h"
#include "mcp/scratchpads/scratchpad_entry.h"
#include "mcp/scratchpads/scratchpad_handlers.h"

namespace verdanote {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

ServiceError not_listed() { return ServiceError(ErrorKind::scratchpadsNotListed); }

}  // namespace

Result<boost::json::array> list_scratchpads(const ServerState& state, const AccessPolicy& policy) {
  if (!policy.scratchpad_read) {
    return ServiceError(ErrorKind::scratchpadAccessDenied);
  }
  auto folder = scratchpad_dir(state.app_data);
  if (!folder) return not_listed();

  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder->c_str()));
  if (!dir) return not_listed();

  // Trouble with one entry only drops that entry; a listing that breaks off keeps what it found.
  std::vector<ScratchpadEntry> entries;
  while (const struct dirent* d = ::readdir(dir.get())) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    if (auto entry = scratchpad_entry(join_path(*folder, name))) entries.push_back(std::move(*entry));
  }
  dir.reset();

  sort_scratchpads(entries);
  boost::json::array out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(scratchpad_entry_json(e));
  return out;
}

}  // namespace verdanote
