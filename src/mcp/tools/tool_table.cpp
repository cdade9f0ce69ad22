// The tool table. Empty until the tool definitions land: every name is "tool not found".
#include "mcp/tools/tool_table.h"

namespace verdanote {

boost::json::array VerdanoteTools::list_tools(const mcp::RequestContext&) { return {}; }

std::variant<mcp::CallToolResult, mcp::RpcError> VerdanoteTools::call_tool(std::string_view,
                                                                           const boost::json::object*,
                                                                           const mcp::RequestContext&) {
  return mcp::RpcError{-32602, "tool not found", std::nullopt};
}

}  // namespace verdanote
