// The Agent Access gate: one reading of session.json, its Project folders and access lists
// resolved afresh, turned into the policy of one tool call.
#include "mcp/access/access_policy.h"

#include <algorithm>
#include <unordered_map>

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

bool listed(const std::vector<std::string>& texts, const std::string& path) {
  return std::find(texts.begin(), texts.end(), path) != texts.end();
}

// A canonical path as text, without a copy when it is valid UTF-8 already (the usual case).
std::string to_text(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  return lossy_utf8(bytes);
}

// One canonical folder as a Project.
Project project_at(std::string canonical) {
  const std::string_view last = file_name(canonical);
  Project project;
  project.name = last.empty() ? std::string("Project") : lossy_utf8(last);
  project.path = to_text(std::move(canonical));
  return project;
}

// One configured folder as a Project, or the error that canonicalising it as a folder met.
Result<Project, std::error_code> vault_project(BatchCanonicalizer& batch, std::string_view entry) {
  auto canonical = batch.canonicalize_folder(entry);
  if (!canonical) return canonical.error();
  return project_at(std::move(canonical).value());
}

// Resolves the entries of one call. The access lists usually repeat the configured folders
// string for string, so an entry already canonicalised in this call is not resolved again, and
// entries in one folder share its walk; nothing outlives the call.
class EntryResolver {
 public:
  explicit EntryResolver(const std::vector<std::string>& configured) {
    outcomes_.reserve(configured.size());
    for (const std::string& entry : configured) {
      const auto [it, first] = first_of_.try_emplace(entry, outcomes_.size());
      if (first) {
        outcomes_.push_back(vault_project(batch_, entry));
      } else {
        outcomes_.push_back(outcomes_[it->second]);
      }
    }
  }

  // The outcome of each configured folder, in order.
  std::vector<Result<Project, std::error_code>>& outcomes() { return outcomes_; }

  // The access-list entries that resolve, as text; the others are dropped.
  std::vector<std::string> resolve_list(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const std::string& entry : entries) {
      if (auto path = resolve(entry)) out.push_back(std::move(*path));
    }
    return out;
  }

 private:
  std::optional<std::string> resolve(const std::string& entry) {
    if (const auto it = first_of_.find(entry); it != first_of_.end()) {
      const auto& outcome = outcomes_[it->second];
      if (outcome.ok()) return outcome.value().path;
      // Only "not a folder" can change for an entry that need not be a folder.
      if (outcome.error() != std::errc::not_a_directory) return std::nullopt;
    }
    auto canonical = batch_.canonicalize(entry);
    if (!canonical) return std::nullopt;
    return to_text(std::move(canonical).value());
  }

  BatchCanonicalizer batch_;
  std::vector<Result<Project, std::error_code>> outcomes_;
  std::unordered_map<std::string_view, std::size_t> first_of_;
};

}  // namespace

std::optional<Project> project_from_vault(std::string_view entry) {
  auto canonical = canonicalize_folder(entry);
  if (!canonical) return std::nullopt;
  return project_at(std::move(canonical).value());
}

std::optional<std::string> canonical_setting_path(std::string_view entry) {
  auto canonical = canonicalize(entry);
  if (!canonical) return std::nullopt;
  return to_text(std::move(canonical).value());
}

Result<AccessPolicy> load_access_policy(const ServerState& state) {
  SessionProjects settings = current_settings(state);
  // Nothing else of the settings matters once MCP access is off, and building the policy has no
  // effect that could be seen, so the refusal comes first.
  if (!settings.agentMcpEnabled) return make_error(codes::mcpAccessDisabled, messages::mcpAccessDisabled);

  // The configured Project folders: `vaults`, or `lastVault` alone when `vaults` is empty.
  std::vector<std::string>& configured = settings.vaults;
  if (configured.empty() && settings.lastVault) configured.push_back(std::move(*settings.lastVault));

  EntryResolver resolver(configured);
  const std::vector<std::string> allowed = resolver.resolve_list(settings.agentAllowedProjects);
  const std::vector<std::string> writable = resolver.resolve_list(settings.agentWritableProjects);

  AccessPolicy policy;
  const bool full = settings.agentFullAccess;
  policy.projects.reserve(configured.size());
  for (auto& outcome : resolver.outcomes()) {
    if (!outcome.ok()) continue;
    Project& project = outcome.value();
    if (!full && !listed(allowed, project.path)) continue;
    if (full || listed(writable, project.path)) policy.writable_paths.push_back(project.path);
    policy.projects.push_back(std::move(project));
  }
  policy.mcp_enabled = true;
  policy.scratchpad_read = full || settings.agentScratchpadAccess;
  policy.scratchpad_write = full || (settings.agentScratchpadAccess && settings.agentScratchpadWriteAccess);
  policy.sound_enabled = settings.scratchpadSoundEnabled;
  return policy;
}

}  // namespace verdanote
