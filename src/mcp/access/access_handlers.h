// The tool handler of the access family: list_projects.
#pragma once

#include <boost/json/array.hpp>

#include "mcp/access/access_policy.h"
#include "mcp/core/result.h"
#include "mcp/core/server_state.h"

namespace verdanote {

// The Projects that Agent Access allows, as a bare array of {name, path}.
Result<boost::json::array> list_projects(const ServerState& state, const AccessPolicy& policy);

}  // namespace verdanote
