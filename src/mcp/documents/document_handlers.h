// The tool handlers of the documents family: read_document and write_document.
#pragma once

#include "mcp/core/server_state.h"
#include "mcp/core/tool_params.h"
#include "mcp/core/tool_result.h"

namespace verdanote {

// One supported, non-secret document of an allowed Project or of the Scratchpad folder.
ToolResult read_document(const ServerState& state, PathParams params);
// Creates a new document, or replaces an existing one whose revision still matches.
ToolResult write_document(const ServerState& state, WriteDocumentParams params);

}  // namespace verdanote
