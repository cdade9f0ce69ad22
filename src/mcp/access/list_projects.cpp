// The list_projects handler: the Projects that Agent Access allows, as a bare JSON array of
// {name, path}.
#include "mcp/access/access_handlers.h"
#include "mcp/access/access_policy.h"
#include "mcp/core/record_text.h"

namespace verdanote {
namespace {

// Each entry's layout and keys, escaped: "\n  {\n    \"name\": \"", and so on.
constexpr std::size_t kEntryLayout = 64;

}  // namespace

Result<RecordText> list_projects(const ServerState&, const AccessPolicy& policy) {
  std::size_t expected = 0;
  for (const Project& project : policy.projects) expected += kEntryLayout + project.name.size() + project.path.size();
  RecordWriter text(expected);
  text.begin_array();
  for (const Project& project : policy.projects) {
    text.begin_object().key("name").string(project.name).key("path").string(project.path).end();
  }
  return text.end().finish();
}

}  // namespace verdanote
