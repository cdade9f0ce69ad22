// The shape of the client capabilities a peer declares, in initialize params and in a request's
// "_meta": the members the protocol defines must have their defined form; other members are free.
#pragma once

#include <boost/json/value.hpp>

namespace mcp {

// True when `capabilities` is an object whose known members have the protocol's form: roots,
// sampling, elicitation and tasks objects (with their own known members: "listChanged" a
// boolean, the others objects), and "experimental" and "extensions" maps whose every value is an
// object. Unknown members, at any depth, are accepted whatever they hold.
bool client_capabilities_fit(const boost::json::value& capabilities);

}  // namespace mcp
