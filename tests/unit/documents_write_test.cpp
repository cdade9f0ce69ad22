// write_document against real Projects in a temporary HOME: creates and updates, each refusal in
// the order the handler checks, and updates racing from one revision.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include "documents_fixture.h"
#include "mcp/documents/document_lock.h"
#include "platform/posix_files.h"

namespace verdanote {
namespace {
namespace fs = std::filesystem;

// expect_error compares these whole, so each must match the handler's text to the character.
constexpr const char* kTooLarge = "Documents larger than 1 MB cannot be written through Verdanote MCP.";
constexpr const char* kExists = "Create does not overwrite an existing path.";
constexpr const char* kSensitive = "Verdanote does not expose this file's contents to agents.";
constexpr const char* kUnsupported = "This path is not a supported text document.";
constexpr const char* kMismatch = "The document changed after it was read. Read it again before writing.";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// On an error it records a failure and returns an empty object instead of parsing the error body.
boost::json::object record_of(const ToolResult& r) {
  EXPECT_FALSE(r.is_error) << text_of(r);
  if (r.is_error) return {};
  return boost::json::parse(text_of(r)).as_object();
}

// One refused call: the path and expectedRevision sent, the error expected.
struct RefusalCase {
  std::string path;
  std::optional<std::string> revision;
  const char* code;
  const char* message;
};

using WriteDocumentTest = DocumentsFixture;

// The path is relative, yet both modes answer documentTooLarge, so the content size is checked
// before the path is looked at.
TEST_F(WriteDocumentTest, ContentSizeIsCheckedBeforeThePathInBothModes) {
  const std::string over(MAX_DOCUMENT_BYTES + 1, 'a');
  expect_error(create("relative.md", over), "documentTooLarge", kTooLarge);
  expect_error(update("relative.md", over, std::nullopt), "documentTooLarge", kTooLarge);

  const std::string limit(MAX_DOCUMENT_BYTES, 'a');
  const auto created = record_of(create(project_ + "/limit.md", limit));
  EXPECT_EQ(member(created, "revision"), document_revision(limit));
  EXPECT_EQ(slurp(project_ + "/limit.md"), limit);
  // Changing only the last byte keeps next at exactly the limit, so updates accept the boundary
  // too.
  std::string next = limit;
  next.back() = 'b';
  EXPECT_FALSE(update(project_ + "/limit.md", next, document_revision(limit)).is_error);
  EXPECT_EQ(slurp(project_ + "/limit.md"), next);
}

TEST_F(WriteDocumentTest, CreateMakesANewDocument) {
  const ToolResult r = create(project_ + "/new.md", "hello\n");
  ASSERT_FALSE(r.is_error) << text_of(r);
  // A create answers "created": true with the revision of the bytes written; an update answers
  // false.
  EXPECT_EQ(text_of(r), "{\n  \"path\": \"" + project_ + "/new.md\",\n  \"revision\": \"" +
                            document_revision("hello\n") + "\",\n  \"created\": true\n}");
  EXPECT_EQ(slurp(project_ + "/new.md"), "hello\n");
  // The umask can only be read by setting it, so umask(0) returns the old mask and the next line
  // puts it back; with a mask of 022 the file is expected at 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(project_ + "/new.md").permissions(), fs::perms(0666 & ~mask));
  // The answered revision is the one a read then gives.
  EXPECT_EQ(member(read_ok(project_ + "/new.md"), "revision"), document_revision("hello\n"));
}

TEST_F(WriteDocumentTest, CreateThroughAParentLinkAnswersTheResolvedDestination) {
  home_.make_dir("Project/sub");
  fs::create_symlink(project_ + "/sub", home_.home() + "/shortcut");
  // The path runs through a symlinked folder and a "." segment; the answer names the folder the
  // link resolves to.
  const auto record = record_of(create(home_.home() + "/shortcut/./new.md", "x"));
  EXPECT_EQ(member(record, "path"), project_ + "/sub/new.md");
  EXPECT_EQ(slurp(project_ + "/sub/new.md"), "x");
}

TEST_F(WriteDocumentTest, CreateRefusalsInOrder) {
  home_.write_file("Project/notes.md", "notes");
  home_.make_dir("Project/folder.md");
  home_.make_dir("Project/secrets");
  home_.make_dir("Elsewhere");
  fs::create_symlink(home_.home() + "/nowhere", project_ + "/dangling.md");
  const std::string scratchpad = home_.scratchpad();
  fs::create_directories(scratchpad + "/deeper");
  // In the handler's check order. An empty expectedRevision with a relative path still gets
  // invalidWriteRequest, so any revision refuses a create before the path is checked. "/" and the
  // dangling link already exist as names, so both are documentAlreadyExists; "missing/.." leaves
  // no file name though its folder is absent. The NUL case passes its length, 7, so that byte
  // reaches the handler.
  const RefusalCase cases[] = {
      {"relative.md", "", "invalidWriteRequest", "Create requests must omit expectedRevision."},
      {"relative.md", std::nullopt, "invalidPath", "Verdanote MCP requires an absolute path."},
      {project_ + "/notes.md", std::nullopt, "documentAlreadyExists", kExists},
      {project_ + "/folder.md", std::nullopt, "documentAlreadyExists", kExists},
      {"/", std::nullopt, "documentAlreadyExists", kExists},
      {project_ + "/missing/..", std::nullopt, "invalidPath", "The destination needs a file name."},
      {project_ + "/missing/new.md", std::nullopt, "parentNotFound", "The destination parent folder does not exist."},
      {project_ + "/notes.md/new.md", std::nullopt, "invalidPath", "The destination parent is not a folder."},
      {home_.home() + "/Elsewhere/new.md", std::nullopt, "writeAccessDenied",
       "The destination is outside a Read & write scope in Agent Access settings."},
      {scratchpad + "/new.md", std::nullopt, "scratchpadCreateRequiresTool",
       "Use create_scratchpad to create a Scratchpad so its title, filename, and compact review window stay "
       "synchronized."},
      {scratchpad + "/deeper/new.md", std::nullopt, "scratchpadCreateRequiresTool",
       "Use create_scratchpad to create a Scratchpad so its title, filename, and compact review window stay "
       "synchronized."},
      {project_ + "/id_rsa", std::nullopt, "sensitiveFileBlocked", kSensitive},
      {project_ + "/.env.md", std::nullopt, "sensitiveFileBlocked", kSensitive},
      {project_ + "/secrets/new.md", std::nullopt, "sensitiveFileBlocked", kSensitive},
      {project_ + "/new.png", std::nullopt, "unsupportedDocument", kUnsupported},
      {project_ + "/dangling.md", std::nullopt, "documentAlreadyExists", kExists},
      {project_ + std::string("/a\0b.md", 7), std::nullopt, "documentWriteFailed",
       "The document could not be created."},
  };
  // Every case sends "x" as a create, so only the path and the revision field vary.
  for (const auto& c : cases) {
    expect_error(run_handler<&write_document>(state_, WriteDocumentParams{c.path, "x", true, c.revision}), c.code,
                 c.message);
  }
  // No refused create touched an existing document.
  EXPECT_EQ(slurp(project_ + "/notes.md"), "notes");
  // A create at a dangling link writes neither the link's name nor the file it points at.
  EXPECT_FALSE(fs::exists(home_.home() + "/nowhere")) << "the dangling link's target is not created";
  // The name is not cut short at the NUL into a file called "a".
  EXPECT_FALSE(fs::exists(project_ + "/a"));
}

TEST_F(WriteDocumentTest, CreateWithScratchpadWriteOffIsOutsideTheWriteScope) {
  // Read & write on the Project but Scratchpad write off: a Scratchpad create now gets
  // writeAccessDenied, not scratchpadCreateRequiresTool, so write scope is checked before the
  // Scratchpad rule.
  home_.write_settings("{\"agentFullAccess\":false,\"vaults\":[" + json_quoted(project_) +
                       "],\"agentAllowedProjects\":[" + json_quoted(project_) + "],\"agentWritableProjects\":[" +
                       json_quoted(project_) + "],\"agentScratchpadWriteAccess\":false}");
  fs::create_directories(home_.scratchpad());
  expect_error(create(home_.scratchpad() + "/new.md", "x"), "writeAccessDenied",
               "The destination is outside a Read & write scope in Agent Access settings.");
}

TEST_F(WriteDocumentTest, CreateNeedsTheScratchpadFolder) {
  fs::create_directories(home_.app_data());
  // A plain file occupies the path where the Scratchpad folder belongs.
  std::ofstream(home_.scratchpad()) << "in the way";
  // Even a create in the Project needs the Scratchpad location, and fails before writing anything
  // when it cannot be read.
  expect_error(create(project_ + "/new.md", "x"), "scratchpadReadFailed", "Scratchpad access is unavailable.");
  EXPECT_FALSE(fs::exists(project_ + "/new.md"));
}

TEST_F(WriteDocumentTest, UpdateReplacesTheContentWhenTheRevisionMatches) {
  const std::string doc = home_.write_file("Project/notes.md", "first");
  // The expected revision is taken from a read, as an agent would get it.
  const ToolResult r = update(doc, "second", member(read_ok(doc), "revision"));
  ASSERT_FALSE(r.is_error) << text_of(r);
  EXPECT_EQ(text_of(r), "{\n  \"path\": \"" + doc + "\",\n  \"revision\": \"" + document_revision("second") +
                            "\",\n  \"created\": false\n}");
  EXPECT_EQ(slurp(doc), "second");
  EXPECT_EQ(member(read_ok(doc), "revision"), document_revision("second"));
  // The same content again: accepted, the revision unchanged.
  EXPECT_EQ(member(record_of(update(doc, "second", document_revision("second"))), "revision"),
            document_revision("second"));
  // A Scratchpad document may be updated (only creating one needs create_scratchpad).
  fs::create_directories(home_.scratchpad());
  // A document already in the Scratchpad is updated like any other; only creating one there is
  // refused.
  const std::string pad = home_.write_file("Library/Application Support/com.ambrelle.pinnock/Scratchpad/a.md", "pad");
  EXPECT_FALSE(update(pad, "pad 2", document_revision("pad")).is_error);
  EXPECT_EQ(slurp(pad), "pad 2");
}

TEST_F(WriteDocumentTest, UpdateRefusalsInOrder) {
  const std::string readonly = home_.make_dir("ReadOnly");
  // Both folders may be read, only the Project written.
  home_.write_settings("{\"agentFullAccess\":false,\"vaults\":[" + json_quoted(project_) + "," + json_quoted(readonly) +
                       "],\"agentAllowedProjects\":[" + json_quoted(project_) + "," + json_quoted(readonly) +
                       "],\"agentWritableProjects\":[" + json_quoted(project_) + "]}");
  const std::string doc = home_.write_file("Project/notes.md", "notes");
  const std::string rev = document_revision("notes");
  // The right revision in capitals, refused below as revisionMismatch: revisions compare byte for
  // byte.
  std::string upper = rev;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  home_.write_file("ReadOnly/.env", "SECRET=1");
  home_.write_file("Project/.env", "SECRET=1");
  home_.write_file("Project/image.png", "png");
  home_.make_dir("Project/folder.md");
  // Already over the limit on disk while the new content is small, so documentTooLarge here comes
  // from the existing file.
  home_.write_file("Project/big.txt", std::string(MAX_DOCUMENT_BYTES + 1, 'a'));
  // An update must read the current bytes to compare revisions; these are not valid UTF-8, so it
  // fails there.
  home_.write_file("Project/latin1.md", "caf\xE9");
  // A missing or empty expectedRevision is refused before the path; ReadOnly/.env answers
  // writeAccessDenied, so write scope comes before the secret-name check; size and readability of
  // the existing file come before the revision comparison.
  const RefusalCase cases[] = {
      {"relative.md", std::nullopt, "revisionRequired", "Updates require expectedRevision from read_document."},
      {doc, "", "revisionRequired", "Updates require expectedRevision from read_document."},
      {"relative.md", rev, "invalidPath", "Verdanote MCP requires an absolute path."},
      {project_ + "/missing.md", rev, "pathNotFound", "The requested local path does not exist."},
      {readonly + "/.env", rev, "writeAccessDenied",
       "This document does not have Read & write access in Agent Access settings."},
      {project_ + "/.env", rev, "sensitiveFileBlocked", kSensitive},
      {project_ + "/image.png", rev, "unsupportedDocument", kUnsupported},
      {project_ + "/folder.md", rev, "unsupportedDocument", kUnsupported},
      {project_ + "/big.txt", rev, "documentTooLarge", kTooLarge},
      {project_ + "/latin1.md", rev, "documentReadFailed", "The document could not be read before writing."},
      {doc, upper, "revisionMismatch", kMismatch},
      {doc, document_revision("notes!"), "revisionMismatch", kMismatch},
  };
  for (const auto& c : cases) expect_error(update(c.path, "changed", c.revision), c.code, c.message);
  // Every refusal left both documents as they were.
  EXPECT_EQ(slurp(doc), "notes");
  EXPECT_EQ(slurp(project_ + "/latin1.md"), "caf\xE9");
}

TEST_F(WriteDocumentTest, TheSettingsFileIsNeverUpdatedThroughTheServer) {
  // Read & write access to the whole home, which holds the app-data folder.
  const std::string settings_text = "{\"vaults\":[" + json_quoted(home_.home()) + "],\"agentFullAccess\":true}";
  // Content that would open the whole disk if it landed in the settings file.
  const std::string widened = "{\"vaults\":[\"/\"],\"agentFullAccess\":true}";
  const std::string settings = home_.app_data() + "/session.json";
  const auto denied = [&](const std::string& path) {
    expect_error(update(path, widened, document_revision(settings_text)), "writeAccessDenied",
                 "This document does not have Read & write access in Agent Access settings.");
  };
  home_.write_settings(settings_text);
  // The settings file is refused by its own path, by a ".." spelling, by a hard link and as a
  // symlink's target.
  denied(settings);
  denied(home_.app_data() + "/../com.ambrelle.pinnock/session.json");
  // Another link to the same file.
  ASSERT_EQ(::link(settings.c_str(), (home_.home() + "/backup.json").c_str()), 0);
  // A hard link shares the file, not the name, so this refusal shows the check identifies the file
  // itself.
  denied(home_.home() + "/backup.json");
  EXPECT_EQ(slurp(settings), settings_text);

  // Settings kept elsewhere, reached through a link: the file it leads to is the settings file.
  fs::remove(settings);
  const std::string kept = home_.write_file("dotfiles/verdanote.json", settings_text);
  // The settings name is now a symlink to kept; updating kept directly is still refused.
  fs::create_symlink(kept, settings);
  denied(kept);
  EXPECT_EQ(slurp(kept), settings_text);
  // Any other document of the home is still written.
  const std::string doc = home_.write_file("notes.md", "a");
  // The home scope still allows writes; only the settings file is held back.
  EXPECT_FALSE(update(doc, "b", document_revision("a")).is_error);
}

TEST_F(WriteDocumentTest, AnUpdateChangesTheContentAndNothingElseAboutTheFile) {
  // A document of another user, updated by a server running as root.
  const std::string doc = home_.write_file("Project/owned.md", "theirs");
  // Only root can give the file another owner; otherwise the ownership check compares the test
  // user with itself.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(doc.c_str(), 12345, 23456), 0);
  }
  // An unusual mode, so a replacement file made with default permissions would show.
  ASSERT_EQ(::chmod(doc.c_str(), 0604), 0);
  // The filesystem may not support user attributes, so that check runs only if setting one worked.
  const bool has_attribute = ::setxattr(doc.c_str(), "user.origin", "editor", 6, 0) == 0;
  struct stat before {
  }, after{};
  ::stat(doc.c_str(), &before);
  ASSERT_FALSE(update(doc, "changed", document_revision("theirs")).is_error);
  ::stat(doc.c_str(), &after);
  EXPECT_EQ(slurp(doc), "changed");
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  if (has_attribute) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(doc.c_str(), "user.origin", value, sizeof value), 6);
    EXPECT_STREQ(value, "editor");
  }

  // A document with a second link: both names and a descriptor opened before see the new content.
  const std::string linked = home_.write_file("Project/linked.md", "one");
  const std::string second = project_ + "/second-name.md";
  // A second hard link and a descriptor opened beforehand both see the new bytes only if the
  // update writes into the same file rather than placing a new one under the name.
  ASSERT_EQ(::link(linked.c_str(), second.c_str()), 0);
  verdanote::platform::UniqueFd open_before(::open(linked.c_str(), O_RDONLY));
  ASSERT_FALSE(update(second, "two", document_revision("one")).is_error);
  EXPECT_EQ(slurp(linked), "two");
  EXPECT_EQ(slurp(second), "two");
  ::stat(linked.c_str(), &after);
  // The link count stays 2: neither name was replaced by a new file.
  EXPECT_EQ(after.st_nlink, 2u);
  char seen[8] = {};
  // pread returns 3, the length of "two", through the descriptor opened before the update.
  EXPECT_EQ(::pread(open_before.get(), seen, sizeof seen, 0), 3);
  EXPECT_STREQ(seen, "two");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(project_)) names.insert(e.path().filename().string());
  // Only the three documents remain, so no temporary file is left beside them.
  EXPECT_EQ(names, (std::set<std::string>{"owned.md", "linked.md", "second-name.md"})) << "nothing is left beside";
}

