// The list_projects handler: the Projects that Agent Access allows, as a bare JSON array.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "mcp/access/access_policy.h"
#include "mcp/access/access_handlers.h"

namespace verdanote {

Result<boost::json::array> list_projects(const ServerState&, const AccessPolicy& policy) {
  boost::json::array projects;
  projects.reserve(policy.projects.size());
  for (const Project& project : policy.projects) {
    boost::json::object entry;
    entry.reserve(2);
    entry.emplace("name", project.name);
    entry.emplace("path", project.path);
    projects.emplace_back(std::move(entry));
  }
  return projects;
}

}  // namespace verdanote
