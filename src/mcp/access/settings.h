// The desktop app's settings record as read from session.json: strict parsing into SessionProjects,
// and the fallback settings used whenever the file cannot be read or parsed.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcp/core/result.h"

namespace verdanote {

// The keys of session.json that the server reads. Defaults are those of a key that is absent
// from a file that parses. `Text` is std::string for a record of its own, std::string_view for
// one that refers to the text it was parsed from.
template <class Text>
struct BasicSessionProjects {
  std::optional<Text> lastVault;
  std::vector<Text> vaults;
  bool agentMcpEnabled = true;
  bool agentFullAccess = true;
  std::vector<Text> agentAllowedProjects;
  std::vector<Text> agentWritableProjects;
  bool agentScratchpadAccess = true;
  bool agentScratchpadWriteAccess = false;
  bool scratchpadSoundEnabled = true;
  bool operator==(const BasicSessionProjects&) const = default;
};
using SessionProjects = BasicSessionProjects<std::string>;
using SessionProjectsView = BasicSessionProjects<std::string_view>;

// The settings a call works with when session.json cannot be read or parsed: no Projects, every
// switch on (Scratchpad write included, unlike the default of an absent key).
template <class Text = std::string>
BasicSessionProjects<Text> fallback_settings() {
  BasicSessionProjects<Text> s;
  s.agentScratchpadWriteAccess = true;
  return s;
}

// Parses the whole text of session.json. Returns none on any failure: not strict JSON (comments,
// trailing commas, a byte-order mark, trailing data), invalid UTF-8, a top-level value that is
// neither an object nor an array of at most nine elements, a known key twice, or a known key with
// a value of the wrong type. Keys outside the record are ignored whatever their value.
std::optional<SessionProjects> parse_session_projects(std::string_view text);

// The same parse without copying the strings: each refers to `text`, or, when it held escapes, to
// its decoded form appended to `decoded`. Valid while both live.
std::optional<SessionProjectsView> parse_session_projects_view(std::string_view text, std::deque<std::string>& decoded);

// Reads a settings file whole: one open, fstat and (usually) one read. Returns none when the file
// is missing, is not a regular file, or cannot be opened or read for a reason of its own (no
// permission, an I/O error). Fails, after a few tries, when the process itself cannot read it
// now (no descriptor or memory left, reads interrupted time after time): that says nothing of
// what the file holds.
Result<std::optional<std::string>, std::error_code> read_settings_file(const std::string& path);

}  // namespace verdanote