TEST_F(WriteDocumentTest, OfManyUpdatesFromOneRevisionExactlyOneLands) {
  const std::string doc = home_.write_file("Project/race.md", "base");
  const std::string rev = document_revision("base");
  constexpr int kWriters = 16;
  std::vector<ToolResult> results(kWriters);
  std::atomic<bool> go{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // Each writer spins until go is set, so all sixteen start together from the same revision.
    writers.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      results[i] = update(doc, "writer " + std::to_string(i), rev);
    });
  }
  go = true;
  for (auto& t : writers) t.join();
  int winner = -1, mismatches = 0;
  for (int i = 0; i < kWriters; ++i) {
    if (!results[i].is_error) {
      EXPECT_EQ(winner, -1) << "two updates from one revision both landed";
      winner = i;
    } else if (text_of(results[i]).find("revisionMismatch") != std::string::npos) {
      ++mismatches;
    }
  }
  ASSERT_NE(winner, -1);
  // Exactly one update lands and every other one is told revisionMismatch; the file holds the
  // winner's text.
  EXPECT_EQ(mismatches, kWriters - 1);
  EXPECT_EQ(slurp(doc), "writer " + std::to_string(winner));
}

TEST_F(WriteDocumentTest, AnUpdateWaitsForAnotherProcessHoldingTheDocument) {
  const std::string doc = home_.write_file("Project/shared.md", "base");
  // Another server's update in progress: flock on its own descriptor of the document, which then
  // renames a new file over it.
  verdanote::platform::UniqueFd other;
  // Turns the flock result into an error_code, zero on success, for open_locked to call on the
  // descriptor it opens.
  const auto take_lock = [](int fd) {
    return std::error_code(::flock(fd, LOCK_EX) ? errno : 0, std::generic_category());
  };
  // This descriptor holds an exclusive flock on the document, as another server's update would.
  ASSERT_FALSE(verdanote::platform::open_locked(doc, O_RDONLY, take_lock, other));
  auto mine = std::async(std::launch::async, [&] { return update(doc, "mine", document_revision("base")); });
  // After 200 ms the update is still waiting for that lock.
  EXPECT_EQ(mine.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  const std::string theirs = "theirs";
  // The file at the name is replaced; closing the locked descriptor below then releases the
  // waiting update.
  ASSERT_FALSE(verdanote::platform::replace_file_contents(doc, reinterpret_cast<const std::uint8_t*>(theirs.data()),
                                                          theirs.size(),
                                                          verdanote::platform::UpdateRule::kReplaceOnly));
  other = verdanote::platform::UniqueFd();
  // Checked before the other update replaced the document, the update finds a file at the name
  // that its checks never saw, and leaves it alone.
  expect_error(mine.get(), "documentWriteFailed", "The document could not be updated.");
  // The file the other update put in place is left as it was.
  EXPECT_EQ(slurp(doc), "theirs");
  // Checked again, it is told the document changed.
  expect_error(update(doc, "mine", document_revision("base")), "revisionMismatch", kMismatch);
}

TEST_F(WriteDocumentTest, AnUpdateGivesUpOnADocumentThatAnotherUpdateKeepsPastTheBound) {
  const std::string doc = home_.write_file("Project/kept.md", "base");
  // An update of this process that does not end: it holds the document's turn and its lock.
  auto kept = DocumentLock::acquire(doc);
  ASSERT_TRUE(kept.ok());
  // The update gives up after its bound rather than waiting on, and answers documentWriteFailed
  // with the file unchanged.
  expect_error(update(doc, "mine", document_revision("base")), "documentWriteFailed",
               "The document could not be updated.");
  EXPECT_EQ(slurp(doc), "base");
}

}  // namespace
}  // namespace verdanote
