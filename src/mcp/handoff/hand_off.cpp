// open_in_verdanote and resolve_local_path: two tools that work on a local path without ever
// returning its contents.
#include "mcp/access/path_scope.h"
#include "mcp/core/text.h"
#include "mcp/handoff/handoff_handlers.h"
#include "mcp/handoff/handoff_records.h"
#include "mcp/handoff/open_in_app.h"

namespace verdanote {
namespace {

// The layout and keys of either record, escaped.
constexpr std::size_t kLayout = 96;

}  // namespace

RecordText opened_in_app_record(const OpenInAppOutput& output) {
  RecordWriter text(kLayout + output.path.size() + output.window.size());
  text.begin_object().key("path").string(output.path).key("window").string(output.window);
  return text.key("contentIncluded").boolean(output.contentIncluded).end().finish();
}

RecordText resolved_path_record(std::string_view path, bool secret) {
  RecordWriter text(kLayout + path.size());
  text.begin_object().key("path").string(path).key("classification").string(secret ? "secret" : "ordinary");
  return text.key("contentIncluded").boolean(false).end().finish();
}

// Agent Access gates the tool as a whole; the file itself may lie anywhere, since the app shows
// it to the user and nothing of it reaches the agent.
Result<RecordText> open_in_verdanote(const ServerState& state, const AccessPolicy&, PathParams params) {
  auto opened = open_in_app(state.app_data, params.path);
  if (!opened) return std::move(opened).error();
  return opened_in_app_record(*opened);
}

Result<RecordText> resolve_local_path(const ServerState& state, const AccessPolicy& policy, PathParams params) {
  auto validated = validate_path(policy, state.app_data, params.path);
  if (!validated) return std::move(validated).error();
  return resolved_path_record(lossy_utf8(validated->canonical_path), validated->is_secret);
}

}  // namespace verdanote
