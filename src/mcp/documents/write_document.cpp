// The write_document handler: creates a new supported, non-secret document in a writable Project,
// or replaces an existing document in a writable scope when the agent's revision still matches.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mcp/access/access_policy.h"
#include "mcp/access/path_scope.h"
#include "mcp/core/paths.h"
#include "mcp/core/text.h"
#include "mcp/documents/cloud_file.h"
#include "mcp/documents/document_checks.h"
#include "mcp/documents/document_lock.h"
#include "mcp/documents/record_text.h"
#include "mcp/documents/revision.h"
#include "mcp/tools/handlers.h"
#include "posix_files.h"

namespace verdanote {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// stat() that fails for a path holding a NUL, which the system would silently cut short.
bool stat_path(std::string_view path, struct stat& st) {
  if (path.find('\0') != std::string_view::npos) return false;
  return ::stat(std::string(path).c_str(), &st) == 0;
}

std::string write_output(std::string_view path, std::string_view content, bool created) {
  const std::string shown_path = lossy_utf8(path);
  return RecordText(shown_path.size() + 100, RecordText::Form::Escaped)
      .string("path", shown_path)
      .string("revision", document_revision(content))
      .boolean("created", created)
      .finish();
}

// Creates the destination exclusively with mode 0666 (before the umask), writes the content and
// flushes it to storage. A file whose write fails stays as far as it was written.
Status<> create_exclusively(const std::string& destination, std::string_view content) {
  if (destination.find('\0') != std::string::npos) return create_open_error(std::make_error_code(std::errc::invalid_argument));
  pinnock::posix::UniqueFd file(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!file.valid()) return create_open_error(last_error());
  if (const auto ec = pinnock::posix::write_all(file.get(), reinterpret_cast<const std::uint8_t*>(content.data()),
                                                content.size())) {
    return create_write_error(ec);
  }
  int rc;
  do rc = ::fsync(file.get());
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return create_write_error(last_error());
  return Unit{};
}

Result<std::string> create_document(const ServerState& state, const AccessPolicy& policy,
                                            const WriteDocumentParams& params) {
  if (params.expectedRevision) return make_error(codes::invalidWriteRequest, messages::createMustOmitRevision);
  const std::string_view requested = params.path;
  if (requested.empty() || requested.front() != '/') {
    return make_error(codes::invalidPath, messages::absolutePathRequired);
  }
  struct stat st {};
  if (stat_path(requested, st)) return make_error(codes::documentAlreadyExists, messages::documentAlreadyExists);
  const std::string_view name = file_name(requested);
  if (name.empty()) return make_error(codes::invalidPath, messages::destinationNeedsFileName);
  auto parent = canonicalize(parent_path(requested));
  if (!parent) return make_error(codes::parentNotFound, messages::parentNotFound);
  if (!stat_path(*parent, st) || !S_ISDIR(st.st_mode)) {
    return make_error(codes::invalidPath, messages::destinationParentNotFolder);
  }
  const std::string destination = join_path(*parent, name);

  auto scratchpad = scratchpad_dir(state.app_data);
  if (!scratchpad) return scratchpad_unavailable_error(scratchpad.error());
  const bool scratchpad_destination = policy.scratchpad_write && path_is_inside(*parent, *scratchpad);
  bool writable = scratchpad_destination;
  for (const auto& folder : policy.writable_paths) {
    if (writable) break;
    writable = path_is_inside(*parent, folder);
  }
  if (!writable) return make_error(codes::writeAccessDenied, messages::destinationWriteAccessDenied);
  if (scratchpad_destination) {
    return make_error(codes::scratchpadCreateRequiresTool, messages::scratchpadCreateRequiresTool);
  }
  if (is_secret_path(requested) || is_secret_path(destination)) return sensitive_file_error();
  if (!is_supported_document(destination)) return make_error(codes::unsupportedDocument, messages::unsupportedDocumentWrite);

  if (auto created = create_exclusively(destination, params.content); !created) return std::move(created).error();
  return write_output(destination, params.content, true);
}

Result<std::string> update_document(const ServerState& state, const AccessPolicy& policy,
                                            const WriteDocumentParams& params) {
  if (!params.expectedRevision || params.expectedRevision->empty()) {
    return make_error(codes::revisionRequired, messages::revisionRequired);
  }
  auto validated = validate_path(policy, state.app_data, params.path);
  if (!validated) return std::move(validated).error();
  const std::string& path = validated->canonical_path;

  if (!validated->is_writable) return make_error(codes::writeAccessDenied, messages::documentWriteAccessDenied);
  if (validated->is_secret) return sensitive_file_error();
  if (!is_regular_file(path) || !is_supported_document(path)) {
    return make_error(codes::unsupportedDocument, messages::unsupportedDocumentWrite);
  }
  // A document whose size cannot be told counts as too large.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > MAX_DOCUMENT_BYTES) {
    return make_error(codes::documentTooLarge, messages::documentTooLargeToWrite);
  }
  if (is_unavailable_in_the_cloud(cloud_file_status(path))) {
    return make_error(codes::cloudFileUnavailable, messages::cloudFileUnavailable);
  }

  // Read, compare and write as one critical section, so that of two updates made from the same
  // revision exactly one lands and the other is told the document changed.
  auto lock = DocumentLock::acquire(path);
  if (!lock) return read_before_write_error(lock.error());
  auto current = read_text_file(path, MAX_DOCUMENT_BYTES);
  if (!current) return read_before_write_error(current.error().code);
  if (document_revision(*current) != *params.expectedRevision) {
    return make_error(codes::revisionMismatch, messages::revisionMismatch);
  }
  if (auto written = write_text_file(path, params.content); !written) {
    return update_failed_error(written.error().code);
  }
  return write_output(path, params.content, false);
}

Result<std::string> write_checked_document(const ServerState& state, const WriteDocumentParams& params) {
  auto policy = load_access_policy(state);
  if (!policy) return std::move(policy).error();
  if (params.content.size() > MAX_DOCUMENT_BYTES) {
    return make_error(codes::documentTooLarge, messages::documentTooLargeToWrite);
  }
  return params.create ? create_document(state, *policy, params) : update_document(state, *policy, params);
}

}  // namespace

ToolResult write_document(const ServerState& state, WriteDocumentParams params) {
  auto record = write_checked_document(state, params);
  if (!record) return tool_error_result(record.error());
  return tool_success_escaped(std::move(*record));
}

}  // namespace verdanote
