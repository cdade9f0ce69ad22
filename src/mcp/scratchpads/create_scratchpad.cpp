// The create_scratchpad handler: a new Markdown file in the Scratchpad folder, named after its
// title and never overwriting anything, shown in the app's compact review window.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/access/access_policy.h"
#include "mcp/access/path_scope.h"
#include "mcp/core/paths.h"
#include "mcp/core/text.h"
#include "mcp/handoff/open_in_app.h"
#include "mcp/scratchpads/sanitize_scratchpad_title.h"
#include "mcp/scratchpads/scratchpad_entry.h"
#include "mcp/scratchpads/scratchpad_handlers.h"
#include "pinnock_bridge.h"
#include "platform/posix_files.h"

namespace verdanote {
namespace {

constexpr std::string_view kUntitled = "Untitled";

ServiceError create_failed() { return ServiceError(ErrorKind::scratchpadCreateFailed); }

// The new file, open for writing, under the first free number.
struct NewFile {
  platform::UniqueFd fd;
  std::string path;
  std::int32_t number = 1;
};

// Tries "stem.md", "stem 2.md", "stem 3.md", … with exclusive creation in the Scratchpad folder
// held by `at` (opened once, refusing links, from `folder_path`); whatever exists at a name (file,
// folder, link even when broken) moves on to the next number, so concurrent calls and other
// programs never share a name. Nothing remembers numbers, so the first gap wins.
Result<NewFile> create_first_free(platform::FileInFolder& at, const std::string& folder_path, std::string_view stem) {
  for (std::int32_t n = 1;; ++n) {
    at.name.assign(stem);
    if (n >= 2) at.name.append(" ").append(std::to_string(n));
    at.name.append(".md");
    NewFile file;
    const auto ec = platform::create_new_in(at, file.fd, 0666);
    if (!ec) {
      file.path = join_path(folder_path, at.name);
      file.number = n;
      return file;
    }
    // Numbers stop at the largest 32-bit value rather than wrapping back onto taken names.
    if (ec != std::errc::file_exists || n == std::numeric_limits<std::int32_t>::max()) return create_failed();
  }
}

// Writes the body, flushes it to storage and builds the entry from the open file; the file is
// closed before the app is asked to open it. Whatever was written stays when a step fails.
Result<ScratchpadEntry> fill(NewFile& file, std::string_view body) {
  const bool written =
      !platform::write_all(file.fd.get(), reinterpret_cast<const std::uint8_t*>(body.data()), body.size()) &&
      !platform::sync_file(file.fd.get());
  std::optional<ScratchpadEntry> entry;
  if (written) entry = scratchpad_entry_of_open_file(file.fd.get(), file.path);
  file.fd = platform::UniqueFd();
  if (!entry) return create_failed();
  return std::move(*entry);
}

}  // namespace

Result<RecordText> create_scratchpad(const ServerState& state, const AccessPolicy& policy,
                                     CreateScratchpadParams params) {
  if (!policy.scratchpad_write) {
    return ServiceError(ErrorKind::scratchpadCreateDenied);
  }
  auto folder = scratchpad_dir(state.app_data);
  if (!folder) return create_failed();

  const std::string_view trimmed_title = params.title ? trim_white_space(*params.title) : std::string_view();
  const bool untitled = trimmed_title.empty();
  const std::string title(untitled ? kUntitled : trimmed_title);
  std::string stem = untitled ? std::string(kUntitled) : sanitize_scratchpad_title(trimmed_title);
  if (stem.empty()) stem = kUntitled;

  const std::string_view content = params.content ? trim_white_space(*params.content) : std::string_view();

  // The folder is opened once, refusing links; every name is tried relative to it.
  platform::FileInFolder at;
  if (platform::open_folder(*folder, at.folder)) return create_failed();
  auto created = create_first_free(at, *folder, stem);
  if (!created) return std::move(created).error();

  // An untitled Scratchpad's heading carries its file's number; a titled one keeps its title.
  std::string heading = title;
  if (untitled && created->number >= 2) heading.append(" ").append(std::to_string(created->number));
  std::string body = "# " + heading + "\n";
  if (!content.empty()) body.append("\n").append(content).append("\n");

  auto entry = fill(*created, body);
  if (!entry) return std::move(entry).error();

  const auto opened = open_in_app(state.app_data, created->path);
  if (opened && policy.sound_enabled) pinnock_play_scratchpad_created_sound();

  std::optional<std::string_view> open_warning;
  if (!opened) open_warning = opened.error().message();
  return created_scratchpad_record(*entry, open_warning);
}

}  // namespace verdanote
