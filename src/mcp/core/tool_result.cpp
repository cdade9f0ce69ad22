// Tool success and error results.
#include "mcp/core/tool_result.h"

#include "mcp/json/json_text.h"

namespace verdanote {

// Writing a boost::json value cannot fail (it holds only encodable values), so the
// serializationFailed branch of the contract never arises here.
ToolResult tool_success_result(const boost::json::value& record) {
  return ToolResult{mcp::json::pretty(record), false};
}

ToolResult tool_success_escaped(std::string escaped_pretty_record) {
  return ToolResult{std::move(escaped_pretty_record), false, true};
}

ToolResult tool_error_result(const ServiceError& error) { return ToolResult{error_json(error), true}; }

}  // namespace verdanote
