// open_in_verdanote and resolve_local_path.
// Not built yet: answers a tool error result until its handler lands.
#include "mcp/tools/handlers.h"

namespace verdanote {

ToolResult open_in_verdanote(const ServerState&, PathParams) {
  return tool_error_result(make_error(codes::internalError, messages::internalError));
}

ToolResult resolve_local_path(const ServerState&, PathParams) {
  return tool_error_result(make_error(codes::internalError, messages::internalError));
}

}  // namespace verdanote
