// The tool handler of the access family: list_projects.
#pragma once

#include <string>

#include "mcp/access/access_policy.h"
#include "mcp/core/result.h"
#include "mcp/core/server_state.h"

namespace verdanote {

// The Projects that Agent Access allows, as the pretty text of a bare array of {name, path},
// escaped as the body of a JSON string (the form a tool's record text takes in the answer line).
Result<std::string> list_projects(const ServerState& state, const AccessPolicy& policy);

}  // namespace verdanote
