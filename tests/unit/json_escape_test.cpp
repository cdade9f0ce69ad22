// JSON string escaping and the UTF-8 check over texts that cross the 16-byte blocks of the
// vectorised scans, and the growth of a buffer that a large text does not fit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mcp/core/text.h"
#include "mcp/json/json_text.h"

namespace {

std::string escaped(std::string_view s) {
  std::string out;
  mcp::json::append_escaped(out, s);
  return out;
}

TEST(JsonEscape, EveryByteAtEveryPlaceOfABlock) {
  // What each byte becomes; every byte not listed stays as it is.
  const auto expected_for = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\f': return "\\f";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      default: break;
    }
    if (c < 0x20) {
      char u[7];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      return u;
    }
    return std::string(1, static_cast<char>(c));
  };
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    for (std::size_t at : {0, 7, 8, 15, 16, 17, 31, 40}) {
      const std::string text = std::string(at, 'x') + static_cast<char>(c) + std::string(20, 'y');
      ASSERT_EQ(escaped(text), std::string(at, 'x') + expected_for(c) + std::string(20, 'y')) << b << " at " << at;
    }
  }
  // Twice is the escape of the escape.
  const std::string awkward = std::string("\" \\ \n \x01 \x7F \xE2\x9C\x93 / ") + std::string(1, '\0');
  std::string twice;
  mcp::json::append_escaped_twice(twice, awkward);
  EXPECT_EQ(twice, escaped(escaped(awkward)));
  EXPECT_EQ(twice, "\\\\\\\" \\\\\\\\ \\\\n \\\\u0001 \x7F \xE2\x9C\x93 / \\\\u0000");
}

TEST(JsonEscape, ALargeTextGrowsItsBufferOnceToWhatItNeeds) {
  // Mostly quotes: the escaped text is far larger than a buffer sized from the raw text.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += (i % 3 == 0) ? "\"q\"" : "plain text\n";
  for (int twice = 0; twice < 2; ++twice) {
    std::string out = "head";
    out.reserve(text.size() + text.size() / 8);
    if (twice) {
      mcp::json::append_escaped_twice(out, text);
    } else {
      mcp::json::append_escaped(out, text);
    }
    EXPECT_EQ(out.size(), 4 + (twice ? escaped(escaped(text)) : escaped(text)).size());
    EXPECT_GE(out.capacity() - out.size(), 64u) << "room for what closes the line";
    EXPECT_LE(out.capacity() - out.size(), 1024u) << "grown to what it needs, not doubled";
  }
}

TEST(Utf8Check, FaultsFoundWhereverTheyFallInTheBlocks) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"two, three and four bytes", "\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", true},
      {"nul and DEL", std::string("a\0\x7F", 3), true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"lone continuation", "\x80", false},
      {"cut short", "\xE2\x9C", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
  };
  for (const Case& c : cases) {
    for (std::size_t at : {0, 1, 14, 15, 30, 62, 63, 64, 100}) {
      const std::string text = std::string(at, 'a') + c.bytes;
      EXPECT_EQ(verdanote::is_valid_utf8(text), c.valid) << c.name << " at " << at;
      EXPECT_EQ(verdanote::is_valid_utf8(text + std::string(70, 'b')), c.valid)
          << c.name << " at " << at << ", text after";
    }
  }
}

}  // namespace
