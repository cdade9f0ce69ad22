// ServiceError text forms and the I/O-error builders.
#include "mcp/core/service_error.h"

#include "mcp/json/json_text.h"

namespace verdanote {

// Builds the text forms of a ServiceError and turns the I/O error of a failed document step into
// its catalogue kind. unknown_command appends the command word to its kind's fixed message, so
// "go" gives "Unknown command: go" under the code invalidArguments. Of the builders below, only
// create_open_error looks at the I/O error.
ServiceError ServiceError::unknown_command(std::string_view word) {
  std::string message(catalogue_row(ErrorKind::unknownCommand).message);
  return ServiceError(ErrorKind::unknownCommand, message.append(word));
}

std::string ServiceError::display_text() const {
  std::string out;
  // The 2 is the length of the ": " separator, so this reserve is exactly the final size.
  out.reserve(code().size() + 2 + message_.size());
  out.append(code()).append(": ").append(message_);
  return out;
}

std::string ServiceError::debug_string() const {
  std::string out = "ServiceError { code: ";
  mcp::json::append_quoted(out, code());
  out += ", message: ";
  mcp::json::append_quoted(out, message_);
  out += " }";
  return out;
}

std::string error_json(const ServiceError& error) {
  std::string out;
  // The 32 covers the fixed text around the two values; quoting can still grow the string past it.
  out.reserve(32 + error.code().size() + error.message().size());
  out += R"({"code":)";
  mcp::json::append_quoted(out, error.code());
  out += R"(,"message":)";
  mcp::json::append_quoted(out, error.message());
  out += '}';
  return out;
}

ServiceError read_failed_error(std::error_code) { return ServiceError(ErrorKind::documentReadFailed); }
ServiceError scratchpad_unavailable_error(std::error_code) { return ServiceError(ErrorKind::scratchpadUnavailable); }
ServiceError create_open_error(std::error_code io) {
  // Only an error equal to std::errc::file_exists becomes documentAlreadyExists; any other failure
  // to open for create is documentCreateFailed.
  if (io == std::errc::file_exists) {
    return ServiceError(ErrorKind::documentAlreadyExists);
  }
  return ServiceError(ErrorKind::documentCreateFailed);
}
ServiceError create_write_error(std::error_code) { return ServiceError(ErrorKind::documentCreateFailed); }
ServiceError read_before_write_error(std::error_code) { return ServiceError(ErrorKind::documentReadBeforeWriteFailed); }
ServiceError update_failed_error(std::error_code) { return ServiceError(ErrorKind::documentUpdateFailed); }
ServiceError sensitive_file_error() { return ServiceError(ErrorKind::sensitiveFileBlocked); }

}  // namespace verdanote
