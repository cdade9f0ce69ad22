// ServiceError: the one error value of every tool and of the main function. It is made from an
// ErrorKind, a row of the catalogue below holding the camelCase code and the sentence the agent sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace verdanote {

// One kind per distinct message the server sends; several kinds may share a code.
enum class ErrorKind : std::uint8_t {
  appDataUnavailable,
  cloudFileUnavailable,
  documentAlreadyExists,
  documentReadFailed,
  documentReadBeforeWriteFailed,
  documentTooLargeToRead,
  documentTooLargeToWrite,
  documentCreateFailed,
  documentUpdateFailed,
  internalError,
  unknownCommand,  // the message is followed by the command word: ServiceError::unknown_command
  absolutePathRequired,
  destinationNeedsFileName,
  destinationParentNotFolder,
  projectPathNotAbsolute,
  onlyFilesCanBeOpened,
  createMustOmitRevision,
  mcpAccessDisabled,
  openFailed,
  parentNotFound,
  pathNotFound,
  pathOutsideApprovedScope,
  projectAccessDenied,
  projectNotFound,
  revisionMismatch,
  revisionRequired,
  scratchpadAccessDenied,
  scratchpadCreateDenied,
  scratchpadCreateFailed,
  scratchpadCreateRequiresTool,
  scratchpadUnavailable,
  scratchpadsNotListed,
  sensitiveFileBlocked,
  serializationFailed,
  unsupportedDocumentRead,
  unsupportedDocumentWrite,
  documentWriteAccessDenied,
  destinationWriteAccessDenied,
};

struct ErrorRow {
  ErrorKind kind;
  std::string_view code;
  std::string_view message;
};

// The catalogue: every code and message the server sends, one row per kind, in the enum's order.
inline constexpr ErrorRow kErrorCatalogue[] = {
    {ErrorKind::appDataUnavailable, "appDataUnavailable", "Verdanote app-data could not be located."},
    {ErrorKind::cloudFileUnavailable, "cloudFileUnavailable",
     "The document is not currently available as a local file."},
    {ErrorKind::documentAlreadyExists, "documentAlreadyExists", "Create does not overwrite an existing path."},
    {ErrorKind::documentReadFailed, "documentReadFailed", "The document could not be read."},
    {ErrorKind::documentReadBeforeWriteFailed, "documentReadFailed", "The document could not be read before writing."},
    {ErrorKind::documentTooLargeToRead, "documentTooLarge",
     "Documents larger than 1 MB are not returned through Verdanote MCP."},
    {ErrorKind::documentTooLargeToWrite, "documentTooLarge",
     "Documents larger than 1 MB cannot be written through Verdanote MCP."},
    {ErrorKind::documentCreateFailed, "documentWriteFailed", "The document could not be created."},
    {ErrorKind::documentUpdateFailed, "documentWriteFailed", "The document could not be updated."},
    {ErrorKind::internalError, "internalError", "The operation failed."},
    {ErrorKind::unknownCommand, "invalidArguments", "Unknown command: "},
    {ErrorKind::absolutePathRequired, "invalidPath", "Verdanote MCP requires an absolute path."},
    {ErrorKind::destinationNeedsFileName, "invalidPath", "The destination needs a file name."},
    {ErrorKind::destinationParentNotFolder, "invalidPath", "The destination parent is not a folder."},
    {ErrorKind::projectPathNotAbsolute, "invalidPath", "Project path must be absolute."},
    {ErrorKind::onlyFilesCanBeOpened, "invalidPath", "Only files can be opened in Verdanote."},
    {ErrorKind::createMustOmitRevision, "invalidWriteRequest", "Create requests must omit expectedRevision."},
    {ErrorKind::mcpAccessDisabled, "mcpAccessDisabled", "MCP access is turned off in Verdanote Agent Access settings."},
    {ErrorKind::openFailed, "openFailed", "Verdanote could not open this file."},
    {ErrorKind::parentNotFound, "parentNotFound", "The destination parent folder does not exist."},
    {ErrorKind::pathNotFound, "pathNotFound", "The requested local path does not exist."},
    {ErrorKind::pathOutsideApprovedScope, "pathOutsideApprovedScope",
     "The requested path is outside the scope allowed in Verdanote Agent Access settings."},
    {ErrorKind::projectAccessDenied, "projectAccessDenied", "This Project is not allowed in Agent Access settings."},
    {ErrorKind::projectNotFound, "projectNotFound", "The Project could not be found."},
    {ErrorKind::revisionMismatch, "revisionMismatch",
     "The document changed after it was read. Read it again before writing."},
    {ErrorKind::revisionRequired, "revisionRequired", "Updates require expectedRevision from read_document."},
    {ErrorKind::scratchpadAccessDenied, "scratchpadAccessDenied",
     "Scratchpad access is disabled in Verdanote Agent Access settings."},
    {ErrorKind::scratchpadCreateDenied, "scratchpadCreateDenied",
     "Scratchpads require Read & write access in Verdanote Agent Access settings."},
    {ErrorKind::scratchpadCreateFailed, "scratchpadCreateFailed", "The Scratchpad could not be created."},
    {ErrorKind::scratchpadCreateRequiresTool, "scratchpadCreateRequiresTool",
     "Use create_scratchpad to create a Scratchpad so its title, filename, and compact review window stay "
     "synchronized."},
    {ErrorKind::scratchpadUnavailable, "scratchpadReadFailed", "Scratchpad access is unavailable."},
    {ErrorKind::scratchpadsNotListed, "scratchpadReadFailed", "Scratchpads could not be listed."},
    {ErrorKind::sensitiveFileBlocked, "sensitiveFileBlocked",
     "Verdanote does not expose this file's contents to agents."},
    {ErrorKind::serializationFailed, "serializationFailed", "The result could not be encoded."},
    {ErrorKind::unsupportedDocumentRead, "unsupportedDocument",
     "This path is not an ordinary text document supported by Verdanote MCP."},
    {ErrorKind::unsupportedDocumentWrite, "unsupportedDocument", "This path is not a supported text document."},
    {ErrorKind::documentWriteAccessDenied, "writeAccessDenied",
     "This document does not have Read & write access in Agent Access settings."},
    {ErrorKind::destinationWriteAccessDenied, "writeAccessDenied",
     "The destination is outside a Read & write scope in Agent Access settings."},
};

