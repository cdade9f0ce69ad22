// list_project_files called in-process: its checks and their errors, page sizes, cursors, the
// byte order, the entries' fields and classification, and the paging of files that vanish.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <map>

#include "mcp/access/path_scope.h"
#include "mcp/core/paths.h"
#include "mcp/files/files_handlers.h"
#include "mcp/files/project_files.h"
#include "mcp/tools/run_handler.h"
#include "platform/opening.h"
#include "support/mcp_process.h"
#include "tool_result_text.h"

namespace verdanote {

using verdanote::platform::FolderAccess;
using verdanote::platform::open_folder_without_links;
using verdanote::platform::UniqueFd;

namespace {
using testing_support::TempHome;
namespace json = boost::json;

// Serialises the string as a JSON string literal, so a folder path that holds quotes or
// backslashes goes into the settings text escaped rather than breaking it.
std::string quoted(const std::string& s) { return json::serialize(json::value(s)); }

// Each test gets a fresh temporary home with Projects/Alpha made and allowed; call() runs the
// handler in-process against that home's app data, so nothing persists between tests.
class ListProjectFiles : public ::testing::Test {
 protected:
  // Every test starts with exactly one allowed Project; a test that needs other settings calls
  // allow again, which rewrites the whole settings file.
  void SetUp() override {
    project_ = home_.make_dir("Projects/Alpha");
    allow({project_});
  }
  // Writes settings whose "vaults" array holds the given folders; extra is appended raw after the
  // array, so it must begin with a comma, as ",\"agentMcpEnabled\":false" does. An empty list
  // writes {"vaults":[]}.
  void allow(const std::vector<std::string>& folders, const std::string& extra = "") {
    std::string vaults;
    // The comma goes in only once vaults already has text, so {"/a","/b"} becomes "\"/a\",\"/b\""
    // with no leading separator.
    for (const auto& f : folders) vaults += (vaults.empty() ? "" : ",") + quoted(f);
    home_.write_settings("{\"vaults\":[" + vaults + "]" + extra + "}");
  }
  // The tool result parsed: the record, or the error object when is_error.
  json::value call(const std::string& project_path, std::optional<std::string> cursor = std::nullopt,
                   std::optional<std::uint64_t> limit = std::nullopt, bool expect_error = false) {
    // A new ServerState is built for each call from the home's app data, so a settings change made
    // by allow is seen by the next call.
    const ToolResult r = run_handler<&list_project_files>(ServerState{home_.app_data()},
                                                          ListProjectFilesParams{project_path, cursor, limit});
    // The result text is streamed on a mismatch, so a failing test shows the tool's own message.
    EXPECT_EQ(r.is_error, expect_error) << text_of(r);
    // Error text and success text are both parsed as JSON: errors carry code and message, records
    // carry projectPath, files and nextCursor, as the tests read them.
    return json::parse(text_of(r));
  }
  // Keeps the listed order, so comparing against a vector also checks the sort.
  std::vector<std::string> relative_paths(const json::value& record) {
    std::vector<std::string> out;
    for (const auto& f : record.at("files").as_array()) out.emplace_back(f.at("relativePath").as_string());
    return out;
  }
  // relative may name a file in a subfolder, as "sub/b.md" and "a/b" do in the tests below.
  void touch(const std::string& relative) { home_.write_file("Projects/Alpha/" + relative, ""); }

