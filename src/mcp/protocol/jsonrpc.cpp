// JSON-RPC 2.0 message kinds and answer lines.
#include "mcp/protocol/jsonrpc.h"

#include "mcp/json/json_text.h"
#include "mcp/protocol/methods.h"

namespace mcp {
namespace {

// Failure descriptions show at most this much of the offending message.
constexpr std::size_t kRenderLimit = 200;

// The code must be an integer, so a code such as 1.0 is rejected. Members other than code and
// message are not looked at.
bool is_error_object(const boost::json::value* v) {
  if (!v || !v->is_object()) return false;
  const auto* code = v->get_object().if_contains("code");
  const auto* message = v->get_object().if_contains("message");
  return code && (code->is_int64() || code->is_uint64()) && message && message->is_string();
}

// The kind of a message that has "jsonrpc": "2.0", or kInvalid.
MessageKind kind_of(Message& m, const boost::json::object& obj) {
  // kind_of may set m.method and m.params before it rejects the message; classify clears them
  // again in that case.
  const auto* id = obj.if_contains("id");
  const auto* method = obj.if_contains("method");
  if (method) {
    if (!method->is_string()) return MessageKind::kInvalid;
    const auto* params = obj.if_contains("params");
    // params may be absent, null or an object; an array or a scalar makes the message invalid.
    if (params && !params->is_null() && !params->is_object()) return MessageKind::kInvalid;
    m.method = method->get_string();
    m.params = params && params->is_object() ? &params->get_object() : nullptr;
    if (id) {
      if (!is_request_id(id)) return MessageKind::kInvalid;
      m.id = id;
      return MessageKind::kRequest;
    }
    // A known peer notification must also carry params of its defined shape. An unknown method
    // without an id counts as a notification, unless it names a request method.
    if (is_peer_notification(m.method)) {
      return notification_params_fit(m.method, m.params) ? MessageKind::kNotification : MessageKind::kInvalid;
    }
    // A notification cannot stand for a request: it would have nowhere to be answered.
    return is_request_method(m.method) ? MessageKind::kInvalid : MessageKind::kNotification;
  }
  // A response needs exactly one of result and error. An error may carry a null id, which a
  // request never may.
  if (!id) return MessageKind::kInvalid;
  const auto* result = obj.if_contains("result");
  const auto* error = obj.if_contains("error");
  if (result && !error && is_request_id(id)) return MessageKind::kResponse;
  if (error && !result && (is_request_id(id) || id->is_null()) && is_error_object(error)) return MessageKind::kError;
  return MessageKind::kInvalid;
}

// An unreadable object that carries a method name of someone else's notification is dropped.
bool is_foreign(const boost::json::object& obj) {
  const auto* method = obj.if_contains("method");
  if (!method || !method->is_string()) return false;
  const std::string_view name = method->get_string();
  if (!obj.contains("id")) return !is_request_method(name) && !is_peer_notification(name);
  return name.substr(0, 14) == "notifications/" && !is_peer_notification(name);
}

}  // namespace

// Every field is reset first, so nothing from an earlier classification of this Message survives.
void classify(Message& m) {
  m.kind = MessageKind::kInvalid;
  m.method = {};
  m.id = nullptr;
  m.params = nullptr;
  if (!m.doc.is_object()) return;
  const auto& obj = m.doc.get_object();
  const auto* version = obj.if_contains("jsonrpc");
  if (version && version->is_string() && version->get_string() == "2.0") m.kind = kind_of(m, obj);
  // A message that is invalid as JSON-RPC never keeps a method, id or params, even one that
  // kind_of had filled in.
  if (m.kind == MessageKind::kInvalid) {
    m.method = {};
    m.id = nullptr;
    m.params = nullptr;
    if (is_foreign(obj)) m.kind = MessageKind::kForeign;
  }
}

bool is_request_id(const boost::json::value* v) { return v && (v->is_string() || v->is_int64() || v->is_uint64()); }

// The compact text keeps the id's type, so the string "1" gives "\"1\"" and the number 1 gives 1,
// two distinct keys.
std::string id_key(const boost::json::value& id) { return json::compact(id); }

// Only the head is written here. The caller appends the result value and then "}\n".
void begin_result_line(std::string& out, const boost::json::value& id) {
  out += R"({"jsonrpc":"2.0","id":)";
  json::append_compact(out, id);
  out += R"(,"result":)";
}

std::string result_line(const boost::json::value& id, std::string_view result_json) {
  std::string out;
  // 48 bytes covers the fixed head, the tail and a short id.
  out.reserve(48 + result_json.size());
  begin_result_line(out, id);
  out.append(result_json);
  out += "}\n";
  return out;
}

std::string error_line(const boost::json::value& id, std::int64_t code, std::string_view message,
                       std::string_view data_json) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  json::append_compact(out, id);
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  json::append_quoted(out, message);
  // An empty data_json leaves the "data" member out. A non-empty one must already be valid JSON,
  // since it is appended as it is.
  if (!data_json.empty()) {
    out += R"(,"data":)";
    out.append(data_json);
  }
  out += "}}\n";
  return out;
}

// This line has no id member.
std::string invalid_request_line() {
  return R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}})"
         "\n";
}

// If the byte at position 200 is a UTF-8 continuation byte, the cut moves back to the start of its
// sequence. For a 3-byte character that starts at byte 199, the cut lands at 199 and that
// character is dropped whole. The "…" then adds 3 bytes.
std::string render_message(const boost::json::value& doc) {
  std::string text = json::compact(doc);
  if (text.size() <= kRenderLimit) return text;
  std::size_t cut = kRenderLimit;
  // Never split a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "…";
  return text;
}

}  // namespace mcp
