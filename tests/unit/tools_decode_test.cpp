// Decoding of tool arguments: key order, strict types, the reason texts and the value descriptions.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <boost/json.hpp>

#include "mcp/tools/decode_params.h"

namespace verdanote {
namespace {

namespace json = boost::json;

// The decoding message, or the decoded fields as "key=value" (no value: "key=-") joined by ' '.
template <class Record>
std::string outcome(const json::object* arguments) {
  // On failure, the outcome is checked to be JSON-RPC's invalid-params code with no data, and only
  // the message is returned for comparison.
  auto decoded = decode_params<Record>(arguments);
  if (!decoded) {
    EXPECT_EQ(decoded.error().code, -32602);
    EXPECT_FALSE(decoded.error().data.has_value());
    return decoded.error().message;
  }
  std::string out;
  // Fields are walked in their declared order, which gives the order of the "key=value" text. Each
  // entry holds a variant of member pointers, which is visited to reach the decoded member.
  for (const auto& field : RecordFields<Record>::fields) {
    out += out.empty() ? "" : " ";
    out += std::string(field.key) + "=";
    std::visit(
        [&](auto pointer) {
          const auto& member = decoded.value().*pointer;
          using Member = std::decay_t<decltype(member)>;
          // The else branch covers the remaining member type, an optional number, which is printed
          // with to_string.
          if constexpr (std::is_same_v<Member, std::string>) {
            out += member;
          } else if constexpr (std::is_same_v<Member, bool>) {
            out += member ? "true" : "false";
          } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
            out += member ? *member : "-";
          } else {
            out += member ? std::to_string(*member) : "-";
          }
        },
        field.member);
  }
  return out;
}

// Lets cases pass an object directly, with no pointer taken at each call site.
template <class Record>
std::string outcome(const json::object& arguments) {
  return outcome<Record>(&arguments);
}

// Every decoding failure message starts with this text.
const std::string kPrefix = "failed to deserialize parameters: ";

TEST(DecodeParams, PathParams) {
  const struct {
    json::object arguments;
    std::string expected;
  } cases[] = {
      {{}, kPrefix + "missing field `path`"},
      {{{"path", nullptr}}, kPrefix + "invalid type: null, expected a string"},
      {{{"path", 42}}, kPrefix + "invalid type: integer `42`, expected a string"},
      {{{"path", json::array{1}}}, kPrefix + "invalid type: sequence, expected a string"},
      {{{"path", json::object{}}}, kPrefix + "invalid type: map, expected a string"},
      {{{"path", true}}, kPrefix + "invalid type: boolean `true`, expected a string"},
      // Keys match byte for byte; unknown keys are skipped whatever they hold.
      {{{"Path", "/a"}}, kPrefix + "missing field `path`"},
      {{{"path ", "/a"}}, kPrefix + "missing field `path`"},
      {{{"extra", json::object{{"x", json::array{json::array{}, nullptr}}}}, {"path", "/a"}}, "path=/a"},
      {{{"path", ""}}, "path="},
      {{{"path", " /a b "}}, "path= /a b "},
  };
  // A null arguments pointer decodes as an empty object would, so the required key is reported
  // missing.
  EXPECT_EQ(outcome<PathParams>(nullptr), kPrefix + "missing field `path`");
  for (const auto& c : cases) EXPECT_EQ(outcome<PathParams>(c.arguments), c.expected) << json::serialize(c.arguments);
}

// Wrong types are checked by key in byte order before any required field is found missing. For
// example, with path=1 and content=2, the message reports content, because "content" < "path".
TEST(DecodeParams, WriteDocumentReportsTheSmallestWrongKeyBeforeAnyMissingField) {
  const struct {
    json::object arguments;
    std::string expected;
  } cases[] = {
      // Built with "path" first: "content" still sorts before it.
      {{{"path", 1}, {"content", 2}}, kPrefix + "invalid type: integer `2`, expected a string"},
      {{{"path", 1}}, kPrefix + "invalid type: integer `1`, expected a string"},
      {{}, kPrefix + "missing field `path`"},
      {{{"content", "x"}}, kPrefix + "missing field `path`"},
      {{{"path", "/a"}}, kPrefix + "missing field `content`"},
      {{{"path", "/a"}, {"content", ""}}, "path=/a content= create=false expectedRevision=-"},
      {{{"path", "/a"}, {"content", "x"}, {"create", true}, {"expectedRevision", nullptr}},
       "path=/a content=x create=true expectedRevision=-"},
      {{{"path", "/a"}, {"content", "x"}, {"expectedRevision", ""}},
       "path=/a content=x create=false expectedRevision="},
      {{{"create", nullptr}}, kPrefix + "invalid type: null, expected a boolean"},
      {{{"create", "true"}}, kPrefix + "invalid type: string \"true\", expected a boolean"},
      {{{"create", 1}}, kPrefix + "invalid type: integer `1`, expected a boolean"},
      {{{"expectedRevision", 7}, {"path", "/a"}}, kPrefix + "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<WriteDocumentParams>(c.arguments), c.expected) << json::serialize(c.arguments);
  }
}

// Negative integers are a wrong value, while any float is a wrong type, even a whole one such as
// 2.0, which prints as "2.0".
TEST(DecodeParams, ListProjectFilesLimitIsAStrictU64) {
  const struct {
    json::value limit;
    std::string expected;
  } cases[] = {
      {0, "projectPath=/p cursor=- limit=0"},
      {std::numeric_limits<std::uint64_t>::max(), "projectPath=/p cursor=- limit=18446744073709551615"},
      {nullptr, "projectPath=/p cursor=- limit=-"},
      {-1, kPrefix + "invalid value: integer `-1`, expected u64"},
      {std::numeric_limits<std::int64_t>::min(),
       kPrefix + "invalid value: integer `-9223372036854775808`, expected u64"},
      {2.0, kPrefix + "invalid type: floating point `2.0`, expected u64"},
      {1e2, kPrefix + "invalid type: floating point `100.0`, expected u64"},
      {1.8446744073709552e19, kPrefix + "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {-0.0, kPrefix + "invalid type: floating point `-0.0`, expected u64"},
      {"20", kPrefix + "invalid type: string \"20\", expected u64"},
      {true, kPrefix + "invalid type: boolean `true`, expected u64"},
      {json::array{}, kPrefix + "invalid type: sequence, expected u64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<ListProjectFilesParams>(json::object{{"projectPath", "/p"}, {"limit", c.limit}}), c.expected)
        << json::serialize(c.limit);
  }
  // A wrong limit wins over the missing projectPath.
  EXPECT_EQ(outcome<ListProjectFilesParams>(json::object{{"limit", -1}}),
            kPrefix + "invalid value: integer `-1`, expected u64");
  // A valid cursor alone still leaves the required projectPath missing.
  EXPECT_EQ(outcome<ListProjectFilesParams>(json::object{{"cursor", "a/b"}}), kPrefix + "missing field `projectPath`");
}

TEST(DecodeParams, QuotedStringsShowTheirEscapes) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"a\nb\"c", R"("a\nb\"c")"},
      {std::string("\t\r\\\0", 4), R"("\t\r\\\0")"},
      {"\x1b\x01\x7f", R"("\u{1b}\u{1}\u{7f}")"},
      {"it's a caf\xC3\xA9 \xE2\x82\xAC", "\"it's a caf\xC3\xA9 \xE2\x82\xAC\""},
      // C1 controls, format characters and line separators are not printable.
      {"\xC2\x85\xE2\x80\x8B\xE2\x80\xA8", R"("\u{85}\u{200b}\u{2028}")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<WriteDocumentParams>(json::object{{"create", c.text}}),
              kPrefix + "invalid type: string " + c.quoted + ", expected a boolean");
  }
}

// Both fields are optional, and null is read as absent.
TEST(DecodeParams, CreateScratchpadHasNoRequiredField) {
  EXPECT_EQ(outcome<CreateScratchpadParams>(nullptr), "title=- content=-");
  EXPECT_EQ(outcome<CreateScratchpadParams>(json::object{}), "title=- content=-");
  EXPECT_EQ(outcome<CreateScratchpadParams>(json::object{{"title", nullptr}, {"content", nullptr}}),
            "title=- content=-");
  EXPECT_EQ(outcome<CreateScratchpadParams>(json::object{{"title", " T "}, {"content", "# x"}}),
            "title= T  content=# x");
  // "content" sorts before "title", so the boolean in content is reported rather than the integer
  // in title.
  EXPECT_EQ(outcome<CreateScratchpadParams>(json::object{{"title", 1}, {"content", false}}),
            kPrefix + "invalid type: boolean `false`, expected a string");
}

// Whole values keep ".0". The exponent form starts below 1e-5 and at 1e16, with "e+" for positive
// exponents. Digits are the shortest that still read back to the same double, as 5e-324 and
// 1.7976931348623157e+308 show.
TEST(DecodeParams, FloatText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {0.05, "0.05"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.2345e-7, "1.2345e-7"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {-2.5e20, "-2.5e+20"},
      {1.8446744073709552e19, "1.8446744073709552e+19"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace verdanote
