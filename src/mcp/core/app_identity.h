// The desktop app's identity: its bundle identifier, which also names its data folder, and the
// URL through which it opens a Scratchpad in its compact review window.
#pragma once

#include <string_view>

namespace verdanote {

inline constexpr std::string_view kAppBundleId = "com.ambrelle.pinnock";
inline constexpr std::string_view kScratchpadOpenUrlPrefix = "verdanote://mcp-open?path=";
// The beginning of the one line written to standard error before the process ends with status 1.
inline constexpr std::string_view kFatalLinePrefix = "Verdanote MCP: ";

}  // namespace verdanote
