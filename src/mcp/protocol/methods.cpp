// The method table: standard answers, peer notifications and the params shapes of known methods.
#include "mcp/protocol/methods.h"

#include <array>
#include <utility>

#include "mcp/protocol/client_capabilities.h"
#include "mcp/protocol/jsonrpc.h"

namespace mcp {
namespace {

// Every request method that has a row of its own in the table of standard answers.
constexpr std::array<std::string_view, 18> kRequestMethods = {
    "initialize",    "ping",           "server/discover",          "tools/list",
    "tools/call",    "prompts/list",   "resources/list",           "resources/templates/list",
    "completion/complete", "prompts/get", "resources/read",        "resources/subscribe",
    "resources/unsubscribe", "logging/setLevel", "subscriptions/listen", "tasks/get",
    "tasks/update",  "tasks/cancel"};

constexpr std::array<std::string_view, 5> kPeerNotifications = {
    "notifications/cancelled", "notifications/progress", "notifications/initialized",
    "notifications/roots/list_changed", "notifications/tasks/status"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEmptyListings = {{
    {"prompts/list", R"("prompts":[])"},
    {"resources/list", R"("resources":[])"},
    {"resources/templates/list", R"("resourceTemplates":[])"},
    {"completion/complete", R"("completion":{"values":[]})"},
}};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view s) {
  for (auto m : set) {
    if (m == s) return true;
  }
  return false;
}

bool is_string(const boost::json::value* v) { return v && v->is_string(); }
bool is_object(const boost::json::value* v) { return v && v->is_object(); }
bool absent_or_null(const boost::json::value* v) { return !v || v->is_null(); }

const boost::json::value* member(const boost::json::object* o, std::string_view key) {
  return o ? o->if_contains(key) : nullptr;
}

// "_meta", when present, is an object in every params shape.
bool meta_fits(const boost::json::object* params) {
  const auto* meta = member(params, "_meta");
  return absent_or_null(meta) || meta->is_object();
}

bool paginated_fits(const boost::json::object* params) {
  const auto* cursor = member(params, "cursor");
  return absent_or_null(cursor) || cursor->is_string();
}

bool initialize_fits(const boost::json::object* params) {
  const auto* client = member(params, "clientInfo");
  const auto* capabilities = member(params, "capabilities");
  return is_string(member(params, "protocolVersion")) && capabilities && client_capabilities_fit(*capabilities) &&
         is_object(client) && is_string(member(&client->get_object(), "name")) &&
         is_string(member(&client->get_object(), "version"));
}

bool tools_call_fits(const boost::json::object* params) {
  const auto* arguments = member(params, "arguments");
  return is_string(member(params, "name")) && (absent_or_null(arguments) || arguments->is_object());
}

bool complete_fits(const boost::json::object* params) {
  const auto* ref = member(params, "ref");
  const auto* argument = member(params, "argument");
  return is_object(ref) && is_string(member(&ref->get_object(), "type")) && is_object(argument) &&
         is_string(member(&argument->get_object(), "name")) &&
         is_string(member(&argument->get_object(), "value"));
}

}  // namespace

bool is_request_method(std::string_view method) { return contains(kRequestMethods, method); }

bool is_peer_notification(std::string_view method) { return contains(kPeerNotifications, method); }

bool request_params_fit(std::string_view method, const boost::json::object* params) {
  if (!meta_fits(params)) return false;
  if (method == methods::kInitialize) return initialize_fits(params);
  if (method == methods::kToolsCall) return tools_call_fits(params);
  if (method == "completion/complete") return complete_fits(params);
  if (method == methods::kToolsList || method == "prompts/list" || method == "resources/list" ||
      method == "resources/templates/list") {
    return paginated_fits(params);
  }
  return true;
}

bool notification_params_fit(std::string_view method, const boost::json::object* params) {
  if (!meta_fits(params)) return false;
  if (method == methods::kCancelled) return is_request_id(member(params, "requestId"));
  if (method == "notifications/progress") {
    const auto* progress = member(params, "progress");
    return is_request_id(member(params, "progressToken")) && progress && progress->is_number();
  }
  return true;
}

std::optional<std::string_view> empty_listing(std::string_view method) {
  for (const auto& [name, members] : kEmptyListings) {
    if (name == method) return members;
  }
  return std::nullopt;
}

}  // namespace mcp
