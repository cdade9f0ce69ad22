// Fuzzes the strict session.json reader: any bytes give settings or none, never a crash, and a
// text the reader accepts must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/access/settings.h"
#include "mcp/core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = verdanote::parse_session_projects(text);
  if (settings && !verdanote::is_valid_utf8(text)) std::abort();
  return 0;
}
