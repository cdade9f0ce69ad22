// The desktop app's file layout, named once.
#include "mcp/core/app_files.h"

#include "mcp/core/app_identity.h"
#include "mcp/core/paths.h"

namespace verdanote {
namespace {

// Relative to the home folder; app_data_folder puts the bundle identifier after it.
constexpr std::string_view kAppDataParent = "Library/Application Support";
constexpr std::string_view kSettingsFileName = "session.json";
constexpr std::string_view kScratchpadFolderName = "Scratchpad";

}  // namespace

// join_path adds a separator only when one is missing, so home "/h" and "/h/" both give
// "/h/Library/Application Support/" followed by the bundle identifier.
std::string app_data_folder(std::string_view home) { return join_path(join_path(home, kAppDataParent), kAppBundleId); }

std::string settings_file_path(std::string_view app_data) { return join_path(app_data, kSettingsFileName); }

std::string scratchpad_folder_path(std::string_view app_data) { return join_path(app_data, kScratchpadFolderName); }

}  // namespace verdanote
