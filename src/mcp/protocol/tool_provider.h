// The seam between the generic MCP framework and the application: the framework answers the
// protocol, the application supplies server information and the tools.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "mcp/json/escaped_text.h"

namespace mcp {

// The beginning of every parameter-decoding message; the framework tells the decoding error by it.
inline constexpr std::string_view kDecodeErrorPrefix = "failed to deserialize parameters: ";

// A JSON-RPC error object: {"code", "message"[, "data"]}.
struct RpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<boost::json::value> data;
};

// The result of one tools/call: exactly one text content item and the error flag. The text is
// escaped when it is written, and the framework wraps the answer line around it in place, so a
// large result stays in one buffer; spare capacity in it saves a move.
struct CallToolResult {
  json::EscapedText text;
  bool is_error = false;
};

// What a handler may know about the request it serves.
struct RequestContext {
  const boost::json::value* id = nullptr;              // the request's id, number or string as received
  const boost::json::object* meta = nullptr;           // the request's "_meta", when present
  bool newer_protocol = false;                         // effective protocol version >= "2026-07-28"
  std::shared_ptr<const std::atomic<bool>> cancelled;  // raised by notifications/cancelled
};

// Supplied by the application; called concurrently from the worker threads.
class ToolProvider {
 public:
  virtual ~ToolProvider() = default;

  // The tool definitions of a tools/list answer, in the order they are listed.
  virtual boost::json::array list_tools(const RequestContext& ctx) = 0;

  // Runs one tools/call to its end on the calling thread. `arguments` is null when absent or null.
  // An RpcError goes to the peer as a JSON-RPC error, except the parameter-decoding error
  // (-32602, message beginning with kDecodeErrorPrefix), which the framework turns
  // into a tool error result holding the message as plain text.
  virtual std::variant<CallToolResult, RpcError> call_tool(std::string_view name, const boost::json::object* arguments,
                                                           const RequestContext& ctx) = 0;
};

}  // namespace mcp
