// The `open` command of the hand-off: its arguments for a file, and running it.
#include "mcp/handoff/open_in_app.h"

#include "mcp/core/app_identity.h"
#include "mcp/core/paths.h"
#include "mcp/core/text.h"
#include "platform/spawn.h"

namespace verdanote {
namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

ServiceError open_failed() { return ServiceError(ErrorKind::openFailed); }

}  // namespace

std::string scratchpad_open_url(std::string_view canonical) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string text = lossy_utf8(canonical);
  std::string url(kScratchpadOpenUrlPrefix);
  url.reserve(url.size() + text.size() * 3);
  for (unsigned char c : text) {
    if (is_ascii_alnum(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

OpenCommand open_command_for(std::string_view canonical, const std::optional<std::string>& scratchpad) {
  if (scratchpad && path_is_inside(canonical, *scratchpad)) {
    return {{"open", scratchpad_open_url(canonical)}, "compact"};
  }
  // The canonical path begins with "/", so `open` never takes it for an option.
  return {{"open", "-b", std::string(kAppBundleId), std::string(canonical)}, "main"};
}

Status<> run_open_command(const std::vector<std::string>& args) {
  if (!platform::run_to_completion(args)) return open_failed();
  return Unit{};
}

}  // namespace verdanote
