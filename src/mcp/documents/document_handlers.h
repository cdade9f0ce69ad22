// The tool handlers of the documents family: read_document and write_document.
#pragma once

#include "mcp/access/access_policy.h"
#include "mcp/core/record_text.h"
#include "mcp/core/result.h"
#include "mcp/core/server_state.h"
#include "mcp/core/tool_params.h"

namespace verdanote {

// One supported, non-secret document of an allowed Project or of the Scratchpad folder.
Result<RecordText> read_document(const ServerState& state, const AccessPolicy& policy, PathParams params);
// Creates a new document, or replaces an existing one whose revision still matches.
Result<RecordText> write_document(const ServerState& state, const AccessPolicy& policy, WriteDocumentParams params);

}  // namespace verdanote
