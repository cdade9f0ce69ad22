// The tool handlers of the Scratchpad family: list_scratchpads and create_scratchpad.
#pragma once

#include "mcp/core/server_state.h"
#include "mcp/core/tool_params.h"
#include "mcp/core/tool_result.h"

namespace verdanote {

// The Markdown files directly inside the Scratchpad folder, newest first.
ToolResult list_scratchpads(const ServerState& state);
// A new titled Scratchpad, opened in the app's compact review window.
ToolResult create_scratchpad(const ServerState& state, CreateScratchpadParams params);

}  // namespace verdanote
