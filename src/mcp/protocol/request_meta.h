// Per-request metadata of the newer protocol: the two "_meta" keys that let a request stand
// without an initialize handshake, and the answers when they are missing or name an unknown version.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace mcp {

inline constexpr std::string_view kMetaVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaServerInfoKey = "io.modelcontextprotocol/serverInfo";
inline constexpr std::string_view kMissingMetaPrefix = "request _meta is missing or has malformed required fields: ";
inline constexpr std::string_view kUnsupportedVersionMessage = "Unsupported protocol version";

// The request's "_meta" object, or null when params or "_meta" are absent or not objects.
const boost::json::object* request_meta(const boost::json::object* params);

// The protocol version named in "_meta" when it is a string; empty view otherwise.
// `present` tells the two apart (an empty string is a string too).
struct MetaVersion {
  bool present = false;
  std::string_view version;
};
MetaVersion meta_version(const boost::json::object* meta);

// The metadata keys that are missing or malformed, in full and joined by ", "; empty when the
// request is a metadata request.
std::string failing_meta_keys(const boost::json::object* meta);

// The "data" of the unsupported-version error: {"requested", "supported"}, compact JSON.
std::string unsupported_version_data(std::string_view requested);

}  // namespace mcp
