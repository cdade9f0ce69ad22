// Generation, checking and per-thread caching of the parameter records' input schemas.
#include "mcp/tools/input_schemas.h"

#include <algorithm>
#include <unordered_map>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace verdanote {
namespace {

namespace json = boost::json;

// `value` with the members of every object in it sorted by the bytes of their keys: schemas are
// free-form objects and reach the peer in that order, whatever order they were built in.
json::value sorted_by_key(const json::value& value) {
  // Arrays keep their item order and only object members are reordered, at every depth. Scalars
  // are returned unchanged.
  if (const auto* array = value.if_array()) {
    json::array out;
    for (const auto& item : *array) out.push_back(sorted_by_key(item));
    return out;
  }
  const auto* object = value.if_object();
  if (object == nullptr) return value;
  std::vector<const json::key_value_pair*> members;
  for (const auto& member : *object) members.push_back(&member);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return std::string_view(a->key()) < std::string_view(b->key()); });
  json::object out;
  // The members go into a fresh object in sorted order, and the object keeps insertion order, so
  // the sort shows in the output.
  for (const auto* member : members) out.emplace(member->key(), sorted_by_key(member->value()));
  return out;
}

// For example, an optional count becomes type ["integer","null"] with format uint, minimum 0, its
// description and default null.
json::object property_schema(const SchemaField& field) {
  json::object property;
  switch (field.kind) {
    case FieldKind::kRequiredText: property["type"] = "string"; break;
    case FieldKind::kOptionalText: property["type"] = json::array{"string", "null"}; break;
    case FieldKind::kOptionalCount:
      property["type"] = json::array{"integer", "null"};
      property["format"] = "uint";
      property["minimum"] = 0;
      break;
    case FieldKind::kFlag: property["type"] = "boolean"; break;
  }
  property["description"] = field.description;
  // Flags default to false and optional fields to null; required text gets no default and is
  // listed under "required" instead.
  if (field.kind == FieldKind::kFlag) {
    property["default"] = false;
  } else if (field.kind != FieldKind::kRequiredText) {
    property["default"] = nullptr;
  }
  return property;
}

}  // namespace

// Empty "properties" and "required" are left out, so a record with no fields yields only type,
// title and $schema. "required" keeps field-list order, since sorting reorders only object
// members.
json::object generate_schema(std::string_view title, std::span<const SchemaField> fields) {
  json::object schema;
  schema["type"] = "object";
  json::object properties;
  json::array required;
  for (const auto& field : fields) {
    properties[field.key] = property_schema(field);
    if (field.kind == FieldKind::kRequiredText) required.push_back(json::string(field.key));
  }
  if (!properties.empty()) schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  schema["title"] = title;
  schema["$schema"] = kJsonSchemaDialect;
  // Sorting last makes the key order independent of the assignment order above.
  return std::move(sorted_by_key(schema).as_object());
}

// Only the root "type" is checked. The returned copy drops title and description, so the title set
// by generate_schema never appears in a cached schema.
Result<json::object, std::string> check_input_schema(const json::object& schema) {
  const auto type = schema.find("type");
  if (type == schema.end()) return std::string("the root has no \"type\" member");
  if (!type->value().is_string()) return std::string("the root \"type\" is not a string");
  if (type->value().get_string() != "object") {
    return "the root \"type\" is \"" + std::string(type->value().get_string()) + "\", not \"object\"";
  }
  json::object checked = schema;
  checked.erase("title");
  checked.erase("description");
  return checked;
}

namespace detail {

// Each thread generates and checks a record's schema once. A failed check is cached too, so the
// same reason is returned later without generating again.
SchemaOutcome cached_input_schema(std::type_index record, json::object (*generate)()) {
  // Only the owning thread ever touches its cache, so it needs no lock.
  thread_local std::unordered_map<std::type_index, SchemaOutcome> cache;
  if (const auto hit = cache.find(record); hit != cache.end()) return hit->second;
  auto checked = check_input_schema(generate());
  SchemaOutcome outcome = checked ? SchemaOutcome(std::make_shared<const json::object>(std::move(checked).value()))
                                  : SchemaOutcome(std::move(checked).error());
  return cache.emplace(record, std::move(outcome)).first->second;
}

}  // namespace detail

// The function-local static is built once, under the language's thread-safe initialization, and
// every caller shares the same object. Unlike generated schemas, it has no title, $schema or
// required.
Schema empty_object_schema() {
  static const Schema schema = std::make_shared<const json::object>(json::object{
      {"properties", json::object()},
      {"type", "object"},
  });
  return schema;
}

}  // namespace verdanote
