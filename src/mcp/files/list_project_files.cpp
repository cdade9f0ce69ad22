// The list_project_files handler.
// Not built yet: answers a tool error result until its handler lands.
#include "mcp/tools/handlers.h"

namespace verdanote {

ToolResult list_project_files(const ServerState&, ListProjectFilesParams) {
  return tool_error_result(make_error(codes::internalError, messages::internalError));
}

}  // namespace verdanote
