// ServiceError text forms, tool results and the JSON text they rely on.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "mcp/core/record_text.h"
#include "mcp/core/service_error.h"
#include "mcp/core/tool_result.h"
#include "mcp/json/json_text.h"

namespace verdanote {
namespace {

// unknown_command maps to the invalidArguments code. display_text joins code and message with ":
// ". error_json puts code before message with no spaces. debug_string quotes both fields in a
// struct-like form.
TEST(ServiceError, DisplayTextAndCompactJson) {
  const ServiceError e = ServiceError::unknown_command("x");
  EXPECT_EQ(e.display_text(), "invalidArguments: Unknown command: x");
  EXPECT_EQ(error_json(e), R"({"code":"invalidArguments","message":"Unknown command: x"})");
  EXPECT_EQ(e.debug_string(), R"(ServiceError { code: "invalidArguments", message: "Unknown command: x" })");
}

// Pins the fallback text in two ways: byte for byte to the compact JSON of a default
// internalError, and to a length of 58. Any change to that error's message or layout breaks this
// test.
TEST(ServiceError, FallbackTextIsFixed) {
  EXPECT_EQ(kErrorFallbackText.size(), 58u);
  EXPECT_EQ(kErrorFallbackText, error_json(ServiceError(ErrorKind::internalError)));
}

// Only file_exists becomes documentAlreadyExists; any other cause, such as permission_denied,
// becomes documentWriteFailed. The message is fixed and does not depend on the error code, so
// default-constructed codes still give the fixed texts.
TEST(ServiceError, CreateOpenErrorTellsAlreadyExistsApart) {
  EXPECT_EQ(create_open_error(std::make_error_code(std::errc::file_exists)).code(), "documentAlreadyExists");
  const auto other = create_open_error(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(other.code(), "documentWriteFailed");
  EXPECT_EQ(other.message(), "The document could not be created.");
  EXPECT_EQ(update_failed_error({}).message(), "The document could not be updated.");
  EXPECT_EQ(read_before_write_error({}).message(), "The document could not be read before writing.");
  EXPECT_EQ(sensitive_file_error().message(), "Verdanote does not expose this file's contents to agents.");
}

TEST(JsonText, EscapesExactlyTheControlCharactersQuoteAndBackslash) {
  const std::string in = std::string("a\"b\\c/d\x7f\b\f\n\r\t\x01\x1f") + "\xC3\xA9";
  std::string out;
  mcp::json::append_quoted(out, in);
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\x7f\\b\\f\\n\\r\\t\\u0001\\u001f\xC3\xA9\"");
}

// compact keeps members in parsed order, adds no whitespace, and writes empty containers as {} and
// [].
TEST(JsonText, CompactLayout) {
  const auto v = boost::json::parse(R"({"a":[1,{"b":true}],"c":{},"d":[],"e":null,"f":"x"})");
  EXPECT_EQ(mcp::json::compact(v), R"({"a":[1,{"b":true}],"c":{},"d":[],"e":null,"f":"x"})");
}

// Both kinds of tool result hold their text escaped once, as the answer line carries it.
TEST(ToolResult, RecordAsWrittenAndErrorAsCompactJson) {
  RecordWriter writer(0);
  writer.begin_object().key("path").string("/a \"b\"").key("n").number(1);
  const auto ok = tool_success_result(writer.end().finish());
  EXPECT_FALSE(ok.is_error);
  // The record is pretty-printed with a two-space indent and then escaped once. Its newlines
  // appear as \n, and the quotes inside the path, already escaped in the record, gain a second
  // layer: \"b\" becomes \\\"b\\\".
  EXPECT_EQ(ok.text.body(), R"({\n  \"path\": \"/a \\\"b\\\"\",\n  \"n\": 1\n})");
  // The error side carries error_json's compact text, escaped once in the same way.
  const auto err = tool_error_result(ServiceError(ErrorKind::pathOutsideApprovedScope));
  EXPECT_TRUE(err.is_error);
  EXPECT_EQ(
      err.text.body(),
      R"({\"code\":\"pathOutsideApprovedScope\",\"message\":\"The requested path is outside the scope allowed in Verdanote Agent Access settings.\"})");
}

}  // namespace
}  // namespace verdanote
