// The one-pass record writer lays out a record exactly as the value-tree pretty printer does, and
// in its escaped form exactly as that text escaped once more.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "mcp/documents/record_text.h"
#include "mcp/json/json_text.h"

namespace verdanote {
namespace {

TEST(RecordText, MatchesThePrettyLayoutOfTheSameRecord) {
  const std::string awkward = std::string("quote \" backslash \\ nl \n tab \t nul ", 36) + std::string(1, '\0') +
                              " \x01 \x1F del \x7F \xE2\x9C\x93 /slash";
  boost::json::object record;
  record["path"] = "/p/\xE2\x80\xA8 doc.md";
  record["content"] = awkward;
  record["empty"] = "";
  record["created"] = true;
  record["other"] = false;
  const std::string pretty = mcp::json::pretty(record);
  std::string escaped_pretty;
  mcp::json::append_escaped(escaped_pretty, pretty);
  auto write = [&](RecordText::Form form) {
    return RecordText(awkward.size(), form)
        .string("path", "/p/\xE2\x80\xA8 doc.md")
        .string("content", awkward)
        .string("empty", "")
        .boolean("created", true)
        .boolean("other", false)
        .finish();
  };
  EXPECT_EQ(write(RecordText::Form::Plain), pretty);
  EXPECT_EQ(write(RecordText::Form::Escaped), escaped_pretty);
  EXPECT_EQ(boost::json::parse(pretty).at("content").as_string(), awkward);
  EXPECT_EQ(RecordText(0, RecordText::Form::Plain).finish(), "{}");
  EXPECT_EQ(RecordText(0, RecordText::Form::Escaped).finish(), "{}");
}

}  // namespace
}  // namespace verdanote
