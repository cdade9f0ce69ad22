// The tool handler of the files family: list_project_files.
#pragma once

#include "mcp/access/access_policy.h"
#include "mcp/core/record_text.h"
#include "mcp/core/result.h"
#include "mcp/core/server_state.h"
#include "mcp/core/tool_params.h"

namespace verdanote {

// One page of an allowed Project's files, in byte order of their relative paths.
Result<RecordText> list_project_files(const ServerState& state, const AccessPolicy& policy,
                                      ListProjectFilesParams params);

}  // namespace verdanote
