// open_in_verdanote and resolve_local_path: two tools that work on a local path without ever
// returning its contents.
#include <boost/json/object.hpp>

#include "mcp/access/path_scope.h"
#include "mcp/core/text.h"
#include "mcp/handoff/open_in_app.h"
#include "mcp/handoff/handoff_handlers.h"

namespace verdanote {

// Agent Access gates the tool as a whole; the file itself may lie anywhere, since the app shows
// it to the user and nothing of it reaches the agent.
Result<boost::json::object> open_in_verdanote(const ServerState& state, const AccessPolicy&, PathParams params) {
  auto opened = open_in_app(state.app_data, params.path);
  if (!opened) return std::move(opened).error();
  return open_in_app_json(*opened);
}

Result<boost::json::object> resolve_local_path(const ServerState& state, const AccessPolicy& policy,
                                               PathParams params) {
  auto validated = validate_path(policy, state.app_data, params.path);
  if (!validated) return std::move(validated).error();
  boost::json::object out;
  out["path"] = lossy_utf8(validated->canonical_path);
  out["classification"] = validated->is_secret ? "secret" : "ordinary";
  out["contentIncluded"] = false;
  return out;
}

}  // namespace verdanote
