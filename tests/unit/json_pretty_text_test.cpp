// Pretty text written straight from records is byte for byte what the value-tree printer gave for
// the same values, escaped once as the answer line carries it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "mcp/json/json_text.h"
#include "mcp/json/pretty_text.h"
#include "value_tree_text.h"

namespace {

using mcp::json::PrettyText;
using verdanote::testing::awkward_strings;
using verdanote::testing::escaped_pretty_tree;
using verdanote::testing::pretty_tree;
namespace json = boost::json;

// Drives the writer over a tree of objects, arrays, strings, numbers, booleans and nulls.
void write(PrettyText& text, const json::value& v) {
  // Checks run object, array, bool, unsigned number, null; whatever none of them matches goes to
  // the string branch, so the trees built here hold no number kinds other than uint64.
  if (v.is_object()) {
    text.begin_object();
    for (const auto& member : v.get_object()) {
      // The key goes out before its value, and the value may itself be a whole nested container
      // written by the recursive call.
      text.key(member.key());
      write(text, member.value());
    }
    // The same end() closes objects and arrays alike, so the writer itself must know which kind of
    // container is open.
    text.end();
  } else if (v.is_array()) {
    text.begin_array();
    for (const auto& element : v.get_array()) write(text, element);
    text.end();
  } else if (v.is_bool()) {
    text.boolean(v.get_bool());
  } else if (v.is_uint64()) {
    text.number(v.get_uint64());
  } else if (v.is_null()) {
    text.null();
  } else {
    text.string(v.get_string());
  }
}

// The reference itself: the layout the answers have always had.
TEST(ValueTreeText, PrettyLayout) {
  // Pins the reference layout: two-space indent per level, a space after each colon, and empty
  // containers kept on one line as {} and [].
  const auto v = json::parse(R"({"a":[1,{"b":true}],"c":{},"d":[],"e":null,"f":"x"})");
  EXPECT_EQ(pretty_tree(v),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": true\n    }\n  ],\n  \"c\": {},\n  \"d\": [],\n"
            "  \"e\": null,\n  \"f\": \"x\"\n}");
  EXPECT_EQ(pretty_tree(json::array()), "[]");
}

TEST(PrettyText, WritesWhatThePrettyPrinterWroteEscaped) {
  std::vector<json::value> cases = {
      json::array{},
      json::object{},
      json::array{json::object{}, json::array{}, json::object{}},
      json::array{json::array{json::array{}}, json::array{true, false}},
      json::object{{"files", json::array{}}, {"done", true}, {"nested", json::object{{"a", json::array{"x"}}}}},
      json::object{{"cursor", nullptr}, {"list", json::array{nullptr, nullptr}}},
      json::value("top"),
      json::value(false),
      json::value(nullptr),
      json::value(std::uint64_t{7}),
  };
  // Each awkward string serves as both key and value, so escaping is checked on both sides of the
  // colon.
  json::object every;
  json::array strings;
  for (const std::string& s : awkward_strings()) {
    every[s] = s;
    strings.emplace_back(s);
  }
  json::array numbers;
  for (const std::uint64_t n : verdanote::testing::kAwkwardNumbers) numbers.emplace_back(n);
  every["list"] = strings;
  every["numbers"] = numbers;
  cases.emplace_back(every);
  // The same large object twice inside one array adds nesting depth and repeats keys across
  // siblings.
  cases.emplace_back(json::array{every, strings, numbers, every});
  for (const json::value& v : cases) {
    PrettyText text;
    write(text, v);
    // The writer's body must equal the tree printer's text after one more escaping; the compact
    // form of the value is printed on failure.
    EXPECT_EQ(text.finish().body(), escaped_pretty_tree(v)) << mcp::json::compact(v);
  }
}

TEST(PrettyText, QuotedSizeIsTheExactSizeOfAStringValue) {
  for (const std::string& s : awkward_strings()) {
    PrettyText text;
    text.string(s);
    // quoted_size must predict the full written length, quotes and escapes included, without
    // writing anything.
    EXPECT_EQ(text.finish().body().size(), PrettyText::quoted_size(s)) << mcp::json::compact(json::value(s));
  }
}

}  // namespace
