// The protocol line reader: number classification by the number's own text, numbers beyond a
// double, repeated keys, UTF-8 and nesting limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "mcp/protocol/message_parser.h"

namespace {
namespace bj = boost::json;
using mcp::MessageParser;

// Integers in int64 range are int64, and those above it up to the uint64 maximum are uint64.
// Anything further, any fraction or exponent, and minus zero are double: 18446744073709551616, one
// past the uint64 maximum, becomes a double.
TEST(MessageParser, NumbersAreSettledByTheirText) {
  MessageParser parser;
  struct Case {
    std::string text;
    bj::kind kind;
  } cases[] = {
      {"0", bj::kind::int64},
      {"-1", bj::kind::int64},
      {"-9223372036854775808", bj::kind::int64},
      {"9223372036854775808", bj::kind::uint64},
      {"18446744073709551615", bj::kind::uint64},
      {"-0", bj::kind::double_},
      {"-0.0", bj::kind::double_},
      {"2.0", bj::kind::double_},
      {"1e3", bj::kind::double_},
      {"18446744073709551616", bj::kind::double_},
      {"-9223372036854775809", bj::kind::double_},
      {"1e-400", bj::kind::double_},
  };
  for (const auto& c : cases) {
    const auto v = parser.parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  // Minus zero kept as a double keeps its sign bit, which an integer zero could not.
  const auto minus_zero = parser.parse("[-0]");
  ASSERT_TRUE(minus_zero);
  const double d = minus_zero->as_array().at(0).as_double();
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(std::signbit(d));
  EXPECT_EQ(parser.parse("18446744073709551616")->as_double(), 18446744073709551616.0);
  // An exponent this small rounds to zero and is accepted, unlike 1e400, which is rejected below.
  EXPECT_EQ(parser.parse("1e-400")->as_double(), 0.0);
}

TEST(MessageParser, FloatsAreCorrectlyRounded) {
  MessageParser parser;
  // The texts include the smallest normal and subnormal doubles, the largest double, an integer
  // just past exact double range and a mantissa longer than a double holds. Each must equal the C
  // library's strtod of the same text.
  for (const char* text : {"0.1", "2.2250738585072011e-308", "9007199254740993", "1.7976931348623157e308",
                           "0.30000000000000004", "123456789012345678901234567890e-10", "4.9406564584124654e-324"}) {
    const auto v = parser.parse(std::string("[") + text + "]");
    ASSERT_TRUE(v) << text;
    const auto& n = v->as_array().at(0);
    const double got = n.to_number<double>();
    EXPECT_EQ(got, std::strtod(text, nullptr)) << text;
  }
}

TEST(MessageParser, UnreadableLines) {
  MessageParser parser;
  // Nesting exactly kMaxDepth arrays deep is accepted; one level more is in the rejected list.
  const std::string deep_ok = std::string(MessageParser::kMaxDepth, '[') + std::string(MessageParser::kMaxDepth, ']');
  const std::string too_deep =
      std::string(MessageParser::kMaxDepth + 1, '[') + std::string(MessageParser::kMaxDepth + 1, ']');
  EXPECT_TRUE(parser.parse(deep_ok));
  EXPECT_TRUE(parser.parse(" {\"a\":\"\xC3\xA9\"} "));
  // Rejected: numbers that overflow a double, too deep nesting, strings and keys that are not
  // valid UTF-8, and two values on one line. Also rejected are the empty line, truncated input,
  // and extras such as comments, trailing commas, leading zeros, a plus sign, NaN and single
  // quotes.
  for (const std::string& text :
       {std::string("1e400"), std::string("-1e400"), std::string("{\"n\":1") + std::string(400, '0') + "}",
        std::string("[1.8e308]"), too_deep, std::string("\"\xFF\""), std::string("\"\xC0\xAF\""),
        std::string("\"\xED\xA0\x80\""), std::string("{\"\xE9\":1}"), std::string("{} {}"), std::string(""),
        std::string("nul"), std::string("[1,]"), std::string("// c\n{}"), std::string("{"), std::string("01"),
        std::string("+1"), std::string("NaN"), std::string("'a'")}) {
    EXPECT_FALSE(parser.parse(text)) << text;
    // A failure leaves the parser ready for the next line.
    EXPECT_TRUE(parser.parse("{\"ok\":true}")) << "after " << text;
  }
}

TEST(MessageParser, ARepeatedKeyKeepsItsLastValue) {
  MessageParser parser;
  // The two "path" members fold into one, so the object has two members and "path" holds "/a".
  const auto v = parser.parse(R"({"path":5,"x":1,"path":"/a"})");
  ASSERT_TRUE(v);
  const auto& obj = v->as_object();
  EXPECT_EQ(obj.size(), 2u);
  EXPECT_EQ(obj.at("path"), "/a");
}

}  // namespace

namespace {

TEST(MessageParser, LongStringsAndKeysArriveWhole) {
  // Long strings reach the handler in parts; escapes split them further.
  std::string text, json;
  // Each piece is 999 letters and an escaped newline, which the parser turns into one newline
  // byte, so the expected text is 3000000 bytes. The key alone is 200000 bytes.
  for (int i = 0; i < 3000; ++i) {
    text += std::string(999, static_cast<char>('a' + i % 26)) + "\n";
    json += std::string(999, static_cast<char>('a' + i % 26)) + "\\n";
  }
  const std::string key(200000, 'k');
  MessageParser parser;
  const auto v = parser.parse("{\"" + key + "\":\"" + json + "\"}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_object().at(key).as_string(), text);
}

}  // namespace
