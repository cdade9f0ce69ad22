// The two shapes in which a tool call's outcome goes back to the agent.
#pragma once

#include <string>

#include <boost/json/value.hpp>

#include "mcp/core/service_error.h"
#include "mcp/protocol/tool_provider.h"

namespace verdanote {

using ToolResult = mcp::CallToolResult;

// The result record as pretty JSON (two-space indent), isError false.
ToolResult tool_success_result(const boost::json::value& record);
// The same for a record whose pretty JSON the caller has already written, escaped as the body of
// a JSON string (mcp::CallToolResult::text_escaped): a large document is then escaped only once,
// into the buffer that becomes the answer line.
ToolResult tool_success_escaped(std::string escaped_pretty_record);
// The compact JSON of the error, isError true (the fixed fallback text if it cannot be encoded).
ToolResult tool_error_result(const ServiceError& error);

}  // namespace verdanote
