// JSON-RPC 2.0 messages: what kind of message a parsed line is, and the text of the answers the
// framework writes (each one compact line ending with a line feed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace mcp {

// JSON-RPC error codes the framework answers with.
namespace rpc_codes {
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;
inline constexpr std::int64_t kUnsupportedProtocolVersion = -32022;
}  // namespace rpc_codes

enum class MessageKind {
  kRequest,       // "id" and "method"
  kNotification,  // "method" without "id"
  kResponse,      // "id" and "result"
  kError,         // "id" and "error"
  kInvalid,       // not a message of the protocol: answered with "Invalid request"
  kForeign,       // not a message of the protocol, but taken for someone else's notification: dropped
};

// One parsed line. For requests and notifications `method` views into `doc` and `params` points
// into it (null when absent or null); `id` points into it for requests.
struct Message {
  MessageKind kind = MessageKind::kInvalid;
  boost::json::value doc;
  std::string_view method;
  const boost::json::value* id = nullptr;
  const boost::json::object* params = nullptr;

  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
};

// Sorts a parsed line into one of the kinds above. Which methods make a notification valid or
// foreign is decided by the method table (methods.h).
void classify(Message& message);

// True for a value that can be a request id: a string or an integer.
bool is_request_id(const boost::json::value* v);

// The id of a request as a map key: strings and numbers never collide.
std::string id_key(const boost::json::value& id);

// Answer lines. `result_json` and `data_json` are compact JSON texts.
std::string result_line(const boost::json::value& id, std::string_view result_json);
std::string error_line(const boost::json::value& id, std::int64_t code, std::string_view message,
                       std::string_view data_json = {});
// The answer to an unreadable line: an error without "id".
std::string invalid_request_line();

// Starts a response line up to and including `"result":` so that a caller can write a large
// result straight into it; finish it with "}\n".
void begin_result_line(std::string& out, const boost::json::value& id);

// A short rendering of a message for failure descriptions.
std::string render_message(const boost::json::value& doc);

}  // namespace mcp
