// open_in_app: the checks on the path, the choice of window, and the hand-off itself.
#include "mcp/handoff/open_in_app.h"

#include "mcp/access/path_scope.h"
#include "mcp/core/paths.h"
#include "mcp/core/text.h"
#include "platform/directory.h"

namespace verdanote {

Result<OpenInAppOutput> open_in_app(const std::string& app_data, std::string_view path) {
  if (path.empty() || path.front() != '/') return ServiceError(ErrorKind::absolutePathRequired);
  auto canonical = canonicalize(path);
  if (!canonical) return ServiceError(ErrorKind::pathNotFound);
  if (!platform::is_regular_file(*canonical)) {
    return ServiceError(ErrorKind::onlyFilesCanBeOpened);
  }
  // An unavailable Scratchpad folder only means that the file goes to the main window.
  std::optional<std::string> scratchpad;
  if (auto dir = scratchpad_dir(app_data)) scratchpad = std::move(dir).value();

  const OpenCommand command = open_command_for(*canonical, scratchpad);
  if (auto ran = run_open_command(command.args); !ran) return std::move(ran).error();
  return OpenInAppOutput{lossy_utf8(*canonical), std::string(command.window), false};
}

}  // namespace verdanote
