// The arguments of the `open` command: the app's URL for Scratchpads, the bundle identifier for
// everything else.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp/handoff/open_in_app.h"

namespace {
using namespace verdanote;
using Args = std::vector<std::string>;

TEST(OpenCommand, ScratchpadUrlEncodesEveryByteButLettersAndDigits) {
  EXPECT_EQ(scratchpad_open_url("/S/My note-1.md"), "verdanote://mcp-open?path=%2FS%2FMy%20note%2D1%2Emd");
  // Each byte of a non-ASCII letter separately, upper-case hex; invalid bytes as U+FFFD first.
  EXPECT_EQ(scratchpad_open_url("/\xC3\xA9t\xC3\xA9_~"), "verdanote://mcp-open?path=%2F%C3%A9t%C3%A9%5F%7E");
  EXPECT_EQ(scratchpad_open_url("/a\xFF"
                                "b"),
            "verdanote://mcp-open?path=%2Fa%EF%BF%BDb");
  EXPECT_EQ(scratchpad_open_url("/AZaz09"), "verdanote://mcp-open?path=%2FAZaz09");
}

TEST(OpenCommand, WindowFollowsTheScratchpadFolder) {
  const std::optional<std::string> pad = "/data/Scratchpad";
  struct Case {
    std::string path;
    std::optional<std::string> scratchpad;
    Args args;
    std::string window;
  } cases[] = {
      {"/data/Scratchpad/a b.md",
       pad,
       {"open", "verdanote://mcp-open?path=%2Fdata%2FScratchpad%2Fa%20b%2Emd"},
       "compact"},
      {"/data/Scratchpad/sub/x", pad, {"open", "verdanote://mcp-open?path=%2Fdata%2FScratchpad%2Fsub%2Fx"}, "compact"},
      // A sibling whose name only begins like the folder is outside it.
      {"/data/Scratchpad2/a.md", pad, {"open", "-b", "com.ambrelle.pinnock", "/data/Scratchpad2/a.md"}, "main"},
      {"/home/p/\xFF.txt", pad, {"open", "-b", "com.ambrelle.pinnock", "/home/p/\xFF.txt"}, "main"},
      // No Scratchpad folder: everything goes to the main window.
      {"/data/Scratchpad/a.md", std::nullopt, {"open", "-b", "com.ambrelle.pinnock", "/data/Scratchpad/a.md"}, "main"},
  };
  for (const auto& c : cases) {
    const auto command = open_command_for(c.path, c.scratchpad);
    EXPECT_EQ(command.args, c.args) << c.path;
    EXPECT_EQ(command.window, c.window) << c.path;
  }
}

}  // namespace
