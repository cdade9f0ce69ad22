// What the agent reads of a tool result called in process: its text item, which the result holds
// escaped as the answer line carries it.
#pragma once

#include <string>

#include <boost/json.hpp>

#include "mcp/core/tool_result.h"

namespace verdanote {

inline std::string text_of(const ToolResult& r) {
  return std::string(boost::json::parse("\"" + std::string(r.text.body()) + "\"").as_string());
}

}  // namespace verdanote