  TempHome home_;
  std::string project_;
};

// Each case fails exactly one check: a relative or empty path is invalidPath, a missing path is
// projectNotFound even outside every allowed folder, and an existing folder that is not itself an
// allowed Project, child or parent alike, is projectAccessDenied.
TEST_F(ListProjectFiles, ChecksRunInOrderWithTheirErrors) {
  const std::string sub = home_.make_dir("Projects/Alpha/sub");
  const struct {
    std::string path;
    std::string code;
  } cases[] = {
      {"Projects/Alpha", "invalidPath"},
      {"", "invalidPath"},
      {home_.home() + "/missing", "projectNotFound"},  // missing wins over not allowed
      {project_ + "/missing", "projectNotFound"},
      {sub, "projectAccessDenied"},  // a subfolder of an allowed Project
      {home_.home() + "/Projects", "projectAccessDenied"},
  };
  // call is told to expect an error, so a success here fails through its own EXPECT before the
  // code is read.
  for (const auto& c : cases) {
    const json::value e = call(c.path, std::nullopt, std::nullopt, true);
    EXPECT_EQ(e.at("code").as_string(), c.code) << c.path;
  }
  EXPECT_EQ(call("rel", std::nullopt, std::nullopt, true).at("message").as_string(), "Project path must be absolute.");
  EXPECT_EQ(call(home_.home() + "/Projects", std::nullopt, std::nullopt, true).at("message").as_string(),
            "This Project is not allowed in Agent Access settings.");
  // With MCP access off, the settings' refusal comes before the path is looked at.
  allow({project_}, ",\"agentMcpEnabled\":false");
  // "relative" would be invalidPath if it were looked at, so getting mcpAccessDisabled shows the
  // settings check runs first.
  EXPECT_EQ(call("relative", std::nullopt, std::nullopt, true).at("code").as_string(), "mcpAccessDisabled");
  // No allowed Project at all.
  allow({});
  // With an empty vaults list the once-allowed project is denied too.
  EXPECT_EQ(call(project_, std::nullopt, std::nullopt, true).at("code").as_string(), "projectAccessDenied");
}

TEST_F(ListProjectFiles, ProjectPathIsMatchedInCanonicalForm) {
  touch("a.txt");
  ASSERT_EQ(::symlink(project_.c_str(), (home_.home() + "/link-to-alpha").c_str()), 0);
  home_.make_dir("Projects/Other");
  // Five spellings of the same folder: a trailing slash, a trailing "/.", a ".." step through an
  // existing sibling, a doubled slash with "./", and a symbolic link. Each must report the
  // canonical project_ and build entry paths on it.
  for (const std::string& spelled : {project_ + "/", project_ + "/.", home_.home() + "/Projects/Other/../Alpha",
                                     home_.home() + "//Projects/./Alpha", home_.home() + "/link-to-alpha"}) {
    const json::value r = call(spelled);
    EXPECT_EQ(r.at("projectPath").as_string(), project_) << spelled;
    EXPECT_EQ(relative_paths(r), std::vector<std::string>{"a.txt"}) << spelled;
    EXPECT_EQ(r.at("files").at(0).at("path").as_string(), project_ + "/a.txt") << spelled;
  }
}

TEST_F(ListProjectFiles, PageSizesAndCursors) {
  std::vector<std::string> all;
  // Zero-padded names f0000 to f1000 make byte order match numeric order, so all[i] is the i-th
  // listed file.
  for (int i = 0; i < 1001; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    touch(name);
    all.push_back(name);
  }
  const struct {
    std::optional<std::uint64_t> limit;
    std::size_t size;
  } sizes[] = {{std::nullopt, 500}, {0, 1}, {1, 1}, {1000, 1000}, {1001, 1000}, {5000, 1000}, {UINT64_MAX, 1000}};
  for (const auto& s : sizes) {
    const json::value r = call(project_, std::nullopt, s.limit);
    const auto got = relative_paths(r);
    ASSERT_EQ(got.size(), s.size) << (s.limit ? *s.limit : 0);
    EXPECT_EQ(got.back(), all[s.size - 1]);
    EXPECT_EQ(r.at("nextCursor").as_string(), all[s.size - 1]);
  }
  // Paging to the end: the last page holds the one remaining file and no cursor.
  const json::value last = call(project_, all[999], 1000);
  EXPECT_EQ(relative_paths(last), std::vector<std::string>{all[1000]});
  EXPECT_TRUE(last.at("nextCursor").is_null());
  // An empty cursor is no cursor; a cursor naming no file resumes after where it would sort.
  EXPECT_EQ(relative_paths(call(project_, "", 2)), (std::vector<std::string>{all[0], all[1]}));
  // "f0005x" sorts after f0005 and before f0006, so the page starts at f0006, the same as a cursor
  // naming f0005 itself; "g" sorts after every "f" name and gives an empty page.
  EXPECT_EQ(relative_paths(call(project_, "f0005x", 2)), (std::vector<std::string>{all[6], all[7]}));
  EXPECT_EQ(relative_paths(call(project_, "f0005", 2)), (std::vector<std::string>{all[6], all[7]}));
  EXPECT_TRUE(call(project_, "g", 2).at("files").as_array().empty());
}

// nextCursor is set only when files remain past the page: three files with limit 3 give null, a
// fourth gives "c".
TEST_F(ListProjectFiles, ExactlyAPageLeavesNoCursorOneMoreLeavesOne) {
  for (const char* f : {"a", "b", "c"}) touch(f);
  json::value r = call(project_, std::nullopt, 3);
  EXPECT_EQ(relative_paths(r).size(), 3u);
  EXPECT_TRUE(r.at("nextCursor").is_null());
  touch("d");
  r = call(project_, std::nullopt, 3);
  EXPECT_EQ(relative_paths(r), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(r.at("nextCursor").as_string(), "c");
  r = call(project_, "c", 3);
  EXPECT_EQ(relative_paths(r), std::vector<std::string>{"d"});
  EXPECT_TRUE(r.at("nextCursor").is_null());
}

// Folders are never entries, even nested empty ones, and projectPath is the record's first key.
TEST_F(ListProjectFiles, EmptyProjectAndFoldersAreNeverEntries) {
  home_.make_dir("Projects/Alpha/empty/deeper");
  const json::value r = call(project_);
  EXPECT_TRUE(r.at("files").as_array().empty());
  EXPECT_TRUE(r.at("nextCursor").is_null());
  EXPECT_EQ(r.as_object().begin()->key(), "projectPath");
}

TEST_F(ListProjectFiles, HugeOrEndlessIgnoreFilesAddNoRulesAndTheCallSucceeds) {
  // A 16 GiB hole, and a link to a file that reads on and on: neither is read into memory.
  const int fd = ::open((project_ + "/.ignore").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "*.md\n", 5), 5);
  // off_t(16) << 30 is 17179869184 bytes; the cast does the shift at off_t width, and the file is
  // mostly a hole after its first line.
  ASSERT_EQ(::ftruncate(fd, off_t(16) << 30), 0);
  ::close(fd);
  home_.make_dir("Projects/Alpha/sub");
  // A link to a kernel file that keeps yielding data when read.
  ASSERT_EQ(::symlink("/proc/self/pagemap", (project_ + "/sub/.ignore").c_str()), 0);
  for (const char* f : {"a.md", "sub/b.md"}) touch(f);
  // a.md and sub/b.md are still listed, so neither file's "*.md" rule was applied, and each
  // .ignore file is listed itself.
  EXPECT_EQ(relative_paths(call(project_)), (std::vector<std::string>{".ignore", "a.md", "sub/.ignore", "sub/b.md"}));
}

TEST_F(ListProjectFiles, SortsByBytesOfTheRelativePath) {
  for (const char* f : {"a/b", "a.txt", "a b", "a-c", "A", "0", "_", "\xC3\xA9", "z", "a/.x", "a0"}) touch(f);
  // Plain byte order: ' ' (0x20) < '-' (0x2D) < '.' (0x2E) < '/' (0x2F) < '0' (0x30), so "a b" <
  // "a-c" < "a.txt" < "a/.x" < "a0"; the lead byte 0xC3 puts the two-byte name last.
  EXPECT_EQ(relative_paths(call(project_)),
            (std::vector<std::string>{"0", "A", "_", "a b", "a-c", "a.txt", "a/.x", "a/b", "a0", "z", "\xC3\xA9"}));
}

TEST_F(ListProjectFiles, EntriesCarryTheirOwnSizeTimeNameAndClass) {
  home_.write_file("Projects/Alpha/notes.md", "12345");
  home_.write_file("Projects/Alpha/.env", "K=V");
  home_.write_file("Projects/Alpha/old.txt", "");
  home_.write_file("Projects/Alpha/bad\xFFname.txt", "");
  // A link's size is the length of its target text: ".env" gives 4 and "nowhere/at/all" 14, as
  // checked below.
  ASSERT_EQ(::symlink(".env", (project_ + "/plain-link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere/at/all", (project_ + "/dangling").c_str()), 0);
  const struct timespec precise[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (project_ + "/notes.md").c_str(), precise, 0), 0);
  // One day before the epoch; the listing reports it as 0.
  const struct timespec old[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (project_ + "/old.txt").c_str(), old, 0), 0);

