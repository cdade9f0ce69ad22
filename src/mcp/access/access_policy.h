// The Agent Access policy: what one reading of the desktop app's session.json allows. Rebuilt on
// every tool call; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/core/result.h"
#include "mcp/core/server_state.h"

namespace verdanote {

// A Project folder the app knows: its display name and its canonical path as text (what agents
// see), and the canonical path itself (what every comparison uses: two folders whose paths are
// not UTF-8 may share one text).
struct Project {
  std::string name;
  std::string path;
  std::string canonical_path;
  bool operator==(const Project&) const = default;
};

struct AccessPolicy {
  std::vector<Project> projects;            // allowed Projects, in settings order
  std::vector<std::string> writable_paths;  // `canonical_path` of each allowed Project with Read & write
  bool mcp_enabled = true;
  bool scratchpad_read = true;
  bool scratchpad_write = true;
  bool sound_enabled = true;
};

// Re-reads session.json under the app-data folder and builds the policy of one call. Fails with
// mcpAccessDisabled, or with internalError when the process itself cannot read the file now (no
// descriptor or memory left); every problem of the file's own gives the fallback settings.
Result<AccessPolicy> load_access_policy(const ServerState& state);

// One `vaults` (or `lastVault`) entry as a Project, or none when it is not an existing folder.
std::optional<Project> project_from_vault(std::string_view entry);

// One entry of the per-Project access lists, canonicalised and converted to text; none when
// canonicalising fails.
std::optional<std::string> canonical_setting_path(std::string_view entry);

}  // namespace verdanote
