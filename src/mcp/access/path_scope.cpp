// Path scope and file classification.
// Placeholder until the path checks land: every path is refused and every file counts as secret,
// so that the handlers that already call these link and fail closed.
#include "mcp/access/path_scope.h"

namespace verdanote {

Result<ValidatedPath> validate_path(const AccessPolicy&, const std::string&, std::string_view) {
  return make_error(codes::internalError, messages::internalError);
}

Result<std::string, std::error_code> scratchpad_dir(const std::string&) {
  return std::make_error_code(std::errc::function_not_supported);
}

bool is_secret_path(std::string_view) { return true; }

bool is_supported_document(std::string_view) { return false; }

}  // namespace verdanote
