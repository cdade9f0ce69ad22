// Path scope and file classification: validate_path against the escapes known from file-serving
// servers, the Scratchpad folder, secret names and supported documents.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "mcp/access/path_scope.h"
#include "support/mcp_process.h"

namespace verdanote {
namespace {
namespace fs = std::filesystem;
using testing_support::TempHome;

// Names match without regard to case, so .Env, Notes.PEM and Credentials.JSON are secret, while
// near misses such as id_rsa.pub, .envrc, secret and credentials.txt are not. A secret component
// anywhere in the path makes the whole path secret.
TEST(SecretPath, Names) {
  struct Case {
    std::string path;
    bool secret;
  } cases[] = {
      {"/p/ID_RSA", true},
      {"/p/id_ed25519", true},
      {"/p/.Env", true},
      {"/p/.env.example", true},
      {"/p/Notes.PEM", true},
      {"/p/secrets.yaml", true},
      {"/p/SECRETS", true},
      {"/p/.dev.vars", true},
      {"/p/.dev.vars.production", true},
      {"/p/x.keystore", true},
      {"/p/cert.p12", true},
      {"/p/cert.pfx", true},
      {"/p/Credentials.JSON", true},
      {"/p/service-account.json", true},
      {"/p/.netrc", true},
      {"/p/site.\xE2\x84\xAA"
       "EY",
       true},  // .KEY whose K is the Kelvin sign lower-cases to .key
      {"/p/id_rsa.pub", false},
      {"/p/.envrc", false},
      {"/p/secret", false},
      {"/p/keystore", false},
      {"/p/pem", false},
      {"/p/credentials.txt", false},
      {"/p/notes.md", false},
      {"relative/notes.md", false},
      // Every component counts, not only the last.
      {"/home/u/.ssh/config", true},
      {"/p/secrets/readme.md", true},
      {"/work/vault.key/notes.md", true},
      {"relative/.aws/x", true},
      {"/p/./.gnupg/../x", true},
      {"/p/\xFF.pem", true},  // judged by its converted text
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_secret_path(c.path), c.secret) << c.path;
  // Long names, on both sides of the length that is lowered without the full mapping.
  for (const std::size_t length : {127u, 128u, 129u, 300u}) {
    // The stem is four bytes shorter than length, so the name with its four-byte suffix is exactly
    // length long; for 128, the stem has 124 letters.
    const std::string stem(length - 4, 'A');
    EXPECT_TRUE(is_secret_path("/p/" + stem + ".KEY")) << length;
    // .KEX differs from .KEY only in its last letter, so a long name must not be judged secret for
    // its length alone.
    EXPECT_FALSE(is_secret_path("/p/" + stem + ".KEX")) << length;
    // Here the long component is a folder and the secret name comes after it, so its length must
    // not stop the later component from being judged.
    EXPECT_TRUE(is_secret_path("/p/" + stem + "/.Env")) << length;
  }
}

// The extension decides, or the whole name for dotfiles such as .gitignore. A bare .md, a trailing
// dot and no extension are unsupported, while ..md has the extension md. A trailing slash still
// names the last component.
TEST(SupportedDocument, Names) {
  struct Case {
    std::string path;
    bool supported;
  } cases[] = {
      {"/p/README.MD", true},
      {"/p/a.tar.md", true},
      {"/p/..md", true},
      {"/p/.gitignore", true},
      {"/p/.EditorConfig", true},
      {"/p/.gitattributes", true},
      {"/p/main.c", true},
      {"/p/page.Markdown", true},
      {"/p/map.lcv", true},
      {"/p/map.gcv", true},
      {"/p/data.csv", true},
      {"/p/App.SWIFT", true},
      {"/p/Build.\xE2\x84\xAAT", true},  // a Kelvin sign lower-cases to k: "kt"
      {"/p/dir/notes.md/", true},        // names the last component
      {"notes.txt", true},
      {"/p/.md", false},
      {"/p/notes.", false},
      {"/p/notes", false},
      {"/p/data.tsv", false},
      {"/p/page.xhtml", false},
      {"/p/image.png", false},
      {"/p/.gitmodules", false},
      {"/", false},
      {"/p/..", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_supported_document(c.path), c.supported) << c.path;
}

// Each test gets its own temporary home, so the Scratchpad folder starts out absent.
class ScratchpadDirTest : public ::testing::Test {
 protected:
  TempHome home_;
};

TEST_F(ScratchpadDirTest, CreatesTheFolderWithItsParents) {
  // The mask is fixed at 022 so that the modes checked below do not depend on the mask the test
  // runner inherited; the old mask is put back at once.
  const mode_t old = ::umask(022);
  auto dir = scratchpad_dir(home_.app_data());
  ::umask(old);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir.value(), home_.scratchpad());
  // Every level created, from Library down to Scratchpad, must have mode 0755; masking with 07777
  // drops the file-type bits.
  for (const std::string& folder : {home_.scratchpad(), home_.app_data(), home_.home() + "/Library"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
  // Found again as it is.
  EXPECT_EQ(scratchpad_dir(home_.app_data()).value(), home_.scratchpad());
}

TEST_F(ScratchpadDirTest, ALinkToAFolderIsTheFolder) {
  const std::string target = home_.make_dir("Elsewhere/Pads");
  fs::create_directories(home_.app_data());
  fs::create_directory_symlink(target, home_.scratchpad());
  // The trailing slash on the argument must not change the answer, and the symbolic link at the
  // Scratchpad name resolves to its target folder.
  auto dir = scratchpad_dir(home_.app_data() + "/");
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir.value(), target);
}

// Three ways to fail: a plain file at the Scratchpad name, a symbolic link that leads nowhere, and
// a file in place of a parent folder.
TEST_F(ScratchpadDirTest, ANonFolderInTheWayFails) {
  home_.write_file("Library/Application Support/com.ambrelle.pinnock/Scratchpad", "not a folder");
  EXPECT_FALSE(scratchpad_dir(home_.app_data()).ok());

  // Each failure has a separate home, so the earlier blocked Scratchpad cannot decide the later
  // cases.
  TempHome dangling;
  fs::create_directories(dangling.app_data());
  fs::create_symlink(dangling.home() + "/missing", dangling.scratchpad());
  EXPECT_FALSE(scratchpad_dir(dangling.app_data()).ok());

  TempHome blocked_parent;
  blocked_parent.write_file("Library/Application Support", "a file where a folder should be");
  EXPECT_FALSE(scratchpad_dir(blocked_parent.app_data()).ok());
}

// A Project with its neighbours: a sibling sharing its name as a prefix, a folder outside every
// scope, and links leading in and out.
class ValidatePathTest : public ::testing::Test {
 protected:
  // Proj holds a document, a subfolder and a secret file. Projx shares Proj as a prefix, and Out
  // lies outside every scope. Links lead out (link-out, parent-link) and in (link-in), a secret
  // name points to a plain file and the reverse, and two links form a loop. Only Proj is a Project
  // and writable; the Scratchpad is readable but not writable.
  ValidatePathTest() {
    proj_ = home_.make_dir("Proj");
    doc_ = home_.write_file("Proj/doc.md", "doc");
    home_.make_dir("Proj/sub");
    env_ = home_.write_file("Proj/.env", "KEY=1");
    sibling_ = home_.write_file("Projx/file.md", "sibling");
    outside_ = home_.write_file("Out/file.md", "outside");
    fs::create_symlink(outside_, proj_ + "/link-out");
    fs::create_symlink(proj_ + "/..", proj_ + "/parent-link");
    fs::create_symlink(doc_, home_.home() + "/Out/link-in");
    home_.make_dir("Proj/l");
    fs::create_symlink(doc_, proj_ + "/l/.env");
    fs::create_symlink(env_, proj_ + "/plain.md");
    fs::create_symlink(proj_ + "/loop2", proj_ + "/loop1");
    fs::create_symlink(proj_ + "/loop1", proj_ + "/loop2");
    policy_.projects = {{"Proj", proj_, proj_}};
    policy_.writable_paths = {proj_};
    policy_.scratchpad_read = true;
    policy_.scratchpad_write = false;
  }

  // Every check resolves against the fixture's app-data folder, so validate_path may create the
  // Scratchpad below it.
  Result<ValidatedPath> check(std::string_view requested) {
    return validate_path(policy_, home_.app_data(), requested);
  }

  TempHome home_;
  std::string proj_, doc_, env_, sibling_, outside_;
  AccessPolicy policy_;
};

// An empty code means the path must be accepted, with the given canonical path and secrecy.
// Relative, dot-relative and tilde paths give invalidPath. Missing targets, a file used as a
// folder, a NUL byte and link loops give pathNotFound. Any path that resolves outside Proj,
// including paths in the prefix-sharing Projx, gives pathOutsideApprovedScope.
TEST_F(ValidatePathTest, ScopeHoldsAgainstKnownEscapes) {
  struct Case {
    std::string requested;
    std::string_view code;  // empty: in scope
    std::string canonical = {};
    bool secret = false;
  } cases[] = {
      {"", "invalidPath"},
      {"Proj/doc.md", "invalidPath"},
      {"./doc.md", "invalidPath"},
      {"~/Proj/doc.md", "invalidPath"},
      {proj_ + "/missing.md", "pathNotFound"},
      {doc_ + "/", "pathNotFound"},  // a file is not a folder
      {doc_ + std::string("\0.txt", 5), "pathNotFound"},
      {proj_ + "/loop1", "pathNotFound"},
      {proj_ + "/loop1/x", "pathNotFound"},
      {sibling_, "pathOutsideApprovedScope"},
      {home_.home() + "/Projx", "pathOutsideApprovedScope"},
      {proj_ + "/link-out", "pathOutsideApprovedScope"},
      {proj_ + "/parent-link", "pathOutsideApprovedScope"},
      {proj_ + "/parent-link/Out/file.md", "pathOutsideApprovedScope"},
      {proj_ + "/../Out/file.md", "pathOutsideApprovedScope"},
      {proj_ + "/../Projx/file.md", "pathOutsideApprovedScope"},
      {home_.home(), "pathOutsideApprovedScope"},
      {"/", "pathOutsideApprovedScope"},
      {proj_, "", proj_},
      {proj_ + "//", "", proj_},
      {doc_, "", doc_},
      {proj_ + "/sub/../doc.md", "", doc_},
      {proj_ + "/parent-link/Proj/./doc.md", "", doc_},
      {home_.home() + "/Out/link-in", "", doc_},
      {env_, "", env_, true},
      {proj_ + "/l/.env", "", doc_, true},    // the requested name is secret
      {proj_ + "/plain.md", "", env_, true},  // the name it leads to is secret
  };
  for (const auto& c : cases) {
    const auto r = check(c.requested);
    if (!c.code.empty()) {
      // On an unexpected success, the message shows the canonical path that was granted.
      ASSERT_FALSE(r.ok()) << c.requested << " gave " << r.value().canonical_path;
      EXPECT_EQ(r.error().code(), c.code) << c.requested;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.requested << ": " << r.error().code();
    EXPECT_EQ(r.value().canonical_path, c.canonical) << c.requested;
    EXPECT_EQ(r.value().is_secret, c.secret) << c.requested;
    // Every accepted case resolves inside Proj, the only writable path, and none lies in the
    // Scratchpad.
    EXPECT_TRUE(r.value().is_writable) << c.requested;
    EXPECT_FALSE(r.value().in_scratchpad) << c.requested;
  }
}

// The whole error is compared, not only its code. The refusal of a relative path has the kind
// absolutePathRequired, and that kind reports the code invalidPath, as the blocked-Scratchpad test
// shows with the same request.
TEST_F(ValidatePathTest, MessagesOfEachRefusal) {
  EXPECT_EQ(check("doc.md").error(), ServiceError(ErrorKind::absolutePathRequired));
  EXPECT_EQ(check(proj_ + "/nope").error(), ServiceError(ErrorKind::pathNotFound));
  EXPECT_EQ(check(outside_).error(), ServiceError(ErrorKind::pathOutsideApprovedScope));
}

// The scope is the Project's folder itself, not its text: a folder whose path is not UTF-8 is
// in scope, and its neighbour that shares the text is not.
TEST_F(ValidatePathTest, ScopeComparesCanonicalPaths) {
  // Two folders whose names are single bytes that are not UTF-8. The Project's name and path text
  // match neither folder's bytes, but its last member is the real folder, and only files below
  // that folder count as in scope.
  const std::string odd = home_.make_dir("odd/\xFF"), neighbour = home_.make_dir("odd/\xFE");
  const std::string doc = home_.write_file("odd/\xFF/doc.md", ""), other = home_.write_file("odd/\xFE/doc.md", "");
  policy_.projects = {{"\xEF\xBF\xBD", home_.home() + "/odd/\xEF\xBF\xBD", odd}};
  policy_.writable_paths = {odd};
  const auto r = check(doc);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->canonical_path, doc);
  EXPECT_TRUE(r->is_writable);
  EXPECT_EQ(check(other).error().code(), "pathOutsideApprovedScope");
}

// With no writable path, the document is still in scope but not writable.
TEST_F(ValidatePathTest, WritableOnlyInsideWritableScopes) {
  policy_.writable_paths.clear();
  const auto r = check(doc_);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().is_writable);
}

// The four combinations of the read and write switches. Without read, the Scratchpad is out of
// scope even when write is on, and it is writable only with both switches on.
TEST_F(ValidatePathTest, ScratchpadFolderFollowsTheSwitches) {
  const std::string pad = home_.write_file("Library/Application Support/com.ambrelle.pinnock/Scratchpad/a.md", "");
  struct Case {
    bool read, write;
    bool in_scope, writable;
  } cases[] = {
      {true, false, true, false},
      {true, true, true, true},
      {false, false, false, false},
      {false, true, false, false},
  };
  for (const auto& c : cases) {
    policy_.scratchpad_read = c.read;
    policy_.scratchpad_write = c.write;
    // Both a note inside the Scratchpad and the Scratchpad folder itself are checked for each
    // combination.
    for (const std::string& requested : {pad, home_.scratchpad()}) {
      const auto r = check(requested);
      ASSERT_EQ(r.ok(), c.in_scope) << requested << " read=" << c.read;
      if (!r.ok()) {
        EXPECT_EQ(r.error().code(), "pathOutsideApprovedScope");
        continue;
      }
      EXPECT_TRUE(r.value().in_scratchpad);
      EXPECT_EQ(r.value().is_writable, c.writable) << requested;
    }
  }
}

// The request is outside every scope and Scratchpad reading is off, yet the folder exists
// afterwards: it is created whatever the outcome.
TEST_F(ValidatePathTest, ScratchpadFolderIsCreatedWhateverTheOutcome) {
  policy_.scratchpad_read = false;
  EXPECT_EQ(check(outside_).error().code(), "pathOutsideApprovedScope");
  EXPECT_TRUE(fs::is_directory(home_.scratchpad()));
}

TEST_F(ValidatePathTest, ScratchpadInsideAProjectWithScratchpadReadOff) {
  // The app-data folder lies inside the Project: its Scratchpads are reached as Project files.
  policy_.projects = {{"Home", home_.home(), home_.home()}};
  // The note is reached as a Project file, so it is not marked as in the Scratchpad, and the
  // Scratchpad write switch does not make it writable. Only adding the home to writable_paths
  // does.
  policy_.writable_paths.clear();
  policy_.scratchpad_read = false;
  policy_.scratchpad_write = true;
  const std::string pad = home_.write_file("Library/Application Support/com.ambrelle.pinnock/Scratchpad/a.md", "");
  auto r = check(pad);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().in_scratchpad);
  EXPECT_FALSE(r.value().is_writable);
  policy_.writable_paths = {home_.home()};
  r = check(pad);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().is_writable);
}

// A file where the Scratchpad folder should be makes even a valid Project document fail with
// scratchpadUnavailable.
TEST_F(ValidatePathTest, BlockedScratchpadFolderFailsEveryCall) {
  home_.write_file("Library/Application Support/com.ambrelle.pinnock/Scratchpad", "in the way");
  EXPECT_EQ(check(doc_).error(), ServiceError(ErrorKind::scratchpadUnavailable));
  // The earlier steps still decide first.
  EXPECT_EQ(check("doc.md").error().code(), "invalidPath");
  EXPECT_EQ(check(proj_ + "/nope").error().code(), "pathNotFound");
}

}  // namespace
}  // namespace verdanote
