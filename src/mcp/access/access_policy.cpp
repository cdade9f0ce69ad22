// The Agent Access gate: one reading of session.json, its Project folders and access lists
// resolved afresh, turned into the policy of one tool call.
#include "mcp/access/access_policy.h"

#include <deque>
#include <functional>
#include <unordered_map>

#include "mcp/access/settings.h"
#include "mcp/core/app_files.h"
#include "mcp/core/paths.h"
#include "mcp/core/text.h"

namespace verdanote {
namespace {

// The settings of one call: the file as it parses now, else the fallback settings. Its strings
// refer to the file's text, held here, so that no entry is copied before it is resolved.
class CurrentSettings {
 public:
  explicit CurrentSettings(const ServerState& state) {
    auto read = read_settings_file(settings_file_path(state.app_data));
    if (!read) {
      unreadable_now = true;
      return;
    }
    if (read->has_value()) {
      text_ = std::move(read->value());
      if (auto parsed = parse_session_projects_view(text_, decoded_)) record = std::move(*parsed);
    }
  }
  CurrentSettings(const CurrentSettings&) = delete;
  CurrentSettings& operator=(const CurrentSettings&) = delete;

  SessionProjectsView record = fallback_settings<std::string_view>();
  // The process could not read the file (no descriptor or memory left): the fallback settings,
  // which allow more than most files do, must not stand in for it.
  bool unreadable_now = false;

 private:
  std::string text_;
  std::deque<std::string> decoded_;
};

// The canonical paths of one access list, each found by value, byte for byte, at a cost that does
// not grow with the list: the lists usually name most Projects. Paths in one list mostly share long
// prefixes and differ at their ends, so only their last bytes and their length are hashed.
class PathSet {
 public:
  explicit PathSet(const std::vector<std::string_view>& paths) {
    std::size_t size = 8;
    while (size < 2 * paths.size()) size *= 2;
    slots_.assign(size, {});
    for (std::string_view p : paths) {
      std::size_t i = slot_of(p);
      while (!slots_[i].empty() && slots_[i] != p) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = p;
    }
  }

  bool contains(std::string_view path) const {
    for (std::size_t i = slot_of(path); !slots_[i].empty(); i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == path) return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kHashedBytes = 16;
  std::size_t slot_of(std::string_view p) const {
    const std::string_view end = p.substr(p.size() > kHashedBytes ? p.size() - kHashedBytes : 0);
    return (std::hash<std::string_view>{}(end) ^ p.size()) & (slots_.size() - 1);
  }
  std::vector<std::string_view> slots_;  // open addressing; an empty view is free (no canonical path is empty)
};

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
  project.path = to_text(canonical);
  project.canonical_path = std::move(canonical);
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
  explicit EntryResolver(const std::vector<std::string_view>& configured) {
    outcomes_.reserve(configured.size());
    first_of_.reserve(configured.size());
    for (std::string_view entry : configured) {
      if (const auto earlier = find(entry)) {
        outcomes_.push_back(outcomes_[*earlier]);
        continue;
      }
      first_of_.emplace(entry, outcomes_.size());
      outcomes_.push_back(vault_project(batch_, entry));
    }
  }

  // The outcome of each configured folder, in order.
  std::vector<Result<Project, std::error_code>>& outcomes() { return outcomes_; }

  // The canonical paths of the access-list entries that resolve; the others are dropped. They
  // live as long as the resolver (and before the outcomes are moved from).
  std::vector<std::string_view> resolve_list(const std::vector<std::string_view>& entries) {
    std::vector<std::string_view> out;
    out.reserve(entries.size());
    for (std::string_view entry : entries) {
      if (const auto earlier = find(entry)) {
        const auto& outcome = outcomes_[*earlier];
        if (outcome.ok()) {
          out.push_back(outcome.value().canonical_path);
          continue;
        }
        // Only "not a folder" can change for an entry that need not be a folder.
        if (outcome.error() != std::errc::not_a_directory) continue;
      }
      auto canonical = batch_.canonicalize(entry);
      if (canonical) out.push_back(others_.emplace_back(std::move(canonical).value()));
    }
    return out;
  }

 private:
  // The index of the first configured folder written exactly as `entry`, if any.
  std::optional<std::size_t> find(std::string_view entry) const {
    const auto it = first_of_.find(entry);
    if (it == first_of_.end()) return std::nullopt;
    return it->second;
  }

  BatchCanonicalizer batch_;
  std::vector<Result<Project, std::error_code>> outcomes_;
  std::unordered_map<std::string_view, std::size_t> first_of_;
  std::deque<std::string> others_;  // canonical paths of list entries that name no configured folder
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
  CurrentSettings current(state);
  if (current.unreadable_now) return ServiceError(ErrorKind::internalError);
  SessionProjectsView& settings = current.record;
  // Nothing else of the settings matters once MCP access is off, and building the policy has no
  // effect that could be seen, so the refusal comes first.
  if (!settings.agentMcpEnabled) return ServiceError(ErrorKind::mcpAccessDisabled);

  // The configured Project folders: `vaults`, or `lastVault` alone when `vaults` is empty.
  std::vector<std::string_view>& configured = settings.vaults;
  if (configured.empty() && settings.lastVault) configured.push_back(*settings.lastVault);

  EntryResolver resolver(configured);
  const std::vector<std::string_view> allowed = resolver.resolve_list(settings.agentAllowedProjects);
  const std::vector<std::string_view> writable = resolver.resolve_list(settings.agentWritableProjects);
  const PathSet allowed_paths(allowed), writable_paths(writable);

  AccessPolicy policy;
  const bool full = settings.agentFullAccess;
  // Decided for every Project before any is moved out: the resolved lists may refer to them.
  enum class Grant { kNone, kRead, kWrite };
  auto& outcomes = resolver.outcomes();
  std::vector<Grant> grants(outcomes.size(), Grant::kNone);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i].ok()) continue;
    const std::string& path = outcomes[i].value().canonical_path;
    if (full) {
      grants[i] = Grant::kWrite;
    } else if (allowed_paths.contains(path)) {
      grants[i] = writable_paths.contains(path) ? Grant::kWrite : Grant::kRead;
    }
  }
  policy.projects.reserve(outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (grants[i] == Grant::kNone) continue;
    Project& project = outcomes[i].value();
    if (grants[i] == Grant::kWrite) policy.writable_paths.push_back(project.canonical_path);
    policy.projects.push_back(std::move(project));
  }
  policy.mcp_enabled = true;
  policy.scratchpad_read = full || settings.agentScratchpadAccess;
  policy.scratchpad_write = full || (settings.agentScratchpadAccess && settings.agentScratchpadWriteAccess);
  policy.sound_enabled = settings.scratchpadSoundEnabled;
  return policy;
}

}  // namespace verdanote
