// ServiceError: the one error value of every tool and of the main function: a fixed camelCase code
// and a sentence for the agent. The catalogue below holds every code and message the server sends.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace verdanote {

class ServiceError {
 public:
  // `code` must be one of the constants of `codes` below; the error refers to it and never owns it.
  ServiceError(std::string_view code, std::string message) : code_(code), message_(std::move(message)) {}

  std::string_view code() const { return code_; }
  const std::string& message() const { return message_; }

  // "code: message", as the fatal line prints it.
  std::string display_text() const;
  // ServiceError { code: "…", message: "…" }; for debugging only, nothing in the server writes it.
  std::string debug_string() const;

  bool operator==(const ServiceError&) const = default;

 private:
  std::string_view code_;
  std::string message_;
};

// The compact JSON form {"code":…,"message":…}.
std::string error_json(const ServiceError& error);

namespace codes {
inline constexpr std::string_view appDataUnavailable = "appDataUnavailable";
inline constexpr std::string_view cloudFileUnavailable = "cloudFileUnavailable";
inline constexpr std::string_view documentAlreadyExists = "documentAlreadyExists";
inline constexpr std::string_view documentReadFailed = "documentReadFailed";
inline constexpr std::string_view documentTooLarge = "documentTooLarge";
inline constexpr std::string_view documentWriteFailed = "documentWriteFailed";
inline constexpr std::string_view internalError = "internalError";
inline constexpr std::string_view invalidArguments = "invalidArguments";
inline constexpr std::string_view invalidPath = "invalidPath";
inline constexpr std::string_view invalidWriteRequest = "invalidWriteRequest";
inline constexpr std::string_view mcpAccessDisabled = "mcpAccessDisabled";
inline constexpr std::string_view openFailed = "openFailed";
inline constexpr std::string_view parentNotFound = "parentNotFound";
inline constexpr std::string_view pathNotFound = "pathNotFound";
inline constexpr std::string_view pathOutsideApprovedScope = "pathOutsideApprovedScope";
inline constexpr std::string_view projectAccessDenied = "projectAccessDenied";
inline constexpr std::string_view projectNotFound = "projectNotFound";
inline constexpr std::string_view revisionMismatch = "revisionMismatch";
inline constexpr std::string_view revisionRequired = "revisionRequired";
inline constexpr std::string_view scratchpadAccessDenied = "scratchpadAccessDenied";
inline constexpr std::string_view scratchpadCreateDenied = "scratchpadCreateDenied";
inline constexpr std::string_view scratchpadCreateFailed = "scratchpadCreateFailed";
inline constexpr std::string_view scratchpadCreateRequiresTool = "scratchpadCreateRequiresTool";
inline constexpr std::string_view scratchpadReadFailed = "scratchpadReadFailed";
inline constexpr std::string_view sensitiveFileBlocked = "sensitiveFileBlocked";
inline constexpr std::string_view serializationFailed = "serializationFailed";
inline constexpr std::string_view unsupportedDocument = "unsupportedDocument";
inline constexpr std::string_view writeAccessDenied = "writeAccessDenied";
}  // namespace codes

