// The tool handler of the access family: list_projects.
#pragma once

#include "mcp/access/access_policy.h"
#include "mcp/core/record_text.h"
#include "mcp/core/result.h"
#include "mcp/core/server_state.h"

namespace verdanote {

// The Projects that Agent Access allows, as a bare array of {name, path}.
Result<RecordText> list_projects(const ServerState& state, const AccessPolicy& policy);

}  // namespace verdanote
