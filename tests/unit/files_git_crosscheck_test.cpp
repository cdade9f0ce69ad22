// Cross-check of the `.ignore` syntax against git itself: every line of the table below is
// matched against every name by the matcher and by `git check-ignore`, run in a temporary
// repository with that line as a `.gitignore`. It covers what ripgrep reads otherwise (bracket
// classes, reversed ranges, escapes in brackets, separators in brackets, runs of stars), which is
// why files_ripgrep_crosscheck_test.cpp leaves these lines out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/files/ignore_matcher.h"
#include "support/mcp_process.h"

namespace verdanote {
namespace {
using testing_support::TempHome;

// The ignore file's text, and how ripgrep reads it where that differs from git. Where the two
// differ, git is followed: `.ignore` files are read in gitignore syntax, and git defines it.
struct Row {
  const char* lines;
  const char* ripgrep;  // nullptr: ripgrep lists the same names
};

const Row kRows[] = {
    // Each class, one ASCII byte. Git's "space" is tab, newline, carriage return and space only.
    {"[[:alnum:]].md", "no classes: the members \"[:alnum\", then a literal \"]\""},
    {"[[:alpha:]].md", "no classes"},
    {"[[:blank:]].md", "no classes"},
    {"[[:cntrl:]].md", "no classes"},
    {"[[:digit:]].md", "no classes: leaves out d].md, [].md and :].md, not 1.md"},
    {"[[:graph:]].md", "no classes"},
    {"[[:lower:]].md", "no classes"},
    {"[[:print:]].md", "no classes"},
    {"[[:punct:]].md", "no classes"},
    {"[[:space:]].md", "no classes"},
    {"[[:upper:]].md", "no classes"},
    {"[[:xdigit:]].md", "no classes"},
    // Negated, mixed with ranges, members and other classes, and next to wildcards.
    {"[![:alpha:]].md", "no classes"},
    {"[^[:digit:]].md", "no classes"},
    {"[![:space:][:punct:]].md", "no classes"},
    {"[[:digit:]a-c_].md", "no classes"},
    {"[[:lower:][:digit:]].md", "no classes"},
    {"[[:upper:]][[:digit:]].md", "no classes"},
    {"[[:digit:]]?.md", "no classes"},
    {"*[[:digit:]].md", "no classes"},
    {"[][:digit:]].md", "no classes"},
    {"[[:digit:]]", "no classes"},  // ignores the folder 1 and so 1/a.md
    {"/[[:digit:]]/*.md", "no classes"},
    {"*.md\n![[:digit:]].md", "no classes"},
    {"[[:digit:]-z].md", "no classes"},  // a "-" after a class is a member
    {"[[:alpha:]-].md", "no classes"},
    {"[a-[:digit:]].md", "no classes"},  // the range a-[ (reversed), then ":digt" and "].md"
    // What is not a class: "[:" without ":]" before the next "]" starts plain members.
    {"[[:digit].md", nullptr},
    {"[[:]].md", nullptr},
    {"[\\[:digit:]].md", nullptr},  // an escaped "[" starts no class
    // An unknown or misspelt class name, or a class in an unclosed bracket: git matches nothing.
    {"[[:foo:]].md", "no classes: matches [].md and :].md"},
    {"[[:DIGIT:]].md", "no classes"},
    {"[[::]].md", "no classes"},
    {"[a[:word:]].md", "no classes"},
    {"[[:digit:][:foo:]].md", "no classes (it lists the same names here)"},
    {"*.md\n![[:foo:]].md", "no classes: re-includes [].md and :].md"},
    {"[[:digit:].md", "no classes: the members \"[:digt\", then \".md\""},
    // A reversed range stands for its first end alone.
    {"[z-a].md", "the line is dropped"},
    {"[!z-a].md", "the line is dropped"},
    {"[z-a0-9].md", "the line is dropped"},
    {"[9-0]].md", "the line is dropped"},
    {"[\\z-a].md", "the line is dropped"},
    // Escapes and separators in brackets, runs of stars.
    {"[\\]].md", "the backslash is a member, then \"].md\""},
    {"[a\\-z].md", "the range \\-z and a"},
    {"x[/]y.md", "matches x/y.md"},
    {"***/x.md", "matches neither x.md nor a/b/x.md"},
};

// Every byte but NUL and "/" before ".md", bytes above ASCII, and names that show a bracket read
// as members or classes, or a folder ignored as a whole.
std::vector<std::string> names() {
  std::vector<std::string> out;
  for (int b = 1; b < 0x80; ++b) {
    if (b != '/') out.push_back(std::string(1, static_cast<char>(b)) + ".md");
  }
  for (const char* n : {"\x80.md", "\xC3\xA9.md", "\xFF.md", "d].md", "[].md", ":].md", "1].md", "a].md", "z].md",
                        "9].md", "-].md", "ab.md", "1a.md", "A1.md", "x/y.md", "a/b/x.md", "1/a.md", "a/1.md"}) {
    out.emplace_back(n);
  }
  return out;
}

std::string printable(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      static const char* const hex = "0123456789abcdef";
      out += std::string("\\x") + hex[u >> 4] + hex[u & 15];
    }
  }
  return out;
}