  std::map<std::string, json::object> by_path;
  const json::value r = call(project_);
  for (const auto& f : r.at("files").as_array()) by_path[std::string(f.at("relativePath").as_string())] = f.as_object();
  // notes.md, .env, old.txt, the badly named file and the two links.
  ASSERT_EQ(by_path.size(), 6u);

  const json::object& notes = by_path.at("notes.md");
  std::vector<std::string> keys;
  for (const auto& m : notes) keys.emplace_back(m.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"path", "relativePath", "name", "sizeBytes", "modifiedAtMs", "classification"}));
  EXPECT_EQ(notes.at("sizeBytes").to_number<std::uint64_t>(), 5u);
  // 1700000000 s plus 123456789 ns gives 1700000000123 ms; the sub-millisecond part is dropped.
  EXPECT_EQ(notes.at("modifiedAtMs").to_number<std::uint64_t>(), 1700000000123u);
  EXPECT_EQ(notes.at("name").as_string(), "notes.md");
  EXPECT_EQ(notes.at("classification").as_string(), "ordinary");
  EXPECT_EQ(by_path.at("old.txt").at("modifiedAtMs").to_number<std::uint64_t>(), 0u);
  EXPECT_EQ(by_path.at(".env").at("classification").as_string(), "secret");
  // A link is listed with its own size, classified by its target when its own name is plain.
  EXPECT_EQ(by_path.at("plain-link").at("sizeBytes").to_number<std::uint64_t>(), 4u);
  EXPECT_EQ(by_path.at("plain-link").at("classification").as_string(), "secret");
  EXPECT_EQ(by_path.at("dangling").at("sizeBytes").to_number<std::uint64_t>(), 14u);
  EXPECT_EQ(by_path.at("dangling").at("classification").as_string(), "ordinary");
  // Bytes that are not UTF-8 become U+FFFD in every text field.
  const json::object& bad = by_path.at("bad\xEF\xBF\xBDname.txt");
  EXPECT_EQ(bad.at("name").as_string(), "bad\xEF\xBF\xBDname.txt");
  EXPECT_EQ(bad.at("path").as_string(), project_ + "/bad\xEF\xBF\xBDname.txt");
}