consteval bool catalogue_follows_enum() {
  for (std::size_t i = 0; i < std::size(kErrorCatalogue); ++i) {
    if (static_cast<std::size_t>(kErrorCatalogue[i].kind) != i) return false;
  }
  return std::size(kErrorCatalogue) == static_cast<std::size_t>(ErrorKind::destinationWriteAccessDenied) + 1;
}
static_assert(catalogue_follows_enum(), "kErrorCatalogue must hold one row per ErrorKind, in its order");

constexpr const ErrorRow& catalogue_row(ErrorKind kind) { return kErrorCatalogue[static_cast<std::size_t>(kind)]; }

class ServiceError {
 public:
  // The kind's fixed message.
  explicit ServiceError(ErrorKind kind) : kind_(kind), message_(catalogue_row(kind).message) {}
  // invalidArguments "Unknown command: <word>"; the word is shown as given, even if not UTF-8.
  static ServiceError unknown_command(std::string_view word);

  ErrorKind kind() const { return kind_; }
  // The catalogue's code of the kind: static text, valid for the life of the program.
  std::string_view code() const { return catalogue_row(kind_).code; }
  const std::string& message() const { return message_; }

  // "code: message", as the fatal line prints it.
  std::string display_text() const;
  // ServiceError { code: "…", message: "…" }; for debugging only, nothing in the server writes it.
  std::string debug_string() const;

  bool operator==(const ServiceError&) const = default;

 private:
  ServiceError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind_;
  std::string message_;
};

// The compact JSON form {"code":…,"message":…}.
std::string error_json(const ServiceError& error);

// The fixed text sent when a ServiceError itself cannot be encoded (58 characters).
inline constexpr std::string_view kErrorFallbackText = R"({"code":"internalError","message":"The operation failed."})";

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
