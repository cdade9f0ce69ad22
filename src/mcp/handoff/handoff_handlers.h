// The tool handlers of the hand-off family: open_in_verdanote and resolve_local_path, which work
// on a local path without ever returning its contents.
#pragma once

#include "mcp/access/access_policy.h"
#include "mcp/core/record_text.h"
#include "mcp/core/result.h"
#include "mcp/core/server_state.h"
#include "mcp/core/tool_params.h"

namespace verdanote {

Result<RecordText> open_in_verdanote(const ServerState& state, const AccessPolicy& policy, PathParams params);
Result<RecordText> resolve_local_path(const ServerState& state, const AccessPolicy& policy, PathParams params);

}  // namespace verdanote
