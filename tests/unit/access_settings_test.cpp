// The settings file: strict parsing of session.json into SessionProjects, and reading the file.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "mcp/access/settings.h"
#include "support/mcp_process.h"

namespace verdanote {
namespace {

SessionProjects defaults() { return SessionProjects{}; }

// A record that refers to its text, copied into one of its own.
SessionProjects owned(const SessionProjectsView& v) {
  auto copy = [](const std::vector<std::string_view>& list) {
    return std::vector<std::string>(list.begin(), list.end());
  };
  SessionProjects s;
  if (v.lastVault) s.lastVault = std::string(*v.lastVault);
  s.vaults = copy(v.vaults);
  s.agentMcpEnabled = v.agentMcpEnabled;
  s.agentFullAccess = v.agentFullAccess;
  s.agentAllowedProjects = copy(v.agentAllowedProjects);
  s.agentWritableProjects = copy(v.agentWritableProjects);
  s.agentScratchpadAccess = v.agentScratchpadAccess;
  s.agentScratchpadWriteAccess = v.agentScratchpadWriteAccess;
  s.scratchpadSoundEnabled = v.scratchpadSoundEnabled;
  return s;
}

SessionProjects with(void (*change)(SessionProjects&)) {
  SessionProjects s;
  change(s);
  return s;
}

TEST(SessionSettings, FilesThatParse) {
  const std::string long_escaped = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "a\\\"";
    return s;
  }();
  const std::string long_decoded = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "a\"";
    return s;
  }();
  SessionProjects long_expected;
  long_expected.vaults = {long_decoded};
  const std::string deep = std::string(200, '[') + std::string(200, ']');

  struct Case {
    std::string text;
    SessionProjects expected;
  } cases[] = {
      {"{}", defaults()},
      {" \t\r\n{}\r\n\t ", defaults()},
      {"[]", defaults()},
      {R"({"lastVault":"/p","vaults":["/a",""],"agentMcpEnabled":true,"agentFullAccess":false,
          "agentAllowedProjects":["/a"],"agentWritableProjects":[],"agentScratchpadAccess":false,
          "agentScratchpadWriteAccess":true,"scratchpadSoundEnabled":false})",
       with([](SessionProjects& s) {
         s.lastVault = "/p";
         s.vaults = {"/a", ""};
         s.agentFullAccess = false;
         s.agentAllowedProjects = {"/a"};
         s.agentScratchpadAccess = false;
         s.agentScratchpadWriteAccess = true;
         s.scratchpadSoundEnabled = false;
       })},
      {R"({"lastVault":null})", defaults()},
      // The array form reads by position; missing trailing elements keep their defaults.
      {R"(["/p", ["/p"]])", with([](SessionProjects& s) {
         s.lastVault = "/p";
         s.vaults = {"/p"};
       })},
      {R"([null,[],false,false,["/a"],["/b"],false,true,false])", with([](SessionProjects& s) {
         s.agentMcpEnabled = false;
         s.agentFullAccess = false;
         s.agentAllowedProjects = {"/a"};
         s.agentWritableProjects = {"/b"};
         s.agentScratchpadAccess = false;
         s.agentScratchpadWriteAccess = true;
         s.scratchpadSoundEnabled = false;
       })},
      // Keys outside the record are ignored whatever their value, even twice, even deep.
      {R"({"x":{"vaults":1,"agentMcpEnabled":[null,{"a":-0.5e400}]},"x":"y","agentFullAccess":false})",
       with([](SessionProjects& s) { s.agentFullAccess = false; })},
      {R"({"other":)" + deep + R"(,"scratchpadSoundEnabled":false})",
       with([](SessionProjects& s) { s.scratchpadSoundEnabled = false; })},
      // Key names match exactly: another letter case is just another key.
      {R"({"AgentMcpEnabled":false,"agentfullaccess":false,"Vaults":["/a"]})", defaults()},
      // A key is its decoded text.
      {R"({"\u0061gentFullAccess":false})", with([](SessionProjects& s) { s.agentFullAccess = false; })},
      {R"({"lastVault":"/caf\u00e9/\"q\"\\x"})",
       with([](SessionProjects& s) { s.lastVault = "/caf\xC3\xA9/\"q\"\\x"; })},
      // A string long enough to reach the handler in several pieces.
      {R"({"vaults":[")" + long_escaped + R"("]})", long_expected},
  };

  for (const auto& c : cases) {
    const auto parsed = parse_session_projects(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_TRUE(*parsed == c.expected) << c.text;
    // The copy-free parse reads the same, escaped strings included.
    std::deque<std::string> decoded;
    const auto view = parse_session_projects_view(c.text, decoded);
    ASSERT_TRUE(view.has_value()) << c.text;
    EXPECT_TRUE(owned(*view) == c.expected) << c.text;
  }
}

