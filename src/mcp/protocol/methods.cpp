// The method table: standard answers, peer notifications and the params shapes of known methods.
#include "mcp/protocol/methods.h"

#include "mcp/protocol/client_capabilities.h"
#include "mcp/protocol/jsonrpc.h"

namespace mcp {
namespace {

bool is_string(const boost::json::value* v) { return v && v->is_string(); }
bool is_object(const boost::json::value* v) { return v && v->is_object(); }
// A missing member and an explicit JSON null count alike, so each optional member below may be
// left out or written as null.
bool absent_or_null(const boost::json::value* v) { return !v || v->is_null(); }

// When a message has no params object, `o` is null and every lookup yields null. Each required
// member then fails its check while each optional one passes, so paginated_fits accepts a missing
// params but initialize_fits refuses it.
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

// The && chain tests left to right, so `client` is known to be an object before get_object is
// called on it. "capabilities" must be present, and client_capabilities_fit decides what it may
// hold.
bool initialize_fits(const boost::json::object* params) {
  const auto* client = member(params, "clientInfo");
  const auto* capabilities = member(params, "capabilities");
  return is_string(member(params, "protocolVersion")) && capabilities && client_capabilities_fit(*capabilities) &&
         is_object(client) && is_string(member(&client->get_object(), "name")) &&
         is_string(member(&client->get_object(), "version"));
}

// "name" must be a string; "arguments" may be absent, null or an object, so "arguments":[] makes
// the params unfit.
bool tools_call_fits(const boost::json::object* params) {
  const auto* arguments = member(params, "arguments");
  return is_string(member(params, "name")) && (absent_or_null(arguments) || arguments->is_object());
}

// "ref" and "argument" must both be objects, with ref.type, argument.name and argument.value all
// strings; "value":3 fails.
bool complete_fits(const boost::json::object* params) {
  const auto* ref = member(params, "ref");
  const auto* argument = member(params, "argument");
  return is_object(ref) && is_string(member(&ref->get_object(), "type")) && is_object(argument) &&
         is_string(member(&argument->get_object(), "name")) && is_string(member(&argument->get_object(), "value"));
}

bool cancelled_fits(const boost::json::object* params) { return is_request_id(member(params, "requestId")); }

// "progressToken" follows the request-id rule (string or integer), and "progress" may be any JSON
// number, integer or double; "progress":"50%" fails.
bool progress_fits(const boost::json::object* params) {
  const auto* progress = member(params, "progress");
  return is_request_id(member(params, "progressToken")) && progress && progress->is_number();
}

// Params beyond "_meta" that nothing reads.
bool any_fits(const boost::json::object*) { return true; }

using ParamsFit = bool (*)(const boost::json::object*);

// Every request method the protocol knows, also those the framework refuses: the shape of its
// params and, for the lists the framework answers itself, the members of the empty answer.
struct RequestMethod {
  std::string_view name;
  ParamsFit params_fit;
  // Empty for each method the framework does not answer with an empty list. Otherwise it is the
  // text of the members of that answer, such as "prompts":[].
  std::string_view empty_listing;
};
constexpr RequestMethod kRequestMethods[] = {
    {methods::kInitialize, &initialize_fits, {}},
    {methods::kPing, &any_fits, {}},
    {methods::kDiscover, &any_fits, {}},
    {methods::kToolsList, &paginated_fits, {}},
    {methods::kToolsCall, &tools_call_fits, {}},
    {"prompts/list", &paginated_fits, R"("prompts":[])"},
    {"resources/list", &paginated_fits, R"("resources":[])"},
    {"resources/templates/list", &paginated_fits, R"("resourceTemplates":[])"},
    {"completion/complete", &complete_fits, R"("completion":{"values":[]})"},
    {"prompts/get", &any_fits, {}},
    {"resources/read", &any_fits, {}},
    {"resources/subscribe", &any_fits, {}},
    {"resources/unsubscribe", &any_fits, {}},
    {"logging/setLevel", &any_fits, {}},
    {"subscriptions/listen", &any_fits, {}},
    {"tasks/get", &any_fits, {}},
    {"tasks/update", &any_fits, {}},
    {"tasks/cancel", &any_fits, {}},
};

// The notifications that a client of the protocol sends, and the shape of their params.
struct PeerNotification {
  std::string_view name;
  ParamsFit params_fit;
};
constexpr PeerNotification kPeerNotifications[] = {
    {methods::kCancelled, &cancelled_fits},    {"notifications/progress", &progress_fits},
    {"notifications/initialized", &any_fits},  {"notifications/roots/list_changed", &any_fits},
    {"notifications/tasks/status", &any_fits},
};

// Scans the rows in order and returns the first one whose name equals `method`, or null when none
// does; callers read null as "not in this table".
template <class Row, std::size_t N>
const Row* find(const Row (&table)[N], std::string_view method) {
  for (const Row& row : table) {
    if (row.name == method) return &row;
  }
  return nullptr;
}

}  // namespace

bool is_request_method(std::string_view method) { return find(kRequestMethods, method) != nullptr; }

bool is_peer_notification(std::string_view method) { return find(kPeerNotifications, method) != nullptr; }

// A method outside the tables takes any params whose "_meta" fits.
bool request_params_fit(std::string_view method, const boost::json::object* params) {
  // "_meta" is checked before the table, for every method. "_meta":"x" makes even an unknown
  // method unfit, while an unknown method with a missing or object "_meta" passes because `row` is
  // null.
  if (!meta_fits(params)) return false;
  const auto* row = find(kRequestMethods, method);
  return !row || row->params_fit(params);
}

// As for requests, a notification outside the peer table passes on "_meta" alone.
bool notification_params_fit(std::string_view method, const boost::json::object* params) {
  if (!meta_fits(params)) return false;
  const auto* row = find(kPeerNotifications, method);
  return !row || row->params_fit(params);
}

std::optional<std::string_view> empty_listing(std::string_view method) {
  const auto* row = find(kRequestMethods, method);
  // Unknown methods and known rows with empty text both give nothing. The kToolsList row therefore
  // gets nothing, while "prompts/list" gets "prompts":[].
  if (!row || row->empty_listing.empty()) return std::nullopt;
  return row->empty_listing;
}

}  // namespace mcp
