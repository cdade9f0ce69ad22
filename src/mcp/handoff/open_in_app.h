// Hand-off to the desktop app: a file inside the Scratchpad folder goes to the compact review
// window through the app's URL, any other file to the main window by bundle identifier, both
// through the system `open` command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/core/result.h"

namespace verdanote {

struct OpenInAppOutput {
  std::string path;    // canonical path, lossy UTF-8
  std::string window;  // "compact" or "main"
  bool contentIncluded = false;
};

// Asks the desktop app to open the existing file `path`. Fails with invalidPath (not absolute,
// or not a regular file), pathNotFound (cannot be canonicalised) or openFailed (`open` could not
// be started or did not exit normally with status 0). Creates the Scratchpad folder when missing.
Result<OpenInAppOutput> open_in_app(const std::string& app_data, std::string_view path);

// The arguments of `open` for the canonical path of a regular file, and the window they reach.
// `scratchpad` is the canonical Scratchpad folder, or none when it is unavailable.
struct OpenCommand {
  std::vector<std::string> args;
  std::string_view window;
};
OpenCommand open_command_for(std::string_view canonical, const std::optional<std::string>& scratchpad);

// "verdanote://mcp-open?path=" and the path as lossy UTF-8 with every byte other than an ASCII
// letter or digit written as %XX (upper-case hex).
std::string scratchpad_open_url(std::string_view canonical);

// Runs `open` with `args`, found on the search path, without a shell, with standard input and
// output on the null device and standard error inherited, and waits for it. Succeeds only on a
// normal exit with status 0.
Status<> run_open_command(const std::vector<std::string>& args);

}  // namespace verdanote
