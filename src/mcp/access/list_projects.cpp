// The list_projects handler: the Projects that Agent Access allows, as a bare JSON array of
// {name, path}, written already escaped for the answer line.
#include "mcp/access/access_handlers.h"
#include "mcp/access/access_policy.h"
#include "mcp/json/pretty_text.h"

namespace verdanote {
namespace {

// Each entry's layout and keys, escaped: "\n  {\n    \"name\": \"", and so on.
constexpr std::size_t kEntryLayout = 64;
// Room for the answer line around the text, so that wrapping it does not move it again.
constexpr std::size_t kLineAround = 256;

}  // namespace

Result<std::string> list_projects(const ServerState&, const AccessPolicy& policy) {
  std::size_t expected = kLineAround;
  for (const Project& project : policy.projects) {
    // Escapes add a little to most names and paths.
    const std::size_t values = project.name.size() + project.path.size();
    expected += kEntryLayout + values + values / 8;
  }
  mcp::json::PrettyText text(mcp::json::PrettyText::Form::kEscaped, expected);
  text.begin_array();
  for (const Project& project : policy.projects) {
    text.begin_object().key("name").string(project.name).key("path").string(project.path).end();
  }
  return text.end().finish();
}

}  // namespace verdanote
