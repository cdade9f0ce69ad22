// The tool handlers of the hand-off family: open_in_verdanote and resolve_local_path, which work
// on a local path without ever returning its contents.
#pragma once

#include "mcp/core/server_state.h"
#include "mcp/core/tool_params.h"
#include "mcp/core/tool_result.h"

namespace verdanote {

ToolResult open_in_verdanote(const ServerState& state, PathParams params);
ToolResult resolve_local_path(const ServerState& state, PathParams params);

}  // namespace verdanote
