// The MCP protocol versions the framework speaks, its default, and the threshold of the newer
// protocol. Versions compare as plain byte strings.
#pragma once

#include <array>
#include <string_view>

namespace mcp {

inline constexpr std::array<std::string_view, 5> kKnownVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                   "2025-11-25", "2026-07-28"};
// Answered to an initialize that asks for a version the framework does not know.
inline constexpr std::string_view kDefaultVersion = "2025-11-25";
// From this version on, requests carry their own metadata and results carry "resultType".
inline constexpr std::string_view kNewerProtocolVersion = "2026-07-28";

// True when `version` is one of the known versions.
inline bool is_known_version(std::string_view version) {
  for (auto known : kKnownVersions) {
    if (known == version) return true;
  }
  return false;
}

// True when `version` compares greater than or equal to the newer protocol's version.
inline bool is_newer_version(std::string_view version) { return version >= kNewerProtocolVersion; }

}  // namespace mcp
