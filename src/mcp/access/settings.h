// The desktop app's settings record as read from session.json: strict parsing into SessionProjects,
// and the fallback settings used whenever the file cannot be read or parsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verdanote {

// The keys of session.json that the server reads. Defaults are those of a key that is absent
// from a file that parses.
struct SessionProjects {
  std::optional<std::string> lastVault;
  std::vector<std::string> vaults;
  bool agentMcpEnabled = true;
  bool agentFullAccess = true;
  std::vector<std::string> agentAllowedProjects;
  std::vector<std::string> agentWritableProjects;
  bool agentScratchpadAccess = true;
  bool agentScratchpadWriteAccess = false;
  bool scratchpadSoundEnabled = true;
  bool operator==(const SessionProjects&) const = default;
};

// The settings a call works with when session.json cannot be read or parsed: no Projects, every
// switch on (Scratchpad write included, unlike the default of an absent key).
SessionProjects fallback_settings();

// Parses the whole text of session.json. Returns none on any failure: not strict JSON (comments,
// trailing commas, a byte-order mark, trailing data), invalid UTF-8, a top-level value that is
// neither an object nor an array of at most nine elements, a known key twice, or a known key with
// a value of the wrong type. Keys outside the record are ignored whatever their value.
std::optional<SessionProjects> parse_session_projects(std::string_view text);

// Reads a settings file whole: one open, fstat and (usually) one read. Returns none when the file
// is missing, is not a regular file, or cannot be opened or read.
std::optional<std::string> read_settings_file(const std::string& path);

}  // namespace verdanote