// The Project folder's own name is secret, so a plainly named file inside it is classified secret
// too.
TEST_F(ListProjectFiles, ASecretProjectFolderMakesEveryFileSecret) {
  const std::string keyed = home_.make_dir("Projects/vault.key");
  home_.write_file("Projects/vault.key/readme.md", "");
  allow({keyed});
  const json::value r = call(keyed);
  ASSERT_EQ(r.at("files").as_array().size(), 1u);
  EXPECT_EQ(r.at("files").at(0).at("classification").as_string(), "secret");
}

// Only a link is canonicalised for its class; every other entry is judged by its path alone. Each
// entry's class is the one its full canonicalisation gives, links inside and outside, chains, a
// loop, a hard link of a secret and a name that folds to a secret one included.
TEST_F(ListProjectFiles, EveryEntryIsClassifiedAsItsFullCanonicalisationTells) {
  // Each entry is checked twice: against a rule computed here from canonicalize and
  // is_secret_path, and then against the literal table, so both must agree.
  const std::string outside = home_.make_dir("Outside");
  home_.write_file("Outside/plain.md", "");
  home_.write_file("Outside/.aws/config", "");
  home_.write_file("Outside/.env", "");
  for (const char* f : {"plain.md", "id_rsa", "secrets/config.md", "docs/readme.md", "\xC3\xA9.md",
                        "notes.\xE2\x84\xAA"
                        "ey"}) {
    touch(f);
  }
  // hard.md shares id_rsa's contents but is no link, so only its own plain name counts and it
  // stays ordinary.
  ASSERT_EQ(::link((project_ + "/id_rsa").c_str(), (project_ + "/hard.md").c_str()), 0);
  // Relative targets resolve from the project folder. through-secret-folder passes through
  // secrets/ but ends at docs/readme.md; the chain ends at Outside/.env, making all three links
  // secret; dangling and the two loop links never resolve.
  const std::pair<const char*, std::string> links[] = {
      {"to-inside", "docs/readme.md"},
      {"to-inside-secret", "secrets/config.md"},
      {"to-outside", outside + "/plain.md"},
      {"to-outside-secret", outside + "/.aws/config"},
      {"to-secret-folder", outside + "/.aws"},
      {"through-secret-folder", "secrets/../docs/readme.md"},
      {"chain-1", "chain-2"},
      {"chain-2", "docs/../chain-3"},
      {"chain-3", outside + "/.env"},
      {".env", "plain.md"},
      {"to-folded",
       "notes.\xE2\x84\xAA"
       "ey"},
      {"dangling", "missing/file"},
      {"loop-a", "loop-b"},
      {"loop-b", "loop-a"},
  };
  for (const auto& [name, target] : links) ASSERT_EQ(::symlink(target.c_str(), (project_ + "/" + name).c_str()), 0);
  const std::map<std::string, std::string> expected = {
      {"plain.md", "ordinary"},
      {"id_rsa", "secret"},
      {"secrets/config.md", "secret"},
      {"docs/readme.md", "ordinary"},
      {"\xC3\xA9.md", "ordinary"},
      {"notes.\xE2\x84\xAA"
       "ey",
       "secret"},
      {"hard.md", "ordinary"},
      {"to-inside", "ordinary"},
      {"to-inside-secret", "secret"},
      {"to-outside", "ordinary"},
      {"to-outside-secret", "secret"},
      {"to-secret-folder", "secret"},
      {"through-secret-folder", "ordinary"},
      {"chain-1", "secret"},
      {"chain-2", "secret"},
      {"chain-3", "secret"},
      {".env", "secret"},
      {"to-folded", "secret"},
      {"dangling", "ordinary"},
      {"loop-a", "ordinary"},
      {"loop-b", "ordinary"},
  };

  std::map<std::string, std::string> listed;
  const json::value record = call(project_);
  for (const auto& f : record.at("files").as_array()) {
    const std::string path(f.at("path").as_string());
    const std::string classification(f.at("classification").as_string());
    listed[std::string(f.at("relativePath").as_string())] = classification;
    auto target = canonicalize(path);
    // canonicalize gives no value for the dangling and looping links, so only their own paths
    // count.
    const bool secret = is_secret_path(path) || (target && is_secret_path(*target));
    EXPECT_EQ(classification, secret ? "secret" : "ordinary") << path;
  }
  // An exact map match means no entry is missing, doubled or extra.
  EXPECT_EQ(listed, expected);
}

