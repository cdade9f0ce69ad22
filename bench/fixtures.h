// Bench support: temporary HOME folders laid out as the desktop app leaves them.
#pragma once

#include <unistd.h>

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

// 50 Project folders at a realistic depth and a session.json that names them all, full access off,
// so both access lists (all allowed, every other one writable) count. Returns the Project paths.
inline std::vector<std::string> add_fifty_projects(const TempHome& t) {
  std::vector<std::string> projects;
  std::string vaults, writable;
  for (int i = 0; i < 50; ++i) {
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

}  // namespace bench
