// list_project_files through the real binary: a fixture Project with nested `.ignore` files, one
// in a parent folder, a `.gitignore` without effect, hidden files, `.git` contents, links, a
// non-UTF-8 name and an old file; and paging across exactly a page and a page and one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "support/mcp_process.h"

namespace {
using namespace testing_support;
namespace json = boost::json;

// Builds the arguments with `projectPath` and, only when given, `cursor` and `limit`. A tool error
// is recorded as a non-fatal failure with its text, and the tool's text is then parsed as the JSON
// record, so each test reads fields straight from the listing.
json::value list(McpProcess& server, const std::string& project, std::optional<std::string> cursor = std::nullopt,
                 std::optional<std::uint64_t> limit = std::nullopt) {
  json::object args{{"projectPath", project}};
  if (cursor) args["cursor"] = *cursor;
  if (limit) args["limit"] = *limit;
  const json::value response = server.call_tool("list_project_files", args);
  EXPECT_FALSE(McpProcess::tool_is_error(response)) << McpProcess::tool_text(response);
  return json::parse(McpProcess::tool_text(response));
}

// Keeps the server's order of `files`, so comparing against a vector also checks the sort order.
std::vector<std::string> relative_paths(const json::value& record) {
  std::vector<std::string> out;
  for (const auto& f : record.at("files").as_array()) out.emplace_back(f.at("relativePath").as_string());
  return out;
}

TEST(ListProjectFilesE2E, FixtureProjectHonoursIgnoreFilesOnly) {
  TempHome home;
  const std::string project = home.make_dir("outer/Proj");
  // The `.ignore` above the project still applies. `*.bak` hides `old.bak`, and
  // `Proj/from-parent.txt` is written relative to `outer`, so it hides `from-parent.txt` in the
  // project.
  home.write_file("outer/.ignore", "*.bak\nProj/from-parent.txt\n");
  // `*.log` drops `a.log`, but `!keep.log` brings `keep.log` back; `build/` drops `build/out.o`.
  home.write_file("outer/Proj/.ignore", "build/\n*.log\n!keep.log\n");
  // The leading slash anchors `/generated/` to `src`, so `src/generated/g.cpp` goes and
  // `src/lib/generated/kept.cpp` stays. `!*.bak` here re-includes `src/copy.bak` against the
  // parent's `*.bak`.
  home.write_file("outer/Proj/src/.ignore", "/generated/\n!*.bak\n");
  // Both `visible.txt` and `README.md` still appear in the expected listing, so these lines are
  // not applied.
  home.write_file("outer/Proj/.gitignore", "visible.txt\n*.md\n");
  for (const char* f : {"visible.txt", "README.md", "a.log", "keep.log", "old.bak", "from-parent.txt", ".hidden",
                        ".git/HEAD", ".git/objects/ab/cdef", "build/out.o", "src/main.cpp", "src/copy.bak",
                        "src/generated/g.cpp", "src/lib/generated/kept.cpp", "src/.env", "caf\xE9.txt"}) {
    home.write_file(std::string("outer/Proj/") + f, "data");
  }
  // The empty folder is absent from the expected listing, since only entries with no children of
  // their own are returned.
  home.make_dir("outer/Proj/empty");
  // `linkdir` points at the real `src` folder, yet no `linkdir/...` paths are expected, so links
  // are listed as entries and not followed. `dangling` points at nothing and is still listed.
  ASSERT_EQ(::symlink("src", (project + "/linkdir").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (project + "/dangling").c_str()), 0);
  // A time one million seconds before the epoch; the check below expects `modifiedAtMs` 0, so
  // times before the epoch come back as 0 rather than negative.
  const struct timespec old[2] = {{-1000000, 0}, {-1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (project + "/keep.log").c_str(), old, 0), 0);
  home.write_settings("{\"vaults\":[\"" + project + "\"]}");

  McpProcess server({"serve"}, env_with_home(home.home()));
  server.initialize();
  // Asked with a trailing slash; the record's `projectPath` comes back without it.
  const json::value r = list(server, project + "/");
  EXPECT_EQ(r.at("projectPath").as_string(), project);
  EXPECT_TRUE(r.at("nextCursor").is_null());
  // Bytewise order: `.git/HEAD` precedes `.gitignore` because '/' (0x2F) is below 'i' (0x69), and
  // `README.md` precedes `caf…` because capitals sort before lowercase.
  EXPECT_EQ(relative_paths(r), (std::vector<std::string>{
                                   ".git/HEAD", ".git/objects/ab/cdef", ".gitignore", ".hidden", ".ignore", "README.md",
                                   "caf\xEF\xBF\xBD.txt", "dangling", "keep.log", "linkdir", "src/.env", "src/.ignore",
                                   "src/copy.bak", "src/lib/generated/kept.cpp", "src/main.cpp", "visible.txt"}));
  std::map<std::string, json::object> by_path;
  for (const auto& f : r.at("files").as_array()) by_path[std::string(f.at("relativePath").as_string())] = f.as_object();
  EXPECT_EQ(by_path.at("keep.log").at("modifiedAtMs").to_number<std::uint64_t>(), 0u);
  EXPECT_GT(by_path.at("src/main.cpp").at("modifiedAtMs").to_number<std::uint64_t>(), 0u);
  // Three is the length of the link target "src", the size `lstat` reports for a symbolic link.
  EXPECT_EQ(by_path.at("linkdir").at("sizeBytes").to_number<std::uint64_t>(), 3u);  // the link, not the folder
  EXPECT_EQ(by_path.at("dangling").at("classification").as_string(), "ordinary");
  EXPECT_EQ(by_path.at("src/.env").at("classification").as_string(), "secret");
  EXPECT_EQ(by_path.at("caf\xEF\xBF\xBD.txt").at("name").as_string(), "caf\xEF\xBF\xBD.txt");
  EXPECT_EQ(by_path.at("src/main.cpp").at("path").as_string(), project + "/src/main.cpp");
  server.close_stdin();
  const auto exit = server.wait();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 0);
}

