// read_document against real Projects in a temporary HOME: the result record, the size limit, and
// each refusal in the order the handler checks.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/json.hpp>

#include "documents_fixture.h"

namespace verdanote {
namespace {
namespace fs = std::filesystem;

using ReadDocumentTest = DocumentsFixture;

// The expected text is compared whole, which fixes the layout: members in the order path, content,
// revision, classification, a two-space indent, and the content JSON-escaped while the revision is
// taken from the raw bytes.
TEST_F(ReadDocumentTest, ReturnsTheWholeTextWithItsRevision) {
  const std::string doc = home_.write_file("Project/notes.md", "# Title\n\"quoted\"\ttab\n");
  const ToolResult result = run_handler<&read_document>(state_, PathParams{doc});
  ASSERT_FALSE(result.is_error) << text_of(result);
  EXPECT_EQ(text_of(result), "{\n  \"path\": \"" + doc +
                                 "\",\n  \"content\": \"# Title\\n\\\"quoted\\\"\\ttab\\n\",\n  \"revision\": \"" +
                                 document_revision("# Title\n\"quoted\"\ttab\n") +
                                 "\",\n  \"classification\": \"ordinary\"\n}");
  // Unchanged, the same revision; one byte changed, another.
  EXPECT_EQ(member(read_ok(doc), "revision"), member(read_ok(doc), "revision"));
  // The rewrite keeps the length and only swaps the final newline for "!", so that one-byte
  // difference alone must give a revision other than the old text's.
  home_.write_file("Project/notes.md", "# Title\n\"quoted\"\ttab!");
  EXPECT_NE(member(read_ok(doc), "revision"), document_revision("# Title\n\"quoted\"\ttab\n"));
}

TEST_F(ReadDocumentTest, SizeLimitAndContentEdges) {
  // A file of exactly MAX_DOCUMENT_BYTES comes back in full and one byte more is refused, so the
  // limit is inclusive.
  const std::string limit = home_.write_file("Project/limit.txt", std::string(MAX_DOCUMENT_BYTES, 'a'));
  EXPECT_EQ(member(read_ok(limit), "content").size(), MAX_DOCUMENT_BYTES);
  const std::string over = home_.write_file("Project/over.txt", std::string(MAX_DOCUMENT_BYTES + 1, 'a'));
  expect_error(run_handler<&read_document>(state_, PathParams{over}), "documentTooLarge",
               "Documents larger than 1 MB are not returned through Verdanote MCP.");

  // An empty file is not an error: the content is the empty string and the revision is that of
  // zero bytes.
  const auto empty = read_ok(home_.write_file("Project/empty.md", ""));
  EXPECT_EQ(member(empty, "content"), "");
  EXPECT_EQ(member(empty, "revision"), document_revision(""));

  // A .md name does not make a file readable: bytes that are not valid UTF-8 are refused with
  // documentReadFailed.
  expect_error(run_handler<&read_document>(state_, PathParams{home_.write_file("Project/latin1.md", "caf\xE9")}),
               "documentReadFailed", "The document could not be read.");
}

// Each case passes every earlier check and fails at its own; missing.md sits inside the Project,
// so only its absence can refuse it, and the empty path counts as not absolute.
TEST_F(ReadDocumentTest, RefusalsInOrder) {
  const std::string outside = home_.write_file("Elsewhere/notes.md", "x");
  const std::string plain = home_.write_file("Project/notes.md", "plain");
  // The target is an ordinary in-scope document, so the refusal shows the secret-name check looks
  // at the name requested, not only at where it leads.
  fs::create_symlink(plain, project_ + "/.env");         // secret name, ordinary target
  // The name lies in the Project, yet the read is refused as outside scope: scope is judged at the
  // link's resolved target.
  fs::create_symlink(outside, project_ + "/escape.md");  // ordinary name, target outside every scope
  home_.write_file("Project/.env.local", "SECRET=1");
  home_.write_file("Project/image.png", "png");
  home_.make_dir("Project/folder.md");
  struct Case {
    std::string path;
    const char* code;
    const char* message;
  } cases[] = {
      {"notes.md", "invalidPath", "Verdanote MCP requires an absolute path."},
      {"", "invalidPath", "Verdanote MCP requires an absolute path."},
      {project_ + "/missing.md", "pathNotFound", "The requested local path does not exist."},
      {outside, "pathOutsideApprovedScope",
       "The requested path is outside the scope allowed in Verdanote Agent Access settings."},
      {project_ + "/escape.md", "pathOutsideApprovedScope",
       "The requested path is outside the scope allowed in Verdanote Agent Access settings."},
      {project_ + "/.env", "sensitiveFileBlocked", "Verdanote does not expose this file's contents to agents."},
      {project_ + "/.env.local", "sensitiveFileBlocked", "Verdanote does not expose this file's contents to agents."},
      {project_ + "/image.png", "unsupportedDocument",
       "This path is not an ordinary text document supported by Verdanote MCP."},
      {project_ + "/folder.md", "unsupportedDocument",
       "This path is not an ordinary text document supported by Verdanote MCP."},
  };
  for (const auto& c : cases) expect_error(run_handler<&read_document>(state_, PathParams{c.path}), c.code, c.message);
}

// A link outside every scope that leads into the Project is read, and the record names the
// resolved target rather than the link.
TEST_F(ReadDocumentTest, ALinkIntoScopeIsReadAtItsTarget) {
  const std::string target = home_.write_file("Project/sub/real.md", "real");
  const std::string link = home_.home() + "/outside-link.md";
  fs::create_symlink(target, link);
  const auto record = read_ok(link);
  EXPECT_EQ(member(record, "path"), target);
  EXPECT_EQ(member(record, "content"), "real");
}

TEST_F(ReadDocumentTest, APipeIsRefusedAndNeverWaitedFor) {
  const std::string fifo = project_ + "/pipe.md";
  // Opening a FIFO for reading blocks until a writer appears and nothing here writes, so the test
  // only ends if the handler refuses the pipe without a blocking open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  expect_error(run_handler<&read_document>(state_, PathParams{fifo}), "unsupportedDocument",
               "This path is not an ordinary text document supported by Verdanote MCP.");
}

TEST_F(ReadDocumentTest, MCPAccessOffRefusesBeforeThePathIsLookedAt) {
  // The relative path would otherwise be refused as invalidPath, so mcpAccessDisabled shows the
  // settings switch is checked first.
  home_.write_settings(R"({"agentMcpEnabled":false})");
  expect_error(run_handler<&read_document>(state_, PathParams{"relative"}), "mcpAccessDisabled",
               "MCP access is turned off in Verdanote Agent Access settings.");
}

}  // namespace
}  // namespace verdanote
