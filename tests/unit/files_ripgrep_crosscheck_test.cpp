// Cross-check: on generated trees with many `.ignore` rules (and no symbolic links), and on a
// table of wildcards over non-ASCII names, the files that list_project_files pages through are
// exactly those `rg --files --hidden --no-ignore-vcs` lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include <boost/json.hpp>

#include "mcp/files/files_handlers.h"
#include "mcp/tools/run_handler.h"
#include "support/mcp_process.h"
#include "tool_result_text.h"

namespace verdanote {
namespace {
using testing_support::TempHome;

// Names chosen so that the rules below hit, miss and re-include in many combinations. Lines that
// ripgrep reads otherwise than git (named classes such as "[[:upper:]]", reversed ranges) are
// checked against git in files_git_crosscheck_test.cpp instead.
const char* const kNames[] = {"a",        "b.txt",         "c.log",      "keep.log", "build",
                              "gen",      "docs",          "draft-1.md", ".hidden",  "x",
                              "top",      "#hash",         "notes.md",   "ab.md",    "bb.md",
                              "deep.tmp", "important.tmp", "Build",      "a b",      "\xC3\xA9t\xC3\xA9.txt"};
// Each generated `.ignore` draws one to five of these lines at random, so one file may repeat a
// line, or pair a rule with a "!" line that re-includes what it excludes.
const char* const kRules[] = {"*.log",
                              "!keep.log",
                              "build/",
                              "/top",
                              "a*/b?*",
                              "**/gen",
                              "x/**",
                              "[a-c]*.txt",
                              "!important*",
                              "*.tmp",
                              "docs/**/draft*",
                              "\\#hash",
                              "notes.md   ",
                              "[!a]?.md",
                              "# a comment",
                              "",
                              "!x/keep.log",
                              "/docs/",
                              "!/build",
                              "**/a/**/*.md",
                              "?.txt",
                              "\\!x",
                              "a/",
                              "!*.md",
                              "*/top",
                              "gen/*",
                              "[A-Z]*",
                              "**"};

// Builds a random tree under `root_rel` in three steps: folders, then files in each folder, then
// sometimes an `.ignore` there. Every choice comes from `rng` in a fixed order, so one seed always
// gives the same tree.
void generate(const TempHome& home, const std::string& root_rel, std::mt19937& rng) {
  // Returns a value from 0 to n-1; `n` must not be zero.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Paths relative to the tree's root, each ending in "/"; the empty entry stands for the root, so
  // its children come out as "name/".
  std::vector<std::string> folders{""};
  // Stops at 120 folders or after 1000 draws, whichever comes first; the draw cap ends the loop
  // even when many draws are skipped for depth.
  for (std::size_t i = 0; folders.size() < 120 && i < 1000; ++i) {
    const std::string& parent = folders[pick(folders.size())];
    // A parent with five slashes is five levels deep, so no folder goes deeper than five levels;
    // for example "a/b/c/d/e/" is never given a child.
    if (std::count(parent.begin(), parent.end(), '/') >= 5) continue;
    folders.push_back(parent + kNames[pick(std::size(kNames))] + "/");
  }
  // All folders exist before any file is written, so a file name drawn where a folder of that name
  // already stands is skipped below instead of clashing with it.
  for (const std::string& folder : folders) home.make_dir(root_rel + "/" + folder);
  for (const std::string& folder : folders) {
    // Makes 3 to 10 draws per folder; repeated names and names already taken leave fewer files.
    const std::size_t n = 3 + pick(8);
    for (std::size_t k = 0; k < n; ++k) {
      const std::string file = root_rel + "/" + folder + kNames[pick(std::size(kNames))];
      if (!std::filesystem::exists(home.home() + "/" + file)) home.write_file(file, "x");
    }
    // About one folder in three gets an `.ignore`.
    if (pick(3) == 0) {
      std::string rules;
      // "**" excludes everything below; keep it rare so most trees have something to list.
      for (std::size_t r = 1 + pick(5); r > 0; --r) {
        const char* rule = kRules[pick(std::size(kRules))];
        // A drawn "**" is kept only one time in four; a skipped draw is not redrawn, so a file can
        // end up with fewer lines or none.
        if (std::string(rule) == "**" && pick(4) != 0) continue;
        rules += std::string(rule) + "\n";
      }
      // For the root, `folder` is empty and this writes `root_rel/.ignore`.
      home.write_file(root_rel + "/" + folder + ".ignore", rules);
    }
  }
}

// Runs ripgrep from inside `root`, so its paths are relative like `relativePath`. Each
// newline-ended line becomes one entry, and text after the last newline is not added. If the
// process cannot be started, the set is empty and the callers' size checks fail.
std::set<std::string> ripgrep_files(const std::string& root) {
  // Unsetting RIPGREP_CONFIG_PATH keeps a user's config from adding flags. `--hidden` lists dot
  // files, and `--no-ignore-vcs` makes ripgrep pass over `.gitignore` while still reading
  // `.ignore`.
  const std::string command =
      "cd '" + root + "' && env -u RIPGREP_CONFIG_PATH rg --files --hidden --no-ignore-vcs 2>/dev/null";
  std::set<std::string> out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  std::string line;
  for (int c; (c = std::fgetc(p)) != EOF;) {
    if (c == '\n') {
      out.insert(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  ::pclose(p);
  return out;
}

// Pages through `list_project_files` with 1000 entries per page, passing each `nextCursor` back
// until it is null. The page cap stops after at most 100 pages, or 100000 entries.
std::set<std::string> listed_files(const TempHome& home, const std::string& project) {
  std::set<std::string> out;
  std::optional<std::string> cursor;
  for (int pages = 0; pages < 100; ++pages) {
    const ToolResult r =
        run_handler<&list_project_files>(ServerState{home.app_data()}, ListProjectFilesParams{project, cursor, 1000});
    EXPECT_FALSE(r.is_error) << text_of(r);
    const boost::json::value v = boost::json::parse(text_of(r));
    for (const auto& f : v.at("files").as_array()) out.insert(std::string(f.at("relativePath").as_string()));
    if (v.at("nextCursor").is_null()) break;
    cursor = std::string(v.at("nextCursor").as_string());
  }
  return out;
}

// Six fixed seeds give six reproducible trees, and each failure message names its seed.
TEST(RipgrepCrossCheck, SameFilesOnGeneratedTrees) {
  ASSERT_EQ(std::system("rg --version >/dev/null 2>&1"), 0) << "ripgrep is installed by scripts/install-deps";
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    TempHome home;
    std::mt19937 rng(seed);
    // The Project sits below a folder with an `.ignore` of its own, which both must honour.
    home.write_file("outer/.ignore", "*.tmp\n!important.tmp\nproject/top\n");
    generate(home, "outer/project", rng);
    const std::string project = home.home() + "/outer/project";
    home.write_settings("{\"vaults\":[\"" + project + "\"]}");
    const std::set<std::string> expected = ripgrep_files(project);
    // Guards against an empty comparison passing when rules such as "**" or "/top" hide nearly
    // everything.
    ASSERT_GT(expected.size(), 20u) << "seed " << seed;
    const std::set<std::string> got = listed_files(home, project);
    std::vector<std::string> only_rg, only_us;
    // `set_difference` needs sorted ranges, which `std::set` iteration provides.
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(only_rg));
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(only_us));
    EXPECT_TRUE(only_rg.empty() && only_us.empty())
        << "seed " << seed << ": " << only_rg.size()
        << " only ripgrep lists (first: " << (only_rg.empty() ? "" : only_rg[0]) << "), " << only_us.size()
        << " only we list (first: " << (only_us.empty() ? "" : only_us[0]) << ")";
  }
}

// Lists the differences between the two sets, each set a sorted list.
std::string differences(const std::set<std::string>& expected, const std::set<std::string>& got) {
  // Splits the mismatch into what only `expected` holds and what only `got` holds.
  std::vector<std::string> only_rg, only_us;
  std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(only_rg));
  std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(only_us));
  std::string out;
  for (const auto& p : only_rg) out += "  only ripgrep lists " + p + "\n";
  for (const auto& p : only_us) out += "  only we list " + p + "\n";
  return out;
}

