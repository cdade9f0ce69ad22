// open_in_verdanote and resolve_local_path: two tools that work on a local path without ever
// returning its contents.
#include <boost/json/object.hpp>

#include "mcp/access/access_policy.h"
#include "mcp/access/path_scope.h"
#include "mcp/core/text.h"
#include "mcp/handoff/open_in_app.h"
#include "mcp/handoff/handoff_handlers.h"

namespace verdanote {

// Agent Access gates the tool as a whole; the file itself may lie anywhere, since the app shows
// it to the user and nothing of it reaches the agent.
ToolResult open_in_verdanote(const ServerState& state, PathParams params) {
  auto policy = load_access_policy(state);
  if (!policy) return tool_error_result(policy.error());
  auto opened = open_in_app(state.app_data, params.path);
  if (!opened) return tool_error_result(opened.error());
  return tool_success_result(open_in_app_json(*opened));
}

ToolResult resolve_local_path(const ServerState& state, PathParams params) {
  auto policy = load_access_policy(state);
  if (!policy) return tool_error_result(policy.error());
  auto validated = validate_path(*policy, state.app_data, params.path);
  if (!validated) return tool_error_result(validated.error());
  boost::json::object out;
  out["path"] = lossy_utf8(validated->canonical_path);
  out["classification"] = validated->is_secret ? "secret" : "ordinary";
  out["contentIncluded"] = false;
  return tool_success_result(out);
}

}  // namespace verdanote