TEST(PageAfterCursor, PassesOverFilesThatVanishedAfterTheWalk) {
  TempHome home;
  const std::string root = home.make_dir("p");
  for (const char* f : {"a", "b", "c", "d"}) home.write_file(std::string("p/") + f, "");
  UniqueFd folder;
  ASSERT_FALSE(open_folder_without_links(AT_FDCWD, root, FolderAccess::kSearch, folder));
  // The list is fed by hand in place of a walk: walked_file returns true for regular files and
  // false for the folder and the FIFO.
  WalkedFileList list(root, folder.get());
  // Fed in reverse, so sort() must reorder them.
  for (const char* f : {"d", "c", "b", "a"})
    EXPECT_TRUE(list.walked_file({f, verdanote::platform::FileKind::kRegular}));
  EXPECT_FALSE(list.walked_file({"folder", verdanote::platform::FileKind::kDirectory}));
  EXPECT_FALSE(list.walked_file({"fifo", verdanote::platform::FileKind::kOther}));
  list.sort();
  // Removing b and replacing c with a folder after sort() shows the page skips such entries and
  // still fills its two slots with a and then d.
  std::filesystem::remove(root + "/b");  // gone since the walk
  std::filesystem::remove(root + "/c");
  std::filesystem::create_directory(root + "/c");  // no longer a file
  const auto page = page_after_cursor(std::move(list), std::nullopt, 2);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].relative_path, "a");
  EXPECT_EQ(page[1].relative_path, "d");
  EXPECT_EQ(page[1].path, root + "/d");
}

TEST(PageAfterCursor, EqualTextsKeepWalkOrder) {
  TempHome home;
  const std::string root = home.make_dir("p");
  // Two names whose invalid bytes both read as U+FFFD: the same key, walk order kept.
  for (const char* f : {"x\xFE", "x\xFF", "w"}) home.write_file(std::string("p/") + f, "");
  UniqueFd folder;
  ASSERT_FALSE(open_folder_without_links(AT_FDCWD, root, FolderAccess::kSearch, folder));
  WalkedFileList list(root, folder.get());
  // x\xFF is fed before x\xFE; "w" sorts first, and the equal keys keep this feeding order after
  // sort().
  for (const char* f : {"x\xFF", "w", "x\xFE"}) list.walked_file({f, verdanote::platform::FileKind::kRegular});
  list.sort();
  const auto page = page_after_cursor(std::move(list), std::nullopt, 10);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[1].path, root + "/x\xFF");
  EXPECT_EQ(page[2].path, root + "/x\xFE");
  // path keeps the raw bytes while relative_path holds the replaced text.
  EXPECT_EQ(page[2].relative_path, "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace verdanote
