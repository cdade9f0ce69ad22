// Where the desktop app keeps its files: the data folder, the settings file in it and the
// Scratchpad folder beside that. Every name of one of these is made here, so that the settings
// reader, the guard that keeps agents from writing the settings, and path scope always mean the
// same files.
#pragma once

#include <string>
#include <string_view>

namespace verdanote {

// The app's data folder under the home folder `home`: home + Library/Application Support + the
// bundle identifier. Neither canonicalised nor created.
std::string app_data_folder(std::string_view home);

// The settings file (session.json) in the app-data folder `app_data`, by name.
std::string settings_file_path(std::string_view app_data);

// The Scratchpad folder in the app-data folder `app_data`, by name; it may not exist yet.
std::string scratchpad_folder_path(std::string_view app_data);

}  // namespace verdanote
