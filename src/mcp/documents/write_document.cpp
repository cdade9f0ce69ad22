// The write_document handler.
// Not built yet: answers a tool error result until its handler lands.
#include "mcp/tools/handlers.h"

namespace verdanote {

ToolResult write_document(const ServerState&, WriteDocumentParams) {
  return tool_error_result(make_error(codes::internalError, messages::internalError));
}

}  // namespace verdanote
