// The tool handler of the files family: list_project_files.
#pragma once

#include "mcp/core/server_state.h"
#include "mcp/core/tool_params.h"
#include "mcp/core/tool_result.h"

namespace verdanote {

// One page of an allowed Project's files, in byte order of their relative paths.
ToolResult list_project_files(const ServerState& state, ListProjectFilesParams params);

}  // namespace verdanote
