// The client-capabilities shape: each known member with the form it must have; members that are
// not listed are free.
#include "mcp/protocol/client_capabilities.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>

namespace mcp {
namespace {

using Check = bool (*)(const boost::json::value&);
using Known = std::initializer_list<std::pair<std::string_view, Check>>;

// An object whose members named in `known` pass their checks.
bool object_with(const boost::json::value& v, Known known) {
  // Only the named members that are present are checked. An absent one passes, and so does any
  // member that is not named. For example, {"roots":{"listChanged":1}} fails, while {"roots":{}}
  // and {"foo":1} pass.
  if (!v.is_object()) return false;
  for (const auto& [name, check] : known) {
    if (const auto* inner = v.get_object().if_contains(name); inner && !check(*inner)) return false;
  }
  return true;
}

// Any object passes, whatever it holds.
bool any_object(const boost::json::value& v) { return v.is_object(); }
bool boolean(const boost::json::value& v) { return v.is_bool(); }

// An object whose every member holds an object.
bool object_map(const boost::json::value& v) {
  // An empty object passes. A single member whose value is not an object fails the whole map.
  if (!v.is_object()) return false;
  for (const auto& entry : v.get_object()) {
    if (!entry.value().is_object()) return false;
  }
  return true;
}

// Each check below applies object_with one level down. The only typed leaf is "listChanged", a
// boolean; the other known leaves only need to be objects.
bool roots(const boost::json::value& v) { return object_with(v, {{"listChanged", boolean}}); }
bool sampling(const boost::json::value& v) { return object_with(v, {{"context", any_object}, {"tools", any_object}}); }
bool elicitation(const boost::json::value& v) { return object_with(v, {{"form", any_object}, {"url", any_object}}); }
bool task_sampling(const boost::json::value& v) { return object_with(v, {{"createMessage", any_object}}); }
bool task_elicitation(const boost::json::value& v) { return object_with(v, {{"create", any_object}}); }
bool task_requests(const boost::json::value& v) {
  return object_with(v, {{"sampling", task_sampling}, {"elicitation", task_elicitation}});
}
// "requests" nests one level further, through task_requests into the sampling and elicitation task
// checks.
bool tasks(const boost::json::value& v) {
  return object_with(v, {{"list", any_object}, {"cancel", any_object}, {"requests", task_requests}});
}

}  // namespace

// Anything that is not an object fails here, including null and arrays.
bool client_capabilities_fit(const boost::json::value& capabilities) {
  return object_with(capabilities, {{"experimental", object_map},
                                    {"roots", roots},
                                    {"sampling", sampling},
                                    {"elicitation", elicitation},
                                    {"tasks", tasks},
                                    {"extensions", object_map}});
}

}  // namespace mcp
