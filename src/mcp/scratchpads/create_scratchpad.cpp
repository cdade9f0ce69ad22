// The create_scratchpad handler.
// Not built yet: answers a tool error result until its handler lands.
#include "mcp/tools/handlers.h"

namespace verdanote {

ToolResult create_scratchpad(const ServerState&, CreateScratchpadParams) {
  return tool_error_result(make_error(codes::internalError, messages::internalError));
}

}  // namespace verdanote
