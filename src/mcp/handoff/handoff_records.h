// The records of the two hand-off tools, which name a file and never carry its contents.
#pragma once

#include <string_view>

#include "mcp/core/record_text.h"
#include "mcp/handoff/open_in_app.h"

namespace verdanote {

// open_in_verdanote: {path, window, contentIncluded}, keys in that order.
RecordText opened_in_app_record(const OpenInAppOutput& output);

// resolve_local_path: {path, classification, contentIncluded}, keys in that order; `path` is the
// canonical path as lossy UTF-8.
RecordText resolved_path_record(std::string_view path, bool secret);

}  // namespace verdanote
