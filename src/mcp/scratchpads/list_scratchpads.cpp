// The list_scratchpads handler: every Markdown file directly inside the Scratchpad folder,
// newest first.
#include <memory>
#include <string_view>
#include <vector>

#include "mcp/access/path_scope.h"
#include "mcp/core/paths.h"
#include "mcp/scratchpads/scratchpad_entry.h"
#include "mcp/scratchpads/scratchpad_handlers.h"
#include "platform/descriptor.h"
#include "platform/directory.h"

namespace verdanote {
namespace {

ServiceError not_listed() { return ServiceError(ErrorKind::scratchpadsNotListed); }

}  // namespace

Result<RecordText> list_scratchpads(const ServerState& state, const AccessPolicy& policy) {
  if (!policy.scratchpad_read) {
    return ServiceError(ErrorKind::scratchpadAccessDenied);
  }
  auto folder = scratchpad_dir(state.app_data);
  if (!folder) return not_listed();

  platform::UniqueFd dir;
  if (platform::open_folder_for_listing(*folder, dir)) return not_listed();

  // Trouble with one entry only drops that entry; a listing that breaks off keeps what it found.
  std::vector<ScratchpadEntry> entries;
  const auto reader = std::make_unique<platform::DirectoryReader>();
  reader->for_each_entry(dir.get(), [&](const char* n, platform::FileKind) {
    const std::string_view name = n;
    if (name == "." || name == "..") return;
    if (auto entry = scratchpad_entry(join_path(*folder, name))) entries.push_back(std::move(*entry));
  });

  sort_scratchpads(entries);
  return scratchpads_record(entries);
}

}  // namespace verdanote