TEST(SessionSettings, FilesThatFailToParse) {
  const std::string cases[] = {
      "", " ",
      "\xEF\xBB\xBF{}",  // byte-order mark
      "{} x", "{}{}", "{} // note", "/* note */ {}", "{\"x\":1,}", "{\"vaults\":[\"/a\",]}", "{\"vaults\":[\"/a\"]",
      std::string("{}\0", 3),
      // A known key twice, even with the same value.
      R"({"agentMcpEnabled":true,"agentMcpEnabled":true})", R"({"vaults":[],"x":1,"vaults":[]})",
      // Top-level values other than an object or an array of at most nine elements.
      "\"{}\"", "1", "null", "true", R"([null,[],true,true,[],[],true,false,true,null])",
      // Wrong types.
      R"({"agentMcpEnabled":null})", R"({"agentMcpEnabled":1})", R"({"agentMcpEnabled":"false"})",
      R"({"agentFullAccess":0})", R"({"scratchpadSoundEnabled":{}})", R"({"lastVault":1})", R"({"lastVault":false})",
      R"({"lastVault":["/a"]})", R"({"lastVault":{}})", R"({"vaults":"/a"})", R"({"vaults":null})", R"({"vaults":[1]})",
      R"({"vaults":[null]})", R"({"agentAllowedProjects":[["/a"]]})", R"({"agentWritableProjects":[{}]})", R"([1])",
      R"([null,"/a"])", R"(["/a",[],"true"])",
      // Bytes that are not UTF-8, inside known and unknown keys' values and outside strings.
      "{\"lastVault\":\"/\xFF\"}",
      "{\"x\":\"\xC0\x80\"}",          // overlong
      "{\"x\":\"\xED\xA0\x80\"}",      // a surrogate
      "{\"x\":\"\xF4\x90\x80\x80\"}",  // above U+10FFFF
      "{\"x\":\"\xE2\x82\"}",          // cut short
      "{\"x\xFF\":1}", "{}\xFF",
      "{\"x\":\"a\x01\"}",  // a raw control character
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(parse_session_projects(text).has_value()) << text;
    std::deque<std::string> decoded;
    EXPECT_FALSE(parse_session_projects_view(text, decoded).has_value()) << text;
  }
}