const char* name_of(IgnoreMatch m) {
  return m == IgnoreMatch::kNone ? "none" : m == IgnoreMatch::kIgnore ? "ignore" : "whitelist";
}

// As the walk lists files and as git reports them: a file below an ignored folder is ignored.
IgnoreMatch ours(const IgnoreMatcher& m, std::string_view path) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (m.match(path.substr(0, slash), true) == IgnoreMatch::kIgnore) return IgnoreMatch::kIgnore;
  }
  return m.match(path, false);
}

// Runs git with only PATH from the environment and HOME in the temporary folder, so that no
// system, global or user setting (an excludes file, ignorecase) takes part.
std::string git(const TempHome& home, const std::string& args) {
  return "env -i PATH=\"$PATH\" HOME='" + home.home() + "' XDG_CONFIG_HOME='" + home.home() +
         "' GIT_CONFIG_NOSYSTEM=1 git " + args;
}

// `git check-ignore` on every path: what the last matching line says, by path.
std::map<std::string, IgnoreMatch> git_check_ignore(const TempHome& home, const std::string& repo,
                                                    const std::vector<std::string>& paths) {
  std::string input;
  for (const auto& p : paths) input += p + '\0';
  const std::string list = home.write_file("paths", input);
  // -v -n -z: for every path, the source, line number and pattern of the deciding line (all
  // empty where none matches) and the path, each ended by a NUL.
  const std::string command = git(home, "-C '" + repo + "' check-ignore --no-index -v -n -z --stdin < '" + list + "'");
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    for (int c; (c = std::fgetc(p)) != EOF;) out += static_cast<char>(c);
    ::pclose(p);
  }
  std::vector<std::string> fields;
  for (std::size_t at = 0, nul; (nul = out.find('\0', at)) != std::string::npos; at = nul + 1) {
    fields.push_back(out.substr(at, nul - at));
  }
  std::map<std::string, IgnoreMatch> answers;
  for (std::size_t i = 0; i + 4 <= fields.size(); i += 4) {
    const std::string& source = fields[i];
    const std::string& pattern = fields[i + 2];
    answers[fields[i + 3]] = source.empty()             ? IgnoreMatch::kNone
                             : pattern.starts_with('!') ? IgnoreMatch::kWhitelist
                                                        : IgnoreMatch::kIgnore;
  }
  return answers;
}

TEST(GitCrossCheck, EveryLineOfTheTableMatchesWhatGitMatches) {
  ASSERT_EQ(std::system("git --version >/dev/null 2>&1"), 0) << "git is installed by scripts/install-deps";
  TempHome home;
  const std::string repo = home.make_dir("repo");
  ASSERT_EQ(std::system((git(home, "init -q --template= '" + repo + "'") + " && " +
                         git(home, "-C '" + repo + "' config core.ignorecase false"))
                            .c_str()),
            0);
  // One folder per line, its `.gitignore` holding that line, so one run of git answers them all.
  const std::vector<std::string> all_names = names();
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const std::string folder = "p" + std::to_string(i) + "/";
    home.write_file("repo/" + folder + ".gitignore", std::string(kRows[i].lines) + "\n");
    for (const auto& n : all_names) paths.push_back(folder + n);
  }
  const std::map<std::string, IgnoreMatch> from_git = git_check_ignore(home, repo, paths);
  ASSERT_EQ(from_git.size(), paths.size()) << "git check-ignore did not answer for every path";

  std::size_t ignored_by_git = 0;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const IgnoreMatcher m = IgnoreMatcher::parse(std::string(kRows[i].lines) + "\n");
    const std::string folder = "p" + std::to_string(i) + "/";
    std::string wrong;
    std::size_t wrong_count = 0;
    for (const auto& n : all_names) {
      const IgnoreMatch want = from_git.at(folder + n);
      const IgnoreMatch got = ours(m, n);
      if (want != IgnoreMatch::kNone) ++ignored_by_git;
      if (got != want && ++wrong_count <= 6) {
        wrong += "  " + printable(n) + ": git " + name_of(want) + ", we " + name_of(got) + "\n";
      }
    }
    EXPECT_EQ(wrong_count, 0u) << "lines [" << printable(kRows[i].lines) << "]"
                               << (kRows[i].ripgrep ? std::string(" (ripgrep: ") + kRows[i].ripgrep + ")" : "")
                               << ", first differences:\n"
                               << wrong;
  }
  // The comparison means something only if git matched a good share of the names.
  EXPECT_GT(ignored_by_git, std::size(kRows) * 10);
}

}  // namespace
}  // namespace verdanote
