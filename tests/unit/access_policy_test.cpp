// The Agent Access policy built from session.json: switches, Projects and the per-Project lists.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "mcp/access/access_policy.h"
#include "support/mcp_process.h"

namespace verdanote {

void PrintTo(const Project& p, std::ostream* os) { *os << "{" << p.name << ", " << p.path << "}"; }

namespace {
namespace fs = std::filesystem;
using testing_support::TempHome;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

class AccessPolicyTest : public ::testing::Test {
 protected:
  AccessPolicy load_ok() {
    auto policy = load_access_policy(state_);
    EXPECT_TRUE(policy.ok());
    return policy.ok() ? policy.value() : AccessPolicy{};
  }

  TempHome home_;
  ServerState state_{home_.app_data()};
};

TEST_F(AccessPolicyTest, Switches) {
  struct Case {
    std::optional<std::string> settings;  // none: no session.json at all
    bool read, write, sound;
  } cases[] = {
      {std::nullopt, true, true, true},
      {"{}", true, true, true},
      {"{\"agentFullAccess\":false,", true, true, true},                             // broken: the fallback
      {R"({"agentMcpEnabled":"false","agentFullAccess":false})", true, true, true},  // wrong type
      {R"({"agentFullAccess":false})", true, false, true},
      {R"({"agentFullAccess":false,"agentScratchpadWriteAccess":true})", true, true, true},
      {R"({"agentFullAccess":false,"agentScratchpadAccess":false,"agentScratchpadWriteAccess":true})", false, false,
       true},
      {R"({"agentScratchpadAccess":false,"agentScratchpadWriteAccess":false,"scratchpadSoundEnabled":false})", true,
       true, false},
  };
  for (const auto& c : cases) {
    const std::string label = c.settings.value_or("(no file)");
    fs::remove(home_.app_data() + "/session.json");
    if (c.settings) home_.write_settings(*c.settings);
    const AccessPolicy p = load_ok();
    EXPECT_TRUE(p.mcp_enabled) << label;
    EXPECT_EQ(p.scratchpad_read, c.read) << label;
    EXPECT_EQ(p.scratchpad_write, c.write) << label;
    EXPECT_EQ(p.sound_enabled, c.sound) << label;
    EXPECT_TRUE(p.projects.empty()) << label;
  }
}

// Out of descriptors, the settings cannot be read; the fallback settings would allow Scratchpad
// writing that these settings forbid, so the call fails instead.
TEST_F(AccessPolicyTest, NoDescriptorLeftFailsTheCall) {
  home_.write_settings(R"({"agentFullAccess":false,"agentScratchpadWriteAccess":false})");
  {
    const testing_support::NoFreeDescriptors none;
    auto policy = load_access_policy(state_);
    ASSERT_FALSE(policy.ok());
    EXPECT_EQ(policy.error(), ServiceError(ErrorKind::internalError));
  }
  EXPECT_FALSE(load_ok().scratchpad_write);
}

TEST_F(AccessPolicyTest, McpAccessOffRefusesEveryCall) {
  for (const std::string settings : {R"({"agentMcpEnabled":false})", R"([null,[],false])"}) {
    home_.write_settings(settings);
    auto policy = load_access_policy(state_);
    ASSERT_FALSE(policy.ok()) << settings;
    EXPECT_EQ(policy.error(), ServiceError(ErrorKind::mcpAccessDisabled));
  }
}

TEST_F(AccessPolicyTest, ConfiguredFoldersBecomeProjects) {
  const std::string a = home_.make_dir("Work/Alpha");
  const std::string file = home_.write_file("Work/notes.md", "x");
  fs::create_directory_symlink(a, home_.home() + "/alias");
  home_.write_settings("{\"lastVault\":" + quoted(home_.make_dir("Last")) + ",\"vaults\":[" + quoted(a) + "," +
                       quoted(home_.home() + "/missing") + "," + quoted(file) + ",\"\"," +
                       quoted(home_.home() + "/alias/") + "," + quoted(a + "/../Alpha") + ",\"/\"]}");
  const AccessPolicy p = load_ok();
  const std::vector<Project> expected = {{"Alpha", a, a}, {"Alpha", a, a}, {"Alpha", a, a}, {"Project", "/", "/"}};
  EXPECT_EQ(p.projects, expected);
  EXPECT_EQ(p.writable_paths, (std::vector<std::string>{a, a, a, "/"}));
}

// A NUL names no file: an entry holding one is dropped like any entry that does not exist,
// rather than naming the folder before it.
TEST_F(AccessPolicyTest, EntriesWithANulAreDropped) {
  const std::string a = home_.make_dir("A");
  const std::string nul_a = quoted(a + "\\u0000"), nul_inside = quoted(a + "\\u0000/x");
  home_.write_settings("{\"vaults\":[" + nul_a + "," + quoted(a) + "," + nul_inside + "]}");
  EXPECT_EQ(load_ok().projects, (std::vector<Project>{{"A", a, a}}));
  home_.write_settings("{\"lastVault\":" + nul_a + "}");
  EXPECT_TRUE(load_ok().projects.empty());
  // In the access lists: allowed through the clean entry only, never writable.
  home_.write_settings("{\"vaults\":[" + quoted(a) + "],\"agentFullAccess\":false,\"agentAllowedProjects\":[" + nul_a +
                       "],\"agentWritableProjects\":[" + quoted(a) + "]}");
  EXPECT_TRUE(load_ok().projects.empty());
  home_.write_settings("{\"vaults\":[" + quoted(a) + "],\"agentFullAccess\":false,\"agentAllowedProjects\":[" +
                       quoted(a) + "],\"agentWritableProjects\":[" + nul_a + "," + nul_inside + "]}");
  const AccessPolicy p = load_ok();
  EXPECT_EQ(p.projects, (std::vector<Project>{{"A", a, a}}));
  EXPECT_TRUE(p.writable_paths.empty());
}

// A path holding half a surrogate pair drops that entry alone; the file still parses, so its
// switches hold (the fallback settings would allow Scratchpad writing).
TEST_F(AccessPolicyTest, HalfSurrogateInAPathDropsTheEntry) {
  const std::string a = home_.make_dir("A"), b = home_.make_dir("B");
  home_.write_settings("{\"vaults\":[" + quoted(a + "\\uD800") + "," + quoted(b) + "," + quoted(a) +
                       "],\"agentFullAccess\":false,\"agentAllowedProjects\":[" + quoted(b) + "," +
                       quoted(a + "\\uDC00") + "],\"ignored\":\"\\uDBFF\"}");
  const AccessPolicy p = load_ok();
  EXPECT_EQ(p.projects, (std::vector<Project>{{"B", b, b}}));
  EXPECT_FALSE(p.scratchpad_write);
}

TEST_F(AccessPolicyTest, LastVaultOnlyWhenVaultsIsEmpty) {
  const std::string last = home_.make_dir("Last");
  home_.write_settings("{\"lastVault\":" + quoted(last) + ",\"vaults\":[]}");
  EXPECT_EQ(load_ok().projects, (std::vector<Project>{{"Last", last, last}}));
  home_.write_settings("{\"lastVault\":null,\"vaults\":[]}");
  EXPECT_TRUE(load_ok().projects.empty());
}

TEST_F(AccessPolicyTest, PerProjectListsWithoutFullAccess) {
  const std::string a = home_.make_dir("A"), b = home_.make_dir("B"), c = home_.make_dir("C"), d = home_.make_dir("D"),
                    e = home_.make_dir("E");
  const std::string outside = home_.make_dir("NotAProject");
  fs::create_directory_symlink(b, home_.home() + "/to-b");
  // A relative entry resolves against the current folder.
  const std::string relative_c = fs::relative(c, fs::current_path()).string();
  ASSERT_NE(relative_c.front(), '/');
  home_.write_settings("{\"agentFullAccess\":false,\"vaults\":[" + quoted(a) + "," + quoted(b) + "," + quoted(c) + "," +
                       quoted(d) + "," + quoted(e) + "],\"agentAllowedProjects\":[" + quoted(e) + "," +
                       quoted(a + "/") + "," + quoted(home_.home() + "/to-b") + "," + quoted(relative_c) + "," +
                       quoted(outside) + "," + quoted(home_.home() + "/missing") + "],\"agentWritableProjects\":[" +
                       quoted(b + "/./") + "," + quoted(d) + "," + quoted(outside) + "]}");
  const AccessPolicy p = load_ok();
  EXPECT_EQ(p.projects, (std::vector<Project>{{"A", a, a}, {"B", b, b}, {"C", c, c}, {"E", e, e}}));
  // D is listed as writable but not allowed: neither listed nor writable.
  EXPECT_EQ(p.writable_paths, (std::vector<std::string>{b}));
}

// Hundreds of Projects, half of them with the same last bytes and length as another: each is
// granted by its own entries in the lists and by no other's.
TEST_F(AccessPolicyTest, ManyProjectsAreGrantedByTheirOwnEntries) {
  std::string vaults, allowed, writable;
  std::vector<Project> projects;
  std::vector<std::string> writable_paths;
  for (int i = 0; i < 300; ++i) {
    const std::string p =
        home_.make_dir(std::string(i % 2 ? "b" : "a") + "/same-ending-0123456789/P " + std::to_string(i / 2));
    vaults += (i ? "," : "") + quoted(p);
    if (i % 3 == 0) continue;
    allowed += (allowed.empty() ? "" : ",") + quoted(p);
    projects.push_back(Project{"P " + std::to_string(i / 2), p, p});
    if (i % 4 != 0) continue;
    writable += (writable.empty() ? "" : ",") + quoted(p + "/");
    writable_paths.push_back(p);
  }
  home_.write_settings("{\"agentFullAccess\":false,\"vaults\":[" + vaults + "],\"agentAllowedProjects\":[" + allowed +
                       "],\"agentWritableProjects\":[" + writable + "]}");
  const AccessPolicy p = load_ok();
  EXPECT_EQ(p.projects, projects);
  EXPECT_EQ(p.writable_paths, writable_paths);
}

TEST_F(AccessPolicyTest, FullAccessIgnoresThePerProjectLists) {
  const std::string a = home_.make_dir("A"), b = home_.make_dir("B");
  home_.write_settings("{\"vaults\":[" + quoted(a) + "," + quoted(b) + "],\"agentAllowedProjects\":[" + quoted(a) +
                       "],\"agentWritableProjects\":[]}");
  const AccessPolicy p = load_ok();
  EXPECT_EQ(p.projects, (std::vector<Project>{{"A", a, a}, {"B", b, b}}));
  EXPECT_EQ(p.writable_paths, (std::vector<std::string>{a, b}));
}

TEST_F(AccessPolicyTest, NamesAndPathsAreText) {
  const std::string odd = home_.make_dir("caf\xC3\xA9 \xFF");
  const auto project = project_from_vault(odd);
  ASSERT_TRUE(project.has_value());
  EXPECT_EQ(project->name, "caf\xC3\xA9 \xEF\xBF\xBD");
  EXPECT_EQ(project->path, home_.home() + "/caf\xC3\xA9 \xEF\xBF\xBD");
  EXPECT_EQ(project->canonical_path, odd);
  EXPECT_EQ(canonical_setting_path(odd + "/"), home_.home() + "/caf\xC3\xA9 \xEF\xBF\xBD");
  // An access-list entry need not be a folder; a Project must be.
  const std::string file = home_.write_file("f.md", "");
  EXPECT_EQ(canonical_setting_path(file), file);
  EXPECT_EQ(project_from_vault(file), std::nullopt);
  EXPECT_EQ(canonical_setting_path(""), std::nullopt);
}

// Two folders whose names differ only in bytes that are not UTF-8 share one text; allowing one
// must not allow the other, and the writable paths are the folders themselves.
TEST_F(AccessPolicyTest, ComparesCanonicalPathsNotTheirTexts) {
  const std::string ff = home_.make_dir("odd/\xFF"), fe = home_.make_dir("odd/\xFE");
  fs::create_directory_symlink(ff, home_.home() + "/ff");
  fs::create_directory_symlink(fe, home_.home() + "/fe");
  const std::string shared_text = home_.home() + "/odd/\xEF\xBF\xBD";
  const std::string ff_link = quoted(home_.home() + "/ff"), fe_link = quoted(home_.home() + "/fe");
  home_.write_settings("{\"vaults\":[" + ff_link + "],\"agentFullAccess\":false,\"agentAllowedProjects\":[" + fe_link +
                       "]}");
  EXPECT_TRUE(load_ok().projects.empty());
  home_.write_settings("{\"vaults\":[" + ff_link + "," + fe_link +
                       "],\"agentFullAccess\":false,\"agentAllowedProjects\":[" + ff_link + "," + fe_link +
                       "],\"agentWritableProjects\":[" + fe_link + "]}");
  const AccessPolicy p = load_ok();
  EXPECT_EQ(p.projects, (std::vector<Project>{{"\xEF\xBF\xBD", shared_text, ff}, {"\xEF\xBF\xBD", shared_text, fe}}));
  EXPECT_EQ(p.writable_paths, (std::vector<std::string>{fe}));
}

}  // namespace
}  // namespace verdanote
