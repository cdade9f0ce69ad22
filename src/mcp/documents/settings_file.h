// The Agent Access settings file as a destination: the server only ever reads it, so no write
// through the server may land on it, whatever the access lists say.
#pragma once

#include <string>
#include <string_view>

#include "platform/directory.h"

namespace verdanote {

// True when `canonical_path` is where the settings file under `app_data` stands or would stand:
// session.json in the canonical app-data folder, or the place its symbolic links lead to, even
// when that does not exist yet.
bool is_settings_location(const std::string& app_data, std::string_view canonical_path);

// True when the file of status `st` is the settings file itself (another link to it included).
bool is_settings_file(const std::string& app_data, const platform::FileStatus& st);

}  // namespace verdanote
