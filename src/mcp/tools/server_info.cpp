// The server information record.
#include "mcp/tools/server_info.h"

#include "mcp/protocol/versions.h"

namespace verdanote {

boost::json::object server_info() {
  boost::json::object info;
  info["protocolVersion"] = mcp::kDefaultVersion;
  boost::json::object capabilities;
  // The capabilities object holds a single member, tools, itself an empty object, so the record
  // announces tool support and no other capability.
  capabilities["tools"] = boost::json::object();
  info["capabilities"] = std::move(capabilities);
  boost::json::object server;
  server["name"] = kServerName;
  server["version"] = kServerVersion;
  info["serverInfo"] = std::move(server);
  info["instructions"] = kServerInstructions;
  return info;
}

}  // namespace verdanote
