// Pretty text written straight from records is byte for byte what the value-tree printer gives for
// the same values, and in its escaped form what that text gives escaped once more; list_projects,
// written that way, answers exactly as its value tree did.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "mcp/access/access_handlers.h"
#include "mcp/json/json_text.h"
#include "mcp/json/pretty_text.h"

namespace {

using mcp::json::PrettyText;
namespace json = boost::json;

// Drives the writer over a tree of objects, arrays, strings and booleans.
void write(PrettyText& text, const json::value& v) {
  if (v.is_object()) {
    text.begin_object();
    for (const auto& member : v.get_object()) {
      text.key(member.key());
      write(text, member.value());
    }
    text.end();
  } else if (v.is_array()) {
    text.begin_array();
    for (const auto& element : v.get_array()) write(text, element);
    text.end();
  } else if (v.is_bool()) {
    text.boolean(v.get_bool());
  } else {
    text.string(v.get_string());
  }
}

std::string escaped(std::string_view s) {
  std::string out;
  mcp::json::append_escaped(out, s);
  return out;
}

// Strings that every escape and every kind of byte pass through: quotes, backslashes, each control
// with a short escape and some without, NUL, DEL, a separator JSON leaves alone, several scripts,
// bytes that are no UTF-8, and runs long enough for the 16-byte scan.
const std::string kAwkward[] = {
    "",
    "plain",
    "quote \" and \\ backslash \\\" both",
    std::string("nul \0 one \x01 unit \x1F del \x7F", 24),
    "\b\f\n\r\t\v",
    "/slash \xE2\x80\xA8 line separator \xF0\x9F\x93\x9D emoji \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
    "lone \xFF byte \xC3",
    std::string(40, '"') + std::string(33, '\\') + std::string(17, '\n') + std::string(70, 'x'),
};

TEST(PrettyText, WritesWhatThePrettyPrinterWritesInBothForms) {
  std::vector<json::value> cases = {
      json::array{},
      json::object{},
      json::array{json::object{}, json::array{}, json::object{}},
      json::array{json::array{json::array{}}, json::array{true, false}},
      json::object{{"files", json::array{}}, {"done", true}, {"nested", json::object{{"a", json::array{"x"}}}}},
      json::value("top"),
      json::value(false),
  };
  json::object every;
  json::array strings;
  for (const std::string& s : kAwkward) {
    every[s] = s;
    strings.emplace_back(s);
  }
  every["list"] = strings;
  cases.emplace_back(every);
  cases.emplace_back(json::array{every, strings, every});
  for (const json::value& v : cases) {
    const std::string pretty = mcp::json::pretty(v);
    PrettyText plain(PrettyText::Form::kPlain, 0);
    write(plain, v);
    EXPECT_EQ(plain.finish(), pretty) << mcp::json::compact(v);
    PrettyText escaped_form(PrettyText::Form::kEscaped, 0);
    write(escaped_form, v);
    EXPECT_EQ(escaped_form.finish(), escaped(pretty)) << mcp::json::compact(v);
  }
}

// The Projects as the value tree gave them: pretty text of [{name, path}], escaped for the line.
std::string tree_rendering(const std::vector<verdanote::Project>& projects) {
  json::array tree;
  for (const auto& p : projects) tree.emplace_back(json::object{{"name", p.name}, {"path", p.path}});
  return escaped(mcp::json::pretty(tree));
}

TEST(ListProjects, AnswersExactlyAsTheValueTreeDid) {
  std::vector<std::vector<verdanote::Project>> cases = {{}, {{"Notes", "/home/u/Notes", "/home/u/Notes"}}};
  std::vector<verdanote::Project> awkward;
  for (const std::string& s : kAwkward) awkward.push_back({s, "/home/u/" + s, "/home/u/x"});
  cases.push_back(awkward);
  std::vector<verdanote::Project> fifty;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "Project " + std::to_string(i) + (i % 7 == 0 ? " \"quoted\"" : "");
    fifty.push_back({name, "/home/u/Projects/" + name, "/home/u/Projects/" + name});
  }
  cases.push_back(fifty);
  for (const auto& projects : cases) {
    verdanote::AccessPolicy policy;
    policy.projects = projects;
    const auto answer = verdanote::list_projects(verdanote::ServerState{}, policy);
    ASSERT_TRUE(answer) << projects.size() << " Projects";
    EXPECT_EQ(answer.value(), tree_rendering(projects)) << projects.size() << " Projects";
  }
}

}  // namespace
