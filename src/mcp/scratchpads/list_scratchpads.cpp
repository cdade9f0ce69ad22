// The list_scratchpads handler: every Markdown file directly inside the Scratchpad folder,
// newest first.
#include <memory>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>

#include "mcp/access/access_policy.h"
#include "mcp/access/path_scope.h"
#include "mcp/core/paths.h"
#include "mcp/scratchpads/scratchpad_entry.h"
#include "mcp/tools/handlers.h"
#include "platform/directory.h"
#include "platform/folder_handle.h"

namespace verdanote {
namespace {

ServiceError not_listed() { return make_error(codes::scratchpadReadFailed, messages::scratchpadsNotListed); }

}  // namespace

ToolResult list_scratchpads(const ServerState& state) {
  auto policy = load_access_policy(state);
  if (!policy) return tool_error_result(policy.error());
  if (!policy->scratchpad_read) {
    return tool_error_result(make_error(codes::scratchpadAccessDenied, messages::scratchpadAccessDenied));
  }
  auto folder = scratchpad_dir(state.app_data);
  if (!folder) return tool_error_result(not_listed());

  const pinnock::posix::FolderHandle dir(pinnock::posix::open_folder_for_listing(*folder));
  if (!dir.valid()) return tool_error_result(not_listed());

  // Trouble with one entry only drops that entry; a listing that breaks off keeps what it found.
  std::vector<ScratchpadEntry> entries;
  const auto reader = std::make_unique<pinnock::posix::DirectoryReader>();
  reader->for_each_entry(dir.get(), [&](const char* n, pinnock::posix::FileKind) {
    const std::string_view name = n;
    if (name == "." || name == "..") return;
    if (auto entry = scratchpad_entry(join_path(*folder, name))) entries.push_back(std::move(*entry));
  });

  sort_scratchpads(entries);
  boost::json::array out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(scratchpad_entry_json(e));
  return tool_success_result(out);
}

}  // namespace verdanote
