// The server's self-description: the answer to initialize and the source of server/discover.
#pragma once

#include <string_view>

#include <boost/json/object.hpp>

namespace verdanote {

inline constexpr std::string_view kServerName = "verdanote";
// The project version of the build (CMakeLists.txt).
inline constexpr std::string_view kServerVersion = VERDANOTE_VERSION;
inline constexpr std::string_view kServerInstructions =
    "Access only Verdanote Projects and Scratchpads allowed in Agent Access settings. "
    "Secret-file contents are never returned.";

// A new record on every call: protocolVersion (the default version), capabilities (tools only),
// serverInfo and instructions, in that order.
boost::json::object server_info();

}  // namespace verdanote
