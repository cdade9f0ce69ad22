// The step every tool call takes once its arguments are decoded: the access policy of this call is
// loaded once, the handler runs on it, and the handler's Result becomes the tool result.
#pragma once

#include <utility>

#include "mcp/access/access_policy.h"
#include "mcp/core/record_text.h"
#include "mcp/core/result.h"
#include "mcp/core/server_state.h"
#include "mcp/core/tool_result.h"

namespace verdanote {

// A handler's record as it wrote it, or its error.
inline ToolResult tool_result_of(Result<RecordText> outcome) {
  if (!outcome) return tool_error_result(outcome.error());
  return tool_success_result(std::move(outcome).value());
}

// Runs `Handler(state, policy, params...)`. A policy that cannot be loaded (MCP access off, or the
// settings unreadable now) answers the call before the handler looks at anything.
template <auto Handler, class... Params>
ToolResult run_handler(const ServerState& state, Params&&... params) {
  auto policy = load_access_policy(state);
  if (!policy) return tool_error_result(policy.error());
  return tool_result_of(Handler(state, *policy, std::forward<Params>(params)...));
}

}  // namespace verdanote
