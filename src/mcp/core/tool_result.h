// The two shapes in which a tool call's outcome goes back to the agent.
#pragma once

#include "mcp/core/record_text.h"
#include "mcp/core/service_error.h"
#include "mcp/protocol/tool_provider.h"

namespace verdanote {

using ToolResult = mcp::CallToolResult;

// The handler's record, isError false.
ToolResult tool_success_result(RecordText record);
// The compact JSON of the error, isError true.
ToolResult tool_error_result(const ServiceError& error);

}  // namespace verdanote
