// Which directory entries are Scratchpads, their times, and the order they are listed in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mcp/scratchpads/scratchpad_entry.h"
#include "support/mcp_process.h"

namespace {
using namespace verdanote;
using testing_support::TempHome;

// Sets the access and modification times together to the same value; flags 0 follows symlinks, so
// a link's path would change its target's times. The ASSERT only returns from this helper, and the
// calling test carries on.
void set_mtime(const std::string& path, time_t sec, long nsec) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Any case of the ".md" suffix counts, and so do names made only of dots before it, as long as
// something precedes ".md".
TEST(ScratchpadEntry, OnlyRegularMarkdownFilesCount) {
  TempHome home;
  const std::string dir = home.make_dir("pads");
  for (const char* name : {"a.md", "NOTES.MD", "Md.mD", "a.b.md", "..md", "._a.md", "secrets.md"}) {
    home.write_file(std::string("pads/") + name, "x");
    const auto entry = scratchpad_entry(dir + "/" + name);
    ASSERT_TRUE(entry) << name;
    EXPECT_EQ(entry->name, name);
    EXPECT_EQ(entry->path, dir + "/" + name);
  }
  // A directory, a link to a missing file and a FIFO are refused even though their names end in
  // ".md".
  home.make_dir("pads/folder.md");
  ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/old.md").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe.md").c_str(), 0644), 0);
  // Each of these differs from ".md" by a longer or shorter extension, text after it, or no dot.
  for (const char* name : {"notes.markdown", ".md", "a.md.txt", "amd", "a.m", "a.mdx"}) {
    home.write_file(std::string("pads/") + name, "x");
  }
  for (const char* name :
       {"folder.md", "old.md", "pipe.md", "notes.markdown", ".md", "a.md.txt", "amd", "a.m", "a.mdx", "missing.md"}) {
    // "missing.md" is never created, so the lookup must fail on a path that does not exist.
    EXPECT_FALSE(scratchpad_entry(dir + "/" + name)) << name;
  }
}

TEST(ScratchpadEntry, LinkKeepsItsOwnNameAndTakesItsTargetsTimes) {
  TempHome home;
  const std::string target = home.write_file("elsewhere/target.txt", "x");
  const std::string dir = home.make_dir("pads");
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/link.md").c_str()), 0);
  // 123999999 ns is 123.999999 ms, and the expected 1700000000123 shows that sub-millisecond parts
  // are truncated, not rounded.
  set_mtime(target, 1700000000, 123999999);

  const auto entry = scratchpad_entry(dir + "/link.md");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->path, dir + "/link.md");
  EXPECT_EQ(entry->name, "link.md");
  EXPECT_EQ(entry->modifiedAtMs, 1700000000123u);
}

TEST(ScratchpadEntry, TimeBefore1970IsZero) {
  TempHome home;
  const std::string path = home.write_file("old.md", "x");
  // One day before 1970 plus half a second is still negative, so it is clamped to 0.
  set_mtime(path, -86400, 500000000);
  const auto entry = scratchpad_entry(path);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->modifiedAtMs, 0u);
}

TEST(ScratchpadEntry, ListOrderIsNewestFirstThenDescendingNames) {
  // Same millisecond (the nanoseconds differ below it), a time before 1970, and names that
  // differ in case and by a prefix.
  TempHome home;
  struct File {
    const char* name;
    time_t sec;
    long nsec;
  } files[] = {
      {"a.md", 1000, 5000000},    {"b.md", 1000, 5999999}, {"B.md", 1000, 5000001},  {"x.md", 1000, 5000000},
      {"x.md.md", 1000, 5000000}, {"new.md", 2000, 0},     {"ancient.md", -5000, 0}, {"epoch.md", 0, 0},
  };
  std::vector<ScratchpadEntry> entries;
  for (const auto& f : files) {
    const std::string path = home.write_file(std::string("pads/") + f.name, "x");
    set_mtime(path, f.sec, f.nsec);
    auto entry = scratchpad_entry(path);
    ASSERT_TRUE(entry) << f.name;
    entries.push_back(std::move(*entry));
  }
  sort_scratchpads(entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"new.md", "x.md.md", "x.md", "b.md", "a.md", "B.md", "epoch.md", "ancient.md"}));
}

}  // namespace
