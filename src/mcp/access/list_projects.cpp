// The list_projects handler.
// Not built yet: answers a tool error result until its handler lands.
#include "mcp/tools/handlers.h"

namespace verdanote {

ToolResult list_projects(const ServerState&) {
  return tool_error_result(make_error(codes::internalError, messages::internalError));
}

}  // namespace verdanote
