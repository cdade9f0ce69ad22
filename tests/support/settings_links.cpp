/*
 * Builds the layout for the identity races on disk and then checks it. The constructor writes
 * settings that name one Project, and puts their text into a Project document and a Scratchpad
 * note. It writes the secret file, links the settings twice and the secret once, then opens both
 * files read-only and records the settings' status. Both checks go through those descriptors, so
 * they keep seeing the same files even after their names are exchanged.
 */
#include "support/settings_links.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace testing_support {
namespace {

// pread at offset 0 leaves the shared descriptor's offset alone, so repeated checks need no seek.
// At most 4096 bytes are read, and a failed read gives an empty string.
std::string content_of(int fd) {
  std::string out(4096, '\0');
  const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

}  // namespace

SettingsLinks::SettingsLinks(const TempHome& home, const std::string& project_folder)
    : project(home.make_dir(project_folder)),
      settings_text("{\"vaults\":[" + boost::json::serialize(boost::json::value(project)) + "]}"),
      doc(project + "/doc.md"), pad(home.scratchpad() + "/note.md"), project_backup(project + "/backup.json"),
      pad_backup(home.scratchpad() + "/backup.json"), env(project + "/.env"), home_(home) {
  home.write_settings(settings_text);
  const std::string settings = home.app_data() + "/session.json";
  home.write_file(project_folder + "/doc.md", settings_text);
  // make_dir and write_file take paths relative to the home, so the home prefix and its slash are
  // cut from the absolute Scratchpad paths.
  home.make_dir(home.scratchpad().substr(home.home().size() + 1));
  home.write_file(pad.substr(home.home().size() + 1), settings_text);
  home.write_file(project_folder + "/.env", kSecret);
  home.make_dir(project_folder + "/kept");
  // The two extra names give the settings a link count of 3, and the second name of .env gives it
  // 2: the counts that expect_untouched requires.
  EXPECT_EQ(::link(settings.c_str(), project_backup.c_str()), 0);
  EXPECT_EQ(::link(settings.c_str(), pad_backup.c_str()), 0);
  EXPECT_EQ(::link(env.c_str(), (project + "/kept/env-copy").c_str()), 0);
  settings_fd_ = ::open(settings.c_str(), O_RDONLY | O_CLOEXEC);
  env_fd_ = ::open(env.c_str(), O_RDONLY | O_CLOEXEC);
  ::fstat(settings_fd_, &settings_before_);
}

SettingsLinks::~SettingsLinks() {
  ::close(settings_fd_);
  ::close(env_fd_);
}

void SettingsLinks::expect_untouched(const std::string& when) const {
  struct stat settings {
  }, secret{};
  ASSERT_EQ(::fstat(settings_fd_, &settings), 0);
  ASSERT_EQ(::fstat(env_fd_, &secret), 0);
  EXPECT_EQ(content_of(settings_fd_), settings_text) << when << ": the settings were rewritten";
  EXPECT_EQ(read_file(home_.app_data() + "/session.json"), settings_text) << when;
  EXPECT_EQ(settings.st_nlink, 3u) << when << ": a name of the settings file was taken";
  EXPECT_EQ(settings.st_mtim.tv_sec, settings_before_.st_mtim.tv_sec) << when << ": the settings were written";
  EXPECT_EQ(settings.st_mtim.tv_nsec, settings_before_.st_mtim.tv_nsec) << when << ": the settings were written";
  EXPECT_EQ(content_of(env_fd_), kSecret) << when << ": the secret file was written";
  EXPECT_EQ(secret.st_nlink, 2u) << when << ": a name of the secret file was taken";
}

void SettingsLinks::expect_nothing_left(const std::string& when) const {
  for (const std::string& folder : {project, home_.scratchpad()}) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".verdanote-")) << when << ": left " << e.path();
    }
  }
}

}  // namespace testing_support
