// The tool handlers of the hand-off family: open_in_verdanote and resolve_local_path, which work
// on a local path without ever returning its contents.
#pragma once

#include <boost/json/object.hpp>

#include "mcp/access/access_policy.h"
#include "mcp/core/result.h"
#include "mcp/core/server_state.h"
#include "mcp/core/tool_params.h"

namespace verdanote {

Result<boost::json::object> open_in_verdanote(const ServerState& state, const AccessPolicy& policy,
                                              PathParams params);
Result<boost::json::object> resolve_local_path(const ServerState& state, const AccessPolicy& policy,
                                               PathParams params);

}  // namespace verdanote
