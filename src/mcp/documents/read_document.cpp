// The read_document handler: one supported, non-secret document of an allowed Project or of the
// Scratchpad folder, with its revision.
#include "mcp/access/path_scope.h"
#include "mcp/core/record_text.h"
#include "mcp/core/text.h"
#include "mcp/documents/cloud_file.h"
#include "mcp/documents/document_checks.h"
#include "mcp/documents/document_handlers.h"
#include "mcp/documents/revision.h"
#include "platform/buffer_pool.h"

namespace verdanote {

Result<RecordText> read_document(const ServerState& state, const AccessPolicy& policy, PathParams params) {
  auto validated = validate_path(policy, state.app_data, params.path);
  if (!validated) return std::move(validated).error();
  const std::string& path = validated->canonical_path;

  if (validated->is_secret) return sensitive_file_error();
  const auto unsupported = [] { return ServiceError(ErrorKind::unsupportedDocumentRead); };
  if (!is_supported_document(path)) return unsupported();
  // From here on the document is reached only through the folder checked above, never by its
  // path again: a link met now means the file system changed since the check.
  platform::FileInFolder file;
  platform::FileStatus st;
  platform::UniqueFd opened;
  switch (open_checked_for_reading(path, file, st, opened)) {
    case CheckedDocument::kRegular: break;
    case CheckedDocument::kChanged:
      return read_failed_error(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    case CheckedDocument::kOther: return unsupported();
  }
  if (st.size > MAX_DOCUMENT_BYTES) {
    return ServiceError(ErrorKind::documentTooLargeToRead);
  }
  if (is_unavailable_in_the_cloud(cloud_file_status(path))) {
    return ServiceError(ErrorKind::cloudFileUnavailable);
  }
  // The limit holds for the read as well: the file may have grown since its status, or been
  // swapped when it was not opened yet.
  const DocumentAt document{file, path, opened.get(), opened.valid() ? &st : nullptr, &st.id};
  auto text = read_text_file(document, MAX_DOCUMENT_BYTES);
  if (!text) return read_failed_error(text.error().code);

  const std::string shown_path = lossy_utf8(path);
  // Sized from the escaped text so that the buffer, which becomes the answer line, never grows.
  RecordWriter writer(RecordWriter::quoted_size(*text) + RecordWriter::quoted_size(shown_path));
  writer.begin_object().key("path").string(shown_path).key("content").string(*text);
  writer.key("revision").string(document_revision(*text)).key("classification").string("ordinary");
  RecordText record = writer.end().finish();
  // The text's buffer serves the next large read.
  platform::give_back_buffer(std::move(*text));
  return record;
}

}  // namespace verdanote
