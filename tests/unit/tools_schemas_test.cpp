// The parameter records' input schemas as the peer receives them, the input-schema check and the
// per-thread sharing of schemas.
#include <gtest/gtest.h>

#include <thread>

#include <boost/json.hpp>

#include "mcp/json/json_text.h"
#include "mcp/tools/input_schemas.h"

namespace verdanote {
namespace {

// Turns a refused schema into text starting "rejected: " plus the reason, so a failing comparison
// shows why instead of reading an empty result.
template <class Record>
std::string schema_text() {
  auto schema = input_schema<Record>();
  if (!schema) return "rejected: " + schema.error();
  return mcp::json::compact(*schema.value());
}

TEST(InputSchemas, ExactTextOfEachRecord) {
  // Each expected text is compared whole, so any change to a description, default or member order
  // shows up here.
  EXPECT_EQ(schema_text<PathParams>(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"path":{"description":)"
            R"("Absolute path inside a Verdanote Project or Scratchpad allowed in Agent Access","type":"string"}},)"
            R"("required":["path"],"type":"object"})");
  // No "required" member at all: the record has no required field.
  EXPECT_EQ(schema_text<CreateScratchpadParams>(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"content":{"default":null,)"
            R"("description":"Optional Markdown body placed below the Scratchpad title","type":["string","null"]},)"
            R"("title":{"default":null,"description":"Optional Scratchpad title. Its exact trimmed value becomes )"
            R"(the Markdown heading and a sanitized form becomes the filename. Date and time are used when )"
            R"(omitted","type":["string","null"]}},"type":"object"})");
  // Optional fields carry a null default and a type list ending in "null". The unsigned limit also
  // gets format uint and minimum 0.
  EXPECT_EQ(schema_text<ListProjectFilesParams>(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"cursor":{"default":null,)"
            R"("description":"Optional relative-path cursor returned by the previous page","type":["string",)"
            R"("null"]},"limit":{"default":null,"description":"Maximum files to return; defaults to 500 and is )"
            R"(capped at 1000","format":"uint","minimum":0,"type":["integer","null"]},"projectPath":{)"
            R"("description":"Absolute path of one Project allowed in Agent Access","type":"string"}},)"
            R"("required":["projectPath"],"type":"object"})");
  // Properties sorted by key, "required" in field order.
  EXPECT_EQ(schema_text<WriteDocumentParams>(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"content":{"description":)"
            R"("Complete UTF-8 content to write","type":"string"},"create":{"default":false,"description":"Set )"
            R"(true only to create a missing document without overwriting","type":"boolean"},"expectedRevision":)"
            R"({"default":null,"description":"Revision returned by read_document; required for updates and )"
            R"(omitted for creates","type":["string","null"]},"path":{"description":"Absolute destination path )"
            R"(inside a Read & write Project or Scratchpad scope","type":"string"}},"required":["path","content"],)"
            R"("type":"object"})");
  // The shared empty schema has no "$schema" member, unlike the generated ones.
  EXPECT_EQ(mcp::json::compact(*empty_object_schema()), R"({"properties":{},"type":"object"})");
}

TEST(InputSchemas, GenerationNamesTheRecordAndTheCheckRemovesIt) {
  const SchemaField fields[] = {{"b", "B", FieldKind::kRequiredText}, {"a", "A", FieldKind::kFlag}};
  // Fields are given b then a, yet the text lists properties a then b. Only the text field b is
  // required, and the flag gets default false.
  const auto generated = generate_schema("Sample", fields);
  EXPECT_EQ(mcp::json::compact(generated),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"a":{"default":false,)"
            R"("description":"A","type":"boolean"},"b":{"description":"B","type":"string"}},"required":["b"],)"
            R"("title":"Sample","type":"object"})");

  // Works on a copy, so the generated schema keeps its title.
  auto with_description = generated;
  with_description["description"] = "about it";
  const auto checked = check_input_schema(with_description);
  ASSERT_TRUE(checked);
  EXPECT_FALSE(checked.value().contains("title"));
  EXPECT_FALSE(checked.value().contains("description"));
  // Four members remain: $schema, properties, required and type.
  EXPECT_EQ(checked.value().size(), 4u);
}

TEST(InputSchemas, CheckRefusesARootThatIsNotAnObjectType) {
  // Each root is refused with its own reason. A type list is refused even though it names object.
  const struct {
    const char* schema;
    const char* reason;
  } cases[] = {
      {R"({"properties":{}})", "the root has no \"type\" member"},
      {R"({"type":"array"})", "the root \"type\" is \"array\", not \"object\""},
      {R"({"type":["object","null"]})", "the root \"type\" is not a string"},
  };
  for (const auto& c : cases) {
    // Each text is parsed and passed as its root object, which is what check_input_schema takes.
    const auto checked = check_input_schema(boost::json::parse(c.schema).as_object());
    ASSERT_FALSE(checked) << c.schema;
    // The reason is the bare message; the tool table later prefixes it with the record name.
    EXPECT_EQ(checked.error(), c.reason);
  }
}

TEST(InputSchemas, OneSharedObjectPerThreadAndRecord) {
  const auto first = input_schema<PathParams>().value();
  // A second call on the same thread returns the same object, and another record gets a different
  // one.
  EXPECT_EQ(input_schema<PathParams>().value().get(), first.get());
  EXPECT_NE(input_schema<WriteDocumentParams>().value().get(), first.get());

  // Another thread keeps a cache of its own: an equal schema, not the same object.
  Schema other;
  // The thread is joined before other is read, so the assignment has finished.
  std::thread([&] { other = input_schema<PathParams>().value(); }).join();
  EXPECT_NE(other.get(), first.get());
  EXPECT_EQ(*other, *first);

  // The empty schema is likewise one shared object across calls.
  EXPECT_EQ(empty_object_schema().get(), empty_object_schema().get());
}

}  // namespace
}  // namespace verdanote