// An escape of half a surrogate pair is well-formed JSON: ignored where the record ignores its
// key or value, and a string that names no file (a NUL in its place) where it is a path. The
// file's other rules still hold around it.
TEST(SessionSettings, HalfSurrogateEscapes) {
  const std::string nul(1, '\0');
  const auto restricted = [](void (*more)(SessionProjects&)) {
    SessionProjects s;
    s.agentFullAccess = false;
    if (more != nullptr) more(s);
    return s;
  };
  struct Case {
    std::string text;
    std::optional<SessionProjects> expected;  // none: a parse failure
  } cases[] = {
      {R"({"x":"\uD800","agentFullAccess":false})", restricted(nullptr)},
      {R"({"\uDC00":true,"agentFullAccess":false})", restricted(nullptr)},
      {R"({"x":{"y":["\uDBFF\u0041","\udfff\ud800"]},"agentFullAccess":false})", restricted(nullptr)},
      {R"({"x":"\uD83D\uDE00\uD83D","agentFullAccess":false})", restricted(nullptr)},
      {R"({"x":"\"\uD800\\","agentFullAccess":false})", restricted(nullptr)},
      {R"({"agentFullAccess\uD800":false})", defaults()},
      {R"({"vaults":["/a\uD800","/b","/\uD83D\uDE00"],"lastVault":"/c\uDC00x"})", with([](SessionProjects& s) {
         s.vaults = {std::string("/a\0", 3), "/b", "/\xF0\x9F\x98\x80"};
         s.lastVault = std::string("/c\0x", 4);
       })},
      {R"(["/p\uDABC"])", with([](SessionProjects& s) { s.lastVault = std::string("/p\0", 3); })},
      // An escaped backslash before "uD800" makes it no escape at all.
      {R"({"lastVault":"\\uD800"})", with([](SessionProjects& s) { s.lastVault = "\\uD800"; })},
      // Still refused: cut short, a broken escape, an escape outside a string, a wrong type, a
      // known key twice, trailing data.
      {R"({"x":"\uD800)", std::nullopt},
      {R"({"x":"\uD80"})", std::nullopt},
      {R"({"x":"\uD80G"})", std::nullopt},
      {R"({"x":\uD800})", std::nullopt},
      {R"({"agentFullAccess":"\uD800"})", std::nullopt},
      {R"({"vaults":["\uD800"],"vaults":[]})", std::nullopt},
      {R"({"x":"\uD800"} "\uD800")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_session_projects(c.text);
    std::deque<std::string> decoded;
    const auto view = parse_session_projects_view(c.text, decoded);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    ASSERT_EQ(view.has_value(), c.expected.has_value()) << c.text;
    if (!c.expected) continue;
    EXPECT_TRUE(*parsed == *c.expected) << c.text;
    EXPECT_TRUE(owned(*view) == *c.expected) << c.text;
  }
}

TEST(SessionSettings, FallbackTurnsEverySwitchOn) {
  const SessionProjects s = fallback_settings();
  EXPECT_FALSE(s.lastVault.has_value());
  EXPECT_TRUE(s.vaults.empty() && s.agentAllowedProjects.empty() && s.agentWritableProjects.empty());
  EXPECT_TRUE(s.agentMcpEnabled && s.agentFullAccess && s.agentScratchpadAccess && s.agentScratchpadWriteAccess &&
              s.scratchpadSoundEnabled);
}

// The text of a read that did not fail; "(none)" when it gave none.
std::string text_of(const Result<std::optional<std::string>, std::error_code>& read) {
  if (!read) return "(failed: " + read.error().message() + ")";
  return read->value_or("(none)");
}

TEST(SessionSettings, ReadsOnlyRegularFiles) {
  testing_support::TempHome home;
  const std::string big(200000, 'x');
  EXPECT_EQ(text_of(read_settings_file(home.write_file("s.json", big))), big);
  EXPECT_EQ(text_of(read_settings_file(home.write_file("empty.json", ""))), "");
  EXPECT_EQ(text_of(read_settings_file(home.home() + "/missing.json")), "(none)");
  EXPECT_EQ(text_of(read_settings_file(home.make_dir("folder.json"))), "(none)");
  // A FIFO with no writer would block an ordinary open for ever.
  const std::string fifo = home.home() + "/fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(text_of(read_settings_file(fifo)), "(none)");
}

// A file the user may not read is the file's own problem; a process out of descriptors says
// nothing of the file and is no reason to read it as missing.
TEST(SessionSettings, OwnFailuresAreNotMissingFiles) {
  testing_support::TempHome home;
  const std::string path = home.write_file("session.json", "{}");
  std::optional<Result<std::optional<std::string>, std::error_code>> starved;
  {
    const testing_support::NoFreeDescriptors none;
    starved.emplace(read_settings_file(path));
  }
  // Looked at with descriptors back: the sanitizers' own checks need some.
  ASSERT_FALSE(starved->ok());
  EXPECT_EQ(starved->error(), std::errc::too_many_files_open);
  EXPECT_EQ(text_of(read_settings_file(path)), "{}");

  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // As root, only a file-system user id other than 0 is refused (for this thread alone).
  const uid_t was = static_cast<uid_t>(::setfsuid(65534));
  EXPECT_EQ(text_of(read_settings_file(path)), "(none)");
  ::setfsuid(was);
}

}  // namespace
}  // namespace verdanote
