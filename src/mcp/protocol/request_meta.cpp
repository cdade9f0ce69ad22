// Per-request metadata: reading the two keys and the texts of their errors.
#include "mcp/protocol/request_meta.h"

#include "mcp/json/json_text.h"
#include "mcp/protocol/client_capabilities.h"
#include "mcp/protocol/versions.h"

namespace mcp {

// The pointer points into `params` and lives only as long as it does; a "_meta" that is not an
// object counts as absent.
const boost::json::object* request_meta(const boost::json::object* params) {
  if (!params) return nullptr;
  const auto* meta = params->if_contains("_meta");
  return meta && meta->is_object() ? &meta->get_object() : nullptr;
}

MetaVersion meta_version(const boost::json::object* meta) {
  const auto* v = meta ? meta->if_contains(kMetaVersionKey) : nullptr;
  // A version that is present but not a string, such as a number, reads as absent, just like a
  // missing key.
  if (!v || !v->is_string()) return {};
  return {true, v->get_string()};
}

std::string failing_meta_keys(const boost::json::object* meta) {
  std::string keys;
  // Both keys may fail together, giving the version key, then ", ", then the capabilities key; a
  // null meta fails both.
  if (!meta_version(meta).present) keys.append(kMetaVersionKey);
  const auto* caps = meta ? meta->if_contains(kMetaCapabilitiesKey) : nullptr;
  if (!caps || !client_capabilities_fit(*caps)) {
    if (!keys.empty()) keys += ", ";
    keys.append(kMetaCapabilitiesKey);
  }
  return keys;
}

std::string unsupported_version_data(std::string_view requested) {
  std::string out = R"({"requested":)";
  json::append_quoted(out, requested);
  out += R"(,"supported":[)";
  // The supported versions are listed in kKnownVersions' order, with a comma before each one but
  // the first.
  for (std::size_t i = 0; i < kKnownVersions.size(); ++i) {
    if (i) out += ',';
    json::append_quoted(out, kKnownVersions[i]);
  }
  out += "]}";
  return out;
}

}  // namespace mcp
