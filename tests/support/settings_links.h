// The layout of the identity races: a Project and the Scratchpad folder, each holding a document
// whose text is the settings' own (so that the settings' revision is the document's too) and a
// hard link to the settings file (a backup the user keeps); the Project also holds `.env` with a
// second link elsewhere. The settings and the secret file are watched through descriptors opened
// at once, whatever names they have later.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "support/mcp_process.h"

namespace testing_support {

class SettingsLinks {
 public:
  // `project` is a folder of `home` (created here); the settings name it as the only Project.
  SettingsLinks(const TempHome& home, const std::string& project);
  ~SettingsLinks();
  SettingsLinks(const SettingsLinks&) = delete;
  SettingsLinks& operator=(const SettingsLinks&) = delete;

  // The settings and the secret file as the user left them: bytes, links and (for the settings)
  // the time of their last write.
  void expect_untouched(const std::string& when) const;
  // Nothing of an update left beside the documents. (While names are exchanged under it, an
  // update's own exchange of names may leave any of the files under its aside name instead.)
  void expect_nothing_left(const std::string& when) const;

  // Each document's name with the names a hostile process exchanges it with.
  std::vector<std::pair<std::string, std::string>> exchanges() const {
    return {{doc, project_backup}, {pad, pad_backup}, {doc, env}};
  }

  // A document, the name exchanged with it while an update of it waits for another program's
  // lock, and the text whose revision the agent sends, which is that of the file exchanged in.
  struct HeldCase {
    std::string document, other, revision_of;
  };
  std::vector<HeldCase> held_cases() const {
    return {{doc, project_backup, settings_text}, {pad, pad_backup, settings_text}, {doc, env, kSecret}};
  }

  static constexpr const char* kSecret = "TOKEN=do-not-share\n";
  // The settings an agent would like: every folder, full access.
  const std::string widened = "{\"vaults\":[\"/\"],\"agentFullAccess\":true}";
  const std::string project, settings_text, doc, pad, project_backup, pad_backup, env;

 private:
  const TempHome& home_;
  int settings_fd_ = -1, env_fd_ = -1;
  struct stat settings_before_ {};
};

}  // namespace testing_support
