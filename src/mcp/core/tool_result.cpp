// Tool success and error results.
#include "mcp/core/tool_result.h"

namespace verdanote {

ToolResult tool_success_result(RecordText record) { return ToolResult{std::move(record), false}; }

ToolResult tool_error_result(const ServiceError& error) {
  return ToolResult{mcp::json::EscapedText::of(error_json(error)), true};
}

}  // namespace verdanote
