// The tool handlers of the Scratchpad family: list_scratchpads and create_scratchpad.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "mcp/access/access_policy.h"
#include "mcp/core/result.h"
#include "mcp/core/server_state.h"
#include "mcp/core/tool_params.h"

namespace verdanote {

// The Markdown files directly inside the Scratchpad folder, newest first.
Result<boost::json::array> list_scratchpads(const ServerState& state, const AccessPolicy& policy);
// A new titled Scratchpad, opened in the app's compact review window.
Result<boost::json::object> create_scratchpad(const ServerState& state, const AccessPolicy& policy,
                                              CreateScratchpadParams params);

}  // namespace verdanote
