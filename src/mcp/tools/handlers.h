// The eight tool handlers: plain synchronous functions from the server state and a decoded
// parameter record to a tool result. They never see JSON-RPC.
#pragma once

#include "mcp/core/server_state.h"
#include "mcp/core/tool_result.h"
#include "mcp/tools/params.h"

namespace verdanote {

ToolResult list_projects(const ServerState& state);
ToolResult list_project_files(const ServerState& state, ListProjectFilesParams params);
ToolResult list_scratchpads(const ServerState& state);
ToolResult read_document(const ServerState& state, PathParams params);
ToolResult create_scratchpad(const ServerState& state, CreateScratchpadParams params);
ToolResult write_document(const ServerState& state, WriteDocumentParams params);
ToolResult open_in_verdanote(const ServerState& state, PathParams params);
ToolResult resolve_local_path(const ServerState& state, PathParams params);

}  // namespace verdanote
