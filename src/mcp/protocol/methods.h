// The method table of the protocol as the framework knows it: the request methods that have a
// standard answer, the notifications a peer may send, and whether a params object fits a method.
#pragma once

#include <optional>
#include <string_view>

#include <boost/json/object.hpp>

namespace mcp {

namespace methods {
inline constexpr std::string_view kInitialize = "initialize";
inline constexpr std::string_view kPing = "ping";
inline constexpr std::string_view kDiscover = "server/discover";
inline constexpr std::string_view kToolsList = "tools/list";
inline constexpr std::string_view kToolsCall = "tools/call";
inline constexpr std::string_view kCancelled = "notifications/cancelled";
}  // namespace methods

// True for every request method of the table, also those the framework refuses (prompts/get, …).
bool is_request_method(std::string_view method);

// True for the notifications that a client of the protocol sends.
bool is_peer_notification(std::string_view method);

// Whether `params` (null when absent or null) has the shape that `method` takes. A request whose
// params do not fit is answered like an unknown method; a peer notification whose params do not
// fit is not a message of the protocol.
bool request_params_fit(std::string_view method, const boost::json::object* params);
bool notification_params_fit(std::string_view method, const boost::json::object* params);

// For the list methods the framework answers itself, the members of the empty answer as compact
// JSON text (for example "\"prompts\":[]"); nothing for any other method.
std::optional<std::string_view> empty_listing(std::string_view method);

}  // namespace mcp
