// ServerState: what the framework holds for the whole of serving and every tool call reads.
#pragma once

#include <string>

namespace verdanote {

struct ServerState {
  // The app-data folder as app_data_folder made it: not canonicalised, not created.
  std::string app_data;
};

}  // namespace verdanote
