// The tool handlers of the Scratchpad family: list_scratchpads and create_scratchpad.
#pragma once

#include "mcp/access/access_policy.h"
#include "mcp/core/record_text.h"
#include "mcp/core/result.h"
#include "mcp/core/server_state.h"
#include "mcp/core/tool_params.h"

namespace verdanote {

// The Markdown files directly inside the Scratchpad folder, newest first.
Result<RecordText> list_scratchpads(const ServerState& state, const AccessPolicy& policy);
// A new titled Scratchpad, opened in the app's compact review window.
Result<RecordText> create_scratchpad(const ServerState& state, const AccessPolicy& policy,
                                     CreateScratchpadParams params);

}  // namespace verdanote
