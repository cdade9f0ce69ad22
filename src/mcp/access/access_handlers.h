// The tool handler of the access family: list_projects.
#pragma once

#include "mcp/core/server_state.h"
#include "mcp/core/tool_result.h"

namespace verdanote {

// The Projects that Agent Access allows, as a bare array of {name, path}.
ToolResult list_projects(const ServerState& state);

}  // namespace verdanote
