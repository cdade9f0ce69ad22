// Bench support: temporary HOME folders laid out as the desktop app leaves them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// A fresh HOME under the temporary folder, removed with the object.
struct TempHome {
  std::string home;
  std::string app_data;  // where the app keeps session.json

  TempHome() {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "verdanote-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::exit(2);
    home = fs::canonical(tmpl).string();
    app_data = home + "/Library/Application Support/com.ambrelle.pinnock";
    fs::create_directories(app_data);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
};

inline void write_file(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(2);
  }
}

// `count` Project folders at a realistic depth and a session.json that names them all, full access
// off, so both access lists (all allowed, every other one writable) count; `unrelated` more folders
// beside them that no setting names. Returns the Project paths.
inline std::vector<std::string> add_projects(const TempHome& t, int count, int unrelated = 0) {
  std::vector<std::string> projects;
  std::string vaults, writable;
  for (int i = 0; i < unrelated; ++i) {
    std::filesystem::create_directories(t.home + "/Documents/Verdanote/Projects/Folder " + std::to_string(i));
  }
  for (int i = 0; i < count; ++i) {
    const std::string p = t.home + "/Documents/Verdanote/Projects/Project " + std::to_string(i);
    std::filesystem::create_directories(p);
    projects.push_back(p);
    const std::string q = "\"" + p + "\"";
    vaults += (i ? "," : "") + q;
    if (i % 2 == 0) writable += (writable.empty() ? "" : ",") + q;
  }
  write_file(t.app_data + "/session.json",
             "{\"lastVault\":null,\"vaults\":[" + vaults +
                 "],\"agentMcpEnabled\":true,\"agentFullAccess\":false,\"agentAllowedProjects\":[" + vaults +
                 "],\"agentWritableProjects\":[" + writable +
                 "],\"agentScratchpadAccess\":true,\"agentScratchpadWriteAccess\":false,"
                 "\"scratchpadSoundEnabled\":true,\"windowFrame\":{\"x\":10,\"y\":20}}");
  return projects;
}

inline std::vector<std::string> add_fifty_projects(const TempHome& t) { return add_projects(t, 50); }

inline constexpr std::size_t kTreeFilesPerFolder = 20;
inline constexpr std::size_t kTreeFanout = 22;

// A tree of `files` empty files under `root`: folders in breadth-first order ("d00/d13/d07"...), 20
// files each with a mix of extensions; every 40th folder has an `.ignore` that excludes its *.tmp
// files but one, and a subfolder named "cache" if it has one. False when a file cannot be made.
inline bool generate_tree(const std::string& root, std::size_t files) {
  const std::size_t folders = std::max<std::size_t>(1, files / kTreeFilesPerFolder);
  std::vector<std::string> paths{""};
  for (std::size_t i = 0; paths.size() < folders; ++i) {
    for (std::size_t k = 0; k < kTreeFanout && paths.size() < folders; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%s%02zu", k == kTreeFanout - 1 ? "cache" : "d", k);
      paths.push_back(paths[i] + (paths[i].empty() ? "" : "/") + name);
    }
  }
  static const char* const kExt[] = {".md", ".txt", ".cpp", ".h", ".json", ".tmp", ".rs", ".py", ".png", ".yaml"};
  std::size_t made = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string dir = paths[i].empty() ? root : root + "/" + paths[i];
    std::filesystem::create_directories(dir);
    if (i % 40 == 0) {
      const std::string rules = "*.tmp\n!keep-0.tmp\ncache/\n# generated\n";
      const int fd = ::open((dir + "/.ignore").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, rules.data(), rules.size()) != static_cast<ssize_t>(rules.size())) return false;
      ::close(fd);
    }
    for (std::size_t f = 0; f < kTreeFilesPerFolder && made < files; ++f, ++made) {
      char name[64];
      std::snprintf(name, sizeof name, "/%s-%zu%s", f == 5 ? "keep" : "file-name", f, kExt[f % 10]);
      const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      ::close(fd);
    }
  }
  return true;
}

}  // namespace bench
