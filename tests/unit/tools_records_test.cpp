// Every tool's record, written straight from the handler's own values, is byte for byte what the
// value tree of the same record gave, escaped once as the answer line carries it: over awkward
// strings (escapes, controls, non-ASCII, bytes that are no UTF-8), empty lists, and numbers and
// times up to the largest.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "documents_fixture.h"
#include "mcp/access/access_handlers.h"
#include "mcp/files/project_files.h"
#include "mcp/handoff/handoff_records.h"
#include "mcp/scratchpads/scratchpad_entry.h"
#include "value_tree_text.h"

namespace verdanote {
namespace {

namespace json = boost::json;
using testing::awkward_strings;
using testing::escaped_pretty_tree;
using testing::kAwkwardNumbers;

// Cycles through the seven awkward numbers: number_at(9) is kAwkwardNumbers[2], 999. The last
// entry is the largest std::uint64_t.
std::uint64_t number_at(std::size_t i) { return kAwkwardNumbers[i % std::size(kAwkwardNumbers)]; }
// Cycles through the eight awkward strings the same way: string_at(10) is the quote-and-backslash
// string at index 2.
const std::string& string_at(std::size_t i) { return awkward_strings()[i % awkward_strings().size()]; }

TEST(ListProjectsRecord, AnswersExactlyAsTheValueTreeDid) {
  // Starts with no projects at all, which must come out as an empty array, and then one plain
  // project.
  std::vector<std::vector<Project>> cases = {{}, {{"Notes", "/home/u/Notes", "/home/u/Notes"}}};
  std::vector<Project> awkward;
  // Each awkward string lands in both name and path. The third field is left out of the expected
  // tree below, so the record must not carry it.
  for (const std::string& s : awkward_strings()) awkward.push_back({s, "/home/u/" + s, "/home/u/x"});
  cases.push_back(awkward);
  std::vector<Project> fifty;
  for (int i = 0; i < 50; ++i) {
    // Every seventh name (i = 0, 7, ... 49, eight in all) gains embedded quotes that need
    // escaping.
    const std::string name = "Project " + std::to_string(i) + (i % 7 == 0 ? " \"quoted\"" : "");
    fifty.push_back({name, "/home/u/Projects/" + name, "/home/u/Projects/" + name});
  }
  cases.push_back(fifty);
  for (const auto& projects : cases) {
    AccessPolicy policy;
    policy.projects = projects;
    json::array tree;
    // Expected entries carry name then path, and the pretty text follows the object's member order
    // byte for byte.
    for (const auto& p : projects) tree.emplace_back(json::object{{"name", p.name}, {"path", p.path}});
    // This record comes from the list_projects handler itself, over a default ServerState and a
    // policy holding these projects.
    const auto answer = list_projects(ServerState{}, policy);
    ASSERT_TRUE(answer) << projects.size() << " Projects";
    EXPECT_EQ(answer->body(), escaped_pretty_tree(tree)) << projects.size() << " Projects";
  }
}

// The page as list_project_files built it from value trees.
json::object project_files_tree(const std::string& project_path, const std::vector<ProjectFile>& files,
                                const std::optional<std::string>& next_cursor) {
  json::array entries;
  for (const ProjectFile& file : files) {
    json::object o;
    // Members are placed in the order the record must write them, because the reference text keeps
    // insertion order.
    o.emplace("path", file.path);
    o.emplace("relativePath", file.relative_path);
    o.emplace("name", file.name);
    o.emplace("sizeBytes", file.size_bytes);
    o.emplace("modifiedAtMs", file.modified_at_ms);
    // The secret flag is written as a word, "secret" or "ordinary", not as a boolean.
    o.emplace("classification", file.secret ? "secret" : "ordinary");
    entries.push_back(std::move(o));
  }
  json::object out;
  out.emplace("projectPath", project_path);
  out.emplace("files", std::move(entries));
  // nextCursor is always present: a string when there is a further page, JSON null otherwise.
  out.emplace("nextCursor", next_cursor ? json::value(json::string(*next_cursor)) : json::value(nullptr));
  return out;
}

TEST(ProjectFilesRecord, AnswersExactlyAsTheValueTreeDid) {
  std::vector<ProjectFile> awkward;
  for (std::size_t i = 0; i < 2 * awkward_strings().size(); ++i) {
    const std::string& s = string_at(i);
    // Fields are path, relative path, name, size, time and secret flag. An empty string gets the
    // name "File", and times are offset by three, so i = 5 gives size 9007199254740993 and time 1.
    // Two rounds give 16 files, with the odd ones secret.
    awkward.push_back({"/p/" + s, s, s.empty() ? "File" : s, number_at(i), number_at(i + 3), i % 2 == 1});
  }
  std::vector<ProjectFile> full_page;
  for (std::size_t i = 0; i < 1000; ++i) {
    // Ten files per folder, each with a non-ASCII name and quotes. i = 123 gives folder 12/nöte
    // "123".md with size 4551 and time 1700000000123, and one file in a hundred is secret.
    const std::string rel = "folder " + std::to_string(i / 10) + "/n\xC3\xB6te \"" + std::to_string(i) + "\".md";
    full_page.push_back(
        {"/Users/me/Project/" + rel, rel, rel.substr(rel.find('/') + 1), i * 37, 1700000000000 + i, i % 100 == 0});
  }
  // Covers empty pages with and without a cursor, an awkward project path, a cursor needing
  // escapes, and a thousand-file page whose cursor is its last relative path.
  const struct {
    std::string project_path;
    std::vector<ProjectFile> files;
    std::optional<std::string> next_cursor;
  } cases[] = {
      {"/p", {}, std::nullopt},
      {"/p \"q\" \xC3\xA9", {}, "last"},
      {string_at(3), awkward, std::nullopt},
      {"/p", awkward, string_at(2)},
      {"/Users/me/Project", full_page, full_page.back().relative_path},
  };
  for (const auto& c : cases) {
    // project_files_record is called on the values directly, with no handler or file system in
    // between.
    EXPECT_EQ(project_files_record(c.project_path, c.files, c.next_cursor).body(),
              escaped_pretty_tree(project_files_tree(c.project_path, c.files, c.next_cursor)))
        << c.files.size() << " files";
  }
}

// A Scratchpad entry as list_scratchpads and create_scratchpad built it.
json::object scratchpad_tree(const ScratchpadEntry& entry) {
  json::object o;
  o["path"] = entry.path;
  o["name"] = entry.name;
  o["createdAtMs"] = entry.createdAtMs;
  o["modifiedAtMs"] = entry.modifiedAtMs;
  return o;
}

std::vector<ScratchpadEntry> awkward_scratchpads() {
  std::vector<ScratchpadEntry> entries;
  for (std::size_t i = 0; i < 2 * awkward_strings().size(); ++i) {
    // Appending .md means the empty awkward string yields the bare name ".md".
    const std::string name = string_at(i) + ".md";
    // Creation time is number_at(i) and modification time is number_at(i + 1), so each entry pairs
    // neighbouring magnitudes. Two rounds give 16 entries.
    entries.push_back({"/a/Scratchpads/" + name, name, number_at(i), number_at(i + 1)});
  }
  return entries;
}

TEST(ScratchpadsRecord, AnswersExactlyAsTheValueTreeDid) {
  for (const auto& entries : {std::vector<ScratchpadEntry>{}, awkward_scratchpads()}) {
    json::array tree;
    for (const auto& e : entries) tree.push_back(scratchpad_tree(e));
    EXPECT_EQ(scratchpads_record(entries).body(), escaped_pretty_tree(tree)) << entries.size() << " entries";
  }
}

TEST(CreatedScratchpadRecord, AnswersExactlyAsTheValueTreeDid) {
  const std::vector<ScratchpadEntry> entries = awkward_scratchpads();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Opened, or not with the reason (every other awkward string, the empty one included).
    std::optional<std::string_view> warning;
    // Odd i takes string_at(i / 2), so i = 1, 3, ... 15 uses each of the eight strings once as a
    // warning.
    if (i % 2 == 1) warning = string_at(i / 2);
    json::object tree = scratchpad_tree(entries[i]);
    // opened is false whenever a warning is present, and openWarning exists only then.
    tree["opened"] = !warning;
    if (warning) tree["openWarning"] = *warning;
    EXPECT_EQ(created_scratchpad_record(entries[i], warning).body(), escaped_pretty_tree(tree)) << i;
  }
}

TEST(HandOffRecords, AnswerExactlyAsTheValueTreeDid) {
  for (std::size_t i = 0; i < 2 * awkward_strings().size(); ++i) {
    const std::string path = "/" + string_at(i);
    // The window alternates between compact and main, and content counts as included when i is a
    // multiple of three, so every combination of the two occurs.
    const OpenInAppOutput opened{path, i % 2 == 0 ? "compact" : "main", i % 3 == 0};
    json::object open_tree;
    open_tree["path"] = opened.path;
    open_tree["window"] = opened.window;
    open_tree["contentIncluded"] = opened.contentIncluded;
    EXPECT_EQ(opened_in_app_record(opened).body(), escaped_pretty_tree(open_tree)) << i;

    const bool secret = i % 2 == 1;
    json::object resolved_tree;
    resolved_tree["path"] = path;
    resolved_tree["classification"] = secret ? "secret" : "ordinary";
    // A resolved path never reports its content as included, whether secret or not.
    resolved_tree["contentIncluded"] = false;
    EXPECT_EQ(resolved_path_record(path, secret).body(), escaped_pretty_tree(resolved_tree)) << i;
  }
}

// The documents' records come from the handlers themselves, on files whose names and text need
// escapes, one of them larger than the pool's smallest warm buffer.
using DocumentRecords = DocumentsFixture;

TEST_F(DocumentRecords, AnswerExactlyAsTheValueTreeDid) {
  // Grows past 300 KiB by repeating a line with quotes, a backslash, a tab and multi-byte UTF-8.
  std::string large;
  while (large.size() < 300 * 1024) large += "line \"with\" \\ tab\t and \xC3\xA9t\xC3\xA9 \xF0\x9F\x93\x9D\n";
  // The second case's explicit length of 18 keeps its embedded NUL in the content.
  const struct {
    std::string name;
    std::string content;
  } cases[] = {
      {"empty.md", ""},
      {"quote \" back \\ tab \t line\nbreak \xC3\xA9.md", std::string("nul \0 unit \x1F del \x7F", 18)},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\b\f\n\r\t \xE2\x80\xA8 /slash"},
      {"large.md", large},
  };
  for (const auto& c : cases) {
    const std::string doc = home_.write_file("Project/" + c.name, c.content);
    json::object read_tree;
    read_tree["path"] = doc;
    read_tree["content"] = c.content;
    read_tree["revision"] = document_revision(c.content);
    read_tree["classification"] = "ordinary";
    // The expected revision is document_revision of the same content the file was written with.
    const ToolResult read = run_handler<&read_document>(state_, PathParams{doc});
    ASSERT_FALSE(read.is_error) << text_of(read);
    EXPECT_EQ(read.text.body(), escaped_pretty_tree(read_tree)) << c.name;

    // Appending one character changes the content, and the update passes the old content's
    // revision as the expected one.
    const std::string updated = c.content + "!";
    json::object write_tree;
    write_tree["path"] = doc;
    write_tree["revision"] = document_revision(updated);
    write_tree["created"] = false;
    const ToolResult write = update(doc, updated, document_revision(c.content));
    ASSERT_FALSE(write.is_error) << text_of(write);
    EXPECT_EQ(write.text.body(), escaped_pretty_tree(write_tree)) << c.name;

    // Reassigning existing keys keeps their order, so the same tree serves the create answer. Its
    // revision is the original content's, since that is what gets created.
    const std::string fresh = doc + ".new.md";
    write_tree["path"] = fresh;
    write_tree["revision"] = document_revision(c.content);
    write_tree["created"] = true;
    const ToolResult created = create(fresh, c.content);
    ASSERT_FALSE(created.is_error) << text_of(created);
    EXPECT_EQ(created.text.body(), escaped_pretty_tree(write_tree)) << c.name;
  }
}

}  // namespace
}  // namespace verdanote
