// Input schemas of the parameter records, exactly as the peer receives them in tools/list:
// generated from each record's field list, checked the way the framework checks every input
// schema, and cached per thread; plus the empty-object schema of the tools without parameters.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <boost/json/object.hpp>

#include "mcp/core/result.h"
#include "mcp/core/tool_params.h"

namespace verdanote {

inline constexpr std::string_view kJsonSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// A schema shared by every tool definition that uses it; never modified once built.
using Schema = std::shared_ptr<const boost::json::object>;
// A checked schema, or the reason why the input-schema check refused it.
using SchemaOutcome = Result<Schema, std::string>;

// What schema generation needs to know of one field.
struct SchemaField {
  std::string_view key;
  std::string_view description;
  FieldKind kind;
};

// The JSON Schema 2020-12 of a record named `title` with `fields` (in field order): root "type",
// "properties", "required" (left out when no field is required), "title" and "$schema", every
// object's members in ascending byte order of their keys.
boost::json::object generate_schema(std::string_view title, std::span<const SchemaField> fields);

// The framework's input-schema check: the root "type" must be the string "object". Returns a copy
// without the root "title" and "description", or the reason for refusing the schema.
Result<boost::json::object, std::string> check_input_schema(const boost::json::object& schema);

namespace detail {
// The calling thread's cached outcome for `record`; generates and checks it on the first lookup.
SchemaOutcome cached_input_schema(std::type_index record, boost::json::object (*generate)());
}  // namespace detail

// The input schema of `Record` for the calling thread: the same shared object on every lookup of
// that thread, or the rejection text (which the four records never get).
template <class Record>
SchemaOutcome input_schema() {
  return detail::cached_input_schema(typeid(Record), [] {
    std::vector<SchemaField> fields;
    fields.reserve(std::size(RecordFields<Record>::fields));
    for (const auto& field : RecordFields<Record>::fields) {
      fields.push_back({field.key, field.description, kind_of(field)});
    }
    // The title is the record's own name, without its namespace.
    std::string_view title = RecordFields<Record>::type_name;
    title.remove_prefix(title.rfind(':') + 1);
    return generate_schema(title, fields);
  });
}

// The input schema of list_projects and list_scratchpads, {"properties":{},"type":"object"}: one
// instance for the whole process, built on first use.
Schema empty_object_schema();

}  // namespace verdanote
