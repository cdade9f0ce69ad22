// The tool table behind tools/list and tools/call: the eight tool definitions and their routes.
#pragma once

#include "mcp/core/server_state.h"
#include "mcp/protocol/tool_provider.h"

namespace verdanote {

class VerdanoteTools final : public mcp::ToolProvider {
 public:
  explicit VerdanoteTools(ServerState state) : state_(std::move(state)) {}

  boost::json::array list_tools(const mcp::RequestContext& ctx) override;
  std::variant<mcp::CallToolResult, mcp::RpcError> call_tool(std::string_view name,
                                                             const boost::json::object* arguments,
                                                             const mcp::RequestContext& ctx) override;

 private:
  const ServerState state_;
};

}  // namespace verdanote
