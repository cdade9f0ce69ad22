// The list_projects handler: the Projects that Agent Access allows, as a bare JSON array.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "mcp/access/access_policy.h"
#include "mcp/access/access_handlers.h"

namespace verdanote {

ToolResult list_projects(const ServerState& state) {
  auto policy = load_access_policy(state);
  if (!policy) return tool_error_result(policy.error());
  boost::json::array projects;
  projects.reserve(policy->projects.size());
  for (const Project& project : policy->projects) {
    boost::json::object entry;
    entry.reserve(2);
    entry.emplace("name", project.name);
    entry.emplace("path", project.path);
    projects.emplace_back(std::move(entry));
  }
  return tool_success_result(projects);
}

}  // namespace verdanote