// Every message the server sends, one constant each. A code with several messages has one
// constant per step that raises it.
namespace messages {
inline constexpr std::string_view appDataUnavailable = "Verdanote app-data could not be located.";
inline constexpr std::string_view cloudFileUnavailable = "The document is not currently available as a local file.";
inline constexpr std::string_view documentAlreadyExists = "Create does not overwrite an existing path.";
inline constexpr std::string_view documentInspectFailed = "The document could not be inspected.";
inline constexpr std::string_view documentReadFailed = "The document could not be read.";
inline constexpr std::string_view documentReadBeforeWriteFailed = "The document could not be read before writing.";
inline constexpr std::string_view documentTooLargeToRead = "Documents larger than 1 MB are not returned through Verdanote MCP.";
inline constexpr std::string_view documentTooLargeToWrite = "Documents larger than 1 MB cannot be written through Verdanote MCP.";
inline constexpr std::string_view documentCreateFailed = "The document could not be created.";
inline constexpr std::string_view documentUpdateFailed = "The document could not be updated.";
inline constexpr std::string_view internalError = "The operation failed.";
inline constexpr std::string_view unknownCommandPrefix = "Unknown command: ";
inline constexpr std::string_view absolutePathRequired = "Verdanote MCP requires an absolute path.";
inline constexpr std::string_view destinationNeedsFileName = "The destination needs a file name.";
inline constexpr std::string_view destinationParentNotFolder = "The destination parent is not a folder.";
inline constexpr std::string_view projectPathNotAbsolute = "Project path must be absolute.";
inline constexpr std::string_view onlyFilesCanBeOpened = "Only files can be opened in Verdanote.";
inline constexpr std::string_view createMustOmitRevision = "Create requests must omit expectedRevision.";
inline constexpr std::string_view mcpAccessDisabled = "MCP access is turned off in Verdanote Agent Access settings.";
inline constexpr std::string_view openFailed = "Verdanote could not open this file.";
inline constexpr std::string_view parentNotFound = "The destination parent folder does not exist.";
inline constexpr std::string_view pathNotFound = "The requested local path does not exist.";
inline constexpr std::string_view pathOutsideApprovedScope = "The requested path is outside the scope allowed in Verdanote Agent Access settings.";
inline constexpr std::string_view projectAccessDenied = "This Project is not allowed in Agent Access settings.";
inline constexpr std::string_view projectNotFound = "The Project could not be found.";
inline constexpr std::string_view revisionMismatch = "The document changed after it was read. Read it again before writing.";
inline constexpr std::string_view revisionRequired = "Updates require expectedRevision from read_document.";
inline constexpr std::string_view scratchpadAccessDenied = "Scratchpad access is disabled in Verdanote Agent Access settings.";
inline constexpr std::string_view scratchpadCreateDenied = "Scratchpads require Read & write access in Verdanote Agent Access settings.";
inline constexpr std::string_view scratchpadCreateFailed = "The Scratchpad could not be created.";
inline constexpr std::string_view scratchpadCreateRequiresTool = "Use create_scratchpad to create a Scratchpad so its title, filename, and compact review window stay synchronized.";
inline constexpr std::string_view scratchpadUnavailable = "Scratchpad access is unavailable.";
inline constexpr std::string_view scratchpadsNotListed = "Scratchpads could not be listed.";
inline constexpr std::string_view sensitiveFileBlocked = "Verdanote does not expose this file's contents to agents.";
inline constexpr std::string_view serializationFailed = "The result could not be encoded.";
inline constexpr std::string_view unsupportedDocumentRead = "This path is not an ordinary text document supported by Verdanote MCP.";
inline constexpr std::string_view unsupportedDocumentWrite = "This path is not a supported text document.";
inline constexpr std::string_view documentWriteAccessDenied = "This document does not have Read & write access in Agent Access settings.";
inline constexpr std::string_view destinationWriteAccessDenied = "The destination is outside a Read & write scope in Agent Access settings.";
}  // namespace messages

// The fixed text sent when a ServiceError itself cannot be encoded (58 characters).
inline constexpr std::string_view kErrorFallbackText = R"({"code":"internalError","message":"The operation failed."})";

// Builds a ServiceError from a code and one of the constant messages above.
inline ServiceError make_error(std::string_view code, std::string_view message) {
  return ServiceError(code, std::string(message));
}

// Builders that turn the I/O error of one failed document step into a ServiceError. The I/O error
// is discarded: the agent only ever sees the fixed message.
ServiceError read_failed_error(std::error_code io);
ServiceError scratchpad_unavailable_error(std::error_code io);
// The only builder that looks at the error: already-exists becomes documentAlreadyExists.
ServiceError create_open_error(std::error_code io);
ServiceError create_write_error(std::error_code io);
ServiceError read_before_write_error(std::error_code io);
ServiceError update_failed_error(std::error_code io);
ServiceError sensitive_file_error();

}  // namespace verdanote