TEST(ListProjectFilesE2E, PagingAcrossExactlyAPageAndOneMore) {
  TempHome home;
  const std::string project = home.make_dir("P");
  for (const char* f : {"a", "b/c", "b/d", "e"}) home.write_file(std::string("P/") + f, "");
  home.write_settings("{\"vaults\":[\"" + project + "\"]}");
  McpProcess server({"serve"}, env_with_home(home.home()));
  server.initialize();

  // With four files and a limit of 4 there is nothing after the page, so no cursor is given even
  // though the page is full.
  json::value r = list(server, project, std::nullopt, 4);  // exactly a page
  EXPECT_EQ(relative_paths(r).size(), 4u);
  EXPECT_TRUE(r.at("nextCursor").is_null());

  r = list(server, project, std::nullopt, 3);  // a page and one more
  EXPECT_EQ(relative_paths(r), (std::vector<std::string>{"a", "b/c", "b/d"}));
  ASSERT_TRUE(r.at("nextCursor").is_string());
  // The cursor is the relative path of the last entry returned.
  EXPECT_EQ(r.at("nextCursor").as_string(), "b/d");
  // The next page starts strictly after "b/d", which leaves only "e".
  r = list(server, project, std::string(r.at("nextCursor").as_string()), 3);
  EXPECT_EQ(relative_paths(r), std::vector<std::string>{"e"});
  EXPECT_TRUE(r.at("nextCursor").is_null());

  // A file that sorts after the cursor and appears between two calls is not skipped.
  r = list(server, project, std::nullopt, 2);
  // The first page of two ends at "b/c", so the cursor is "b/c". "b/cc" sorts after it (a longer
  // string with the same prefix) and before "b/d". Because the cursor is a path and not a count,
  // the new file lands on the next page.
  home.write_file("P/b/cc", "");
  r = list(server, project, std::string(r.at("nextCursor").as_string()), 2);
  EXPECT_EQ(relative_paths(r), (std::vector<std::string>{"b/cc", "b/d"}));

  // Errors come back as tool errors with the fixed texts.
  const json::value e = server.call_tool("list_project_files", json::object{{"projectPath", "P"}});
  EXPECT_TRUE(McpProcess::tool_is_error(e));
  EXPECT_EQ(McpProcess::tool_text(e), R"({"code":"invalidPath","message":"Project path must be absolute."})");
}

}  // namespace
