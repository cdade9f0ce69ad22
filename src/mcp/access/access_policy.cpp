// The Agent Access gate: one reading of session.json, its Project folders and access lists
// resolved afresh, turned into the policy of one tool call.
#include "mcp/access/access_policy.h"

#include <algorithm>

#include "mcp/access/settings.h"
#include "mcp/core/paths.h"
#include "mcp/core/text.h"

namespace verdanote {
namespace {

// The settings of this call: the file as it parses now, else the fallback settings.
SessionProjects current_settings(const ServerState& state) {
  if (auto text = read_settings_file(join_path(state.app_data, "session.json"))) {
    if (auto parsed = parse_session_projects(*text)) return std::move(*parsed);
  }
  return fallback_settings();
}

// The access-list entries that resolve, as text; the others are dropped.
std::vector<std::string> resolve_entries(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    if (auto path = canonical_setting_path(entry)) out.push_back(std::move(*path));
  }
  return out;
}

bool listed(const std::vector<std::string>& texts, const std::string& path) {
  return std::find(texts.begin(), texts.end(), path) != texts.end();
}

}  // namespace

std::optional<Project> project_from_vault(std::string_view entry) {
  auto canonical = canonicalize_folder(entry);
  if (!canonical) return std::nullopt;
  const std::string_view last = file_name(canonical.value());
  Project project;
  project.name = last.empty() ? std::string("Project") : lossy_utf8(last);
  project.path = lossy_utf8(canonical.value());
  return project;
}

std::optional<std::string> canonical_setting_path(std::string_view entry) {
  auto canonical = canonicalize(entry);
  if (!canonical) return std::nullopt;
  return lossy_utf8(canonical.value());
}

Result<AccessPolicy> load_access_policy(const ServerState& state) {
  SessionProjects settings = current_settings(state);
  // Nothing else of the settings matters once MCP access is off, and building the policy has no
  // effect that could be seen, so the refusal comes first.
  if (!settings.agentMcpEnabled) return make_error(codes::mcpAccessDisabled, messages::mcpAccessDisabled);

  const std::vector<std::string> allowed = resolve_entries(settings.agentAllowedProjects);
  const std::vector<std::string> writable = resolve_entries(settings.agentWritableProjects);

  // The configured Project folders: `vaults`, or `lastVault` alone when `vaults` is empty.
  std::vector<std::string>& configured = settings.vaults;
  if (configured.empty() && settings.lastVault) configured.push_back(std::move(*settings.lastVault));

  AccessPolicy policy;
  const bool full = settings.agentFullAccess;
  for (const std::string& folder : configured) {
    auto project = project_from_vault(folder);
    if (!project) continue;
    if (!full && !listed(allowed, project->path)) continue;
    if (full || listed(writable, project->path)) policy.writable_paths.push_back(project->path);
    policy.projects.push_back(std::move(*project));
  }
  policy.mcp_enabled = true;
  policy.scratchpad_read = full || settings.agentScratchpadAccess;
  policy.scratchpad_write = full || (settings.agentScratchpadAccess && settings.agentScratchpadWriteAccess);
  policy.sound_enabled = settings.scratchpadSoundEnabled;
  return policy;
}

}  // namespace verdanote