TEST(RipgrepCrossCheck, WildcardsOverNonAsciiNamesCountBytes) {
  ASSERT_EQ(std::system("rg --version >/dev/null 2>&1"), 0) << "ripgrep is installed by scripts/install-deps";
  // One folder per pattern, each holding every name and an `.ignore` of that one line. The names
  // hold characters of two and three bytes; git check-ignore agrees with ripgrep on every line.
  const char* const names[] = {
      "\u00e9.md", "a\u00e9.md", "a\u20ac.md", "\u20ac.md",        "ab.md",        "a.md",    "\u00e9\u00e9.md",
      "\u00e0.md", "a\u00e0.md", "\u00e9a.md", "a\u00e9\u00e9.md", "\u00e9/in.md", "ab/in.md"};
  const char* const patterns[] = {"??.md",
                                  "?.md",
                                  "a[!b].md",
                                  "a[\u00e9].md",
                                  "???.md",
                                  "a?.md",
                                  "[\u00e9]?.md",
                                  "*\u00e9.md",
                                  "a[^b]?.md",
                                  "[!a]*.md",
                                  "a[a-\u00e9].md",
                                  "a[!a-z]??.md",
                                  "a??.md",
                                  "a[\u00e0-\u00e9].md",
                                  "[\u00e0-\u00e9]?.md",
                                  "?[\u00e0-\u00e9].md",
                                  "a[!\u00e9].md",
                                  "*[\u00e9].md",
                                  "a*[!\u00e9].md",
                                  "a[]\u00e9].md",
                                  "a[\\\u00e9].md",
                                  "a[\u00e9]?.md",
                                  "a[\u00e9][\u00e9].md",
                                  "\u00e9*",
                                  "?\?/",
                                  "?/",
                                  "a????.md",
                                  "*?\u00e9.md"};
  // `project` is the absolute path that is used both as the vault and as ripgrep's working folder.
  TempHome home;
  const std::string project = home.make_dir("project");
  // The index names the folder: the pattern at index 3 goes to "project/p3/".
  for (std::size_t i = 0; i < std::size(patterns); ++i) {
    const std::string folder = "project/p" + std::to_string(i) + "/";
    for (const char* name : names) home.write_file(folder + name, "x");
    home.write_file(folder + ".ignore", std::string(patterns[i]) + "\n");
  }
  home.write_settings("{\"vaults\":[\"" + project + "\"]}");
  const std::set<std::string> expected = ripgrep_files(project);
  // Every pattern leaves some of its 13 names listed, so fewer than three per folder would point
  // to ripgrep's listing gone wrong rather than to a real difference.
  ASSERT_GT(expected.size(), std::size(patterns) * 3) << "ripgrep listed too little to compare";
  const std::set<std::string> got = listed_files(home, project);
  // Comparing one folder at a time ties each mismatch to its pattern. The prefix ends in "/", so
  // "p1/" does not also match "p10/...".
  for (std::size_t i = 0; i < std::size(patterns); ++i) {
    const std::string prefix = "p" + std::to_string(i) + "/";
    std::set<std::string> want, have;
    for (const auto& p : expected)
      if (p.starts_with(prefix)) want.insert(p);
    for (const auto& p : got)
      if (p.starts_with(prefix)) have.insert(p);
    EXPECT_EQ(have, want) << "pattern " << patterns[i] << ":\n" << differences(want, have);
  }
}

}  // namespace
}  // namespace verdanote
