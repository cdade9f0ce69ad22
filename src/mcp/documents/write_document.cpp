// The write_document handler: creates a new supported, non-secret document in a writable Project,
// or replaces an existing document in a writable scope when the agent's revision still matches.
#include "mcp/access/path_scope.h"
#include "mcp/core/paths.h"
#include "mcp/core/record_text.h"
#include "mcp/core/text.h"
#include "mcp/documents/cloud_file.h"
#include "mcp/documents/document_checks.h"
#include "mcp/documents/document_handlers.h"
#include "mcp/documents/document_lock.h"
#include "mcp/documents/revision.h"
#include "mcp/documents/settings_file.h"
#include "platform/buffer_pool.h"
#include "platform/posix_files.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace verdanote {
namespace {

// The replacements that this process's updates made, oldest first: which file each one moved to
// a document's name (a name in a folder) in place of which. An update that checked a document and
// then, once its turn came, finds at the name the file that the updates before it moved there in
// turn still holds the document it checked, only newer, and is answered on its revision; any other
// file at the name is one the checks never saw.
class Replacements {
 public:
  using FileId = platform::FileId;

  void record(const FileId& folder, const std::string& name, const FileId& before, const FileId& after) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (moves_.size() == kKept) moves_.erase(moves_.begin());
    moves_.push_back(Move{folder, name, before, after});
  }

  // True when `now` replaced `checked` at the name, directly or through replacements in between.
  // A file's number is given to a new file once the old one is gone, so the walk starts from the
  // latest replacement of `checked`.
  bool descends(const FileId& folder, const std::string& name, const FileId& checked, const FileId& now) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto here = [&](const Move& m, const FileId& file) {
      return m.before == file && m.folder == folder && m.name == name;
    };
    auto it = std::find_if(moves_.rbegin(), moves_.rend(), [&](const Move& m) { return here(m, checked); });
    if (it == moves_.rend()) return false;
    FileId file = it->after;
    for (auto later = it.base(); later != moves_.end(); ++later) {
      if (here(*later, file)) file = later->after;
    }
    return file == now;
  }

 private:
  struct Move {
    FileId folder;
    std::string name;
    FileId before, after;
  };
  static constexpr std::size_t kKept = 64;
  mutable std::mutex mutex_;
  std::vector<Move> moves_;
};

Replacements& replacements() {
  static auto* kept = new Replacements();
  return *kept;
}

RecordText write_output(std::string_view path, std::string_view content, bool created) {
  const std::string shown_path = lossy_utf8(path);
  RecordWriter writer(shown_path.size() + 100);
  writer.begin_object().key("path").string(shown_path).key("revision").string(document_revision(content));
  return writer.key("created").boolean(created).end().finish();
}

// Creates `name` exclusively in the checked parent folder with mode 0666 (before the umask),
// writes the content and flushes it to storage. A file whose write fails stays as far as it was
// written.
Status<> create_exclusively(const platform::FileInFolder& destination, std::string_view content) {
  if (destination.name.find('\0') != std::string::npos) {
    return create_open_error(std::make_error_code(std::errc::invalid_argument));
  }
  platform::UniqueFd file;
  if (const auto ec = platform::open_in(destination, platform::OpenMode::kCreateNew, file)) {
    return create_open_error(ec);
  }
  if (const auto ec =
          platform::write_all(file.get(), reinterpret_cast<const std::uint8_t*>(content.data()), content.size())) {
    return create_write_error(ec);
  }
  if (const auto ec = platform::sync_file(file.get())) return create_write_error(ec);
  return Unit{};
}

Result<RecordText> create_document(const ServerState& state, const AccessPolicy& policy,
                                   const WriteDocumentParams& params) {
  if (params.expectedRevision) return ServiceError(ErrorKind::createMustOmitRevision);
  const std::string_view requested = params.path;
  if (requested.empty() || requested.front() != '/') {
    return ServiceError(ErrorKind::absolutePathRequired);
  }
  // A path holding a NUL, which the system would silently cut short, never has a status.
  platform::FileStatus st;
  if (!platform::status_following_links(std::string(requested), st)) {
    return ServiceError(ErrorKind::documentAlreadyExists);
  }
  const std::string_view name = file_name(requested);
  if (name.empty()) return ServiceError(ErrorKind::destinationNeedsFileName);
  auto parent = canonicalize(parent_path(requested));
  if (!parent) return ServiceError(ErrorKind::parentNotFound);
  // The parent is opened once, refusing links, and the file is made relative to it. A link met
  // here means the file system changed since the parent was resolved: the create then fails,
  // after the refusals that do not depend on it.
  platform::FileInFolder destination_at;
  const std::error_code parent_open = platform::open_folder(*parent, destination_at.folder);
  const bool parent_changed = parent_open == std::errc::too_many_symbolic_link_levels;
  if (parent_open && !parent_changed) return ServiceError(ErrorKind::destinationParentNotFolder);
  destination_at.name = std::string(name);
  const std::string destination = join_path(*parent, name);

  auto scratchpad = scratchpad_dir(state.app_data);
  if (!scratchpad) return scratchpad_unavailable_error(scratchpad.error());
  const bool scratchpad_destination = policy.scratchpad_write && path_is_inside(*parent, *scratchpad);
  bool writable = scratchpad_destination;
  for (const auto& folder : policy.writable_paths) {
    if (writable) break;
    writable = path_is_inside(*parent, folder);
  }
  // The settings file is never written through the server: an agent must not widen its own access.
  if (!writable || is_settings_location(state.app_data, destination)) {
    return ServiceError(ErrorKind::destinationWriteAccessDenied);
  }
  if (scratchpad_destination) {
    return ServiceError(ErrorKind::scratchpadCreateRequiresTool);
  }
  if (is_secret_path(requested) || is_secret_path(destination)) return sensitive_file_error();
  if (!is_supported_document(destination)) return ServiceError(ErrorKind::unsupportedDocumentWrite);

  if (parent_changed) return create_open_error(parent_open);
  if (auto created = create_exclusively(destination_at, params.content); !created) return std::move(created).error();
  return write_output(destination, params.content, true);
}

Result<RecordText> update_document(const ServerState& state, const AccessPolicy& policy,
                                   const WriteDocumentParams& params) {
  if (!params.expectedRevision || params.expectedRevision->empty()) {
    return ServiceError(ErrorKind::revisionRequired);
  }
  auto validated = validate_path(policy, state.app_data, params.path);
  if (!validated) return std::move(validated).error();
  const std::string& path = validated->canonical_path;

  const auto access_denied = [] { return ServiceError(ErrorKind::documentWriteAccessDenied); };
  // The settings file is never written through the server: an agent must not widen its own access.
  if (!validated->is_writable || is_settings_location(state.app_data, path)) return access_denied();
  if (validated->is_secret) return sensitive_file_error();
  const auto unsupported = [] { return ServiceError(ErrorKind::unsupportedDocumentWrite); };
  if (!is_supported_document(path)) return unsupported();
  // From here on the document is reached only through the folder checked above.
  const auto changed = [] {
    return update_failed_error(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  };
  platform::FileInFolder file;
  platform::FileStatus st;
  switch (open_checked_document(path, file, st)) {
    case CheckedDocument::kRegular: break;
    case CheckedDocument::kChanged: return changed();
    case CheckedDocument::kOther: return unsupported();
  }
  if (is_settings_file(state.app_data, st)) return access_denied();
  if (st.size > MAX_DOCUMENT_BYTES) {
    return ServiceError(ErrorKind::documentTooLargeToWrite);
  }
  if (is_unavailable_in_the_cloud(cloud_file_status(path))) {
    return ServiceError(ErrorKind::cloudFileUnavailable);
  }

  // Read, compare and write as one critical section, so that of two updates made from the same
  // revision exactly one lands and the other is told the document changed. A lock that another
  // program keeps past the bound fails the update, and the document stays as it is.
  auto lock = DocumentLock::acquire(file, path);
  if (!lock) {
    if (lock.error() == std::errc::timed_out || lock.error() == std::errc::too_many_symbolic_link_levels) {
      return update_failed_error(lock.error());
    }
    return read_before_write_error(lock.error());
  }
  // The file locked is the one the checks passed, or what earlier updates of ours made of it;
  // anything else was moved to the name since, and is neither read nor written.
  platform::FileId folder, locked;
  if (const auto ec = platform::identity_of(file.folder.get(), folder)) return read_before_write_error(ec);
  if (const auto ec = platform::identity_of(lock->fd(), locked)) return read_before_write_error(ec);
  if (locked != st.id && !replacements().descends(folder, file.name, st.id, locked)) return changed();
  platform::FileId placed = locked;
  const DocumentAt document{file, path, lock->fd(), nullptr, &locked, &placed};
  auto current = read_text_file(document, MAX_DOCUMENT_BYTES);
  if (!current) return read_before_write_error(current.error().code);
  const bool unchanged = document_revision(*current) == *params.expectedRevision;
  platform::give_back_buffer(std::move(*current));  // for the next large read
  if (!unchanged) return ServiceError(ErrorKind::revisionMismatch);
  if (auto written = write_text_file(document, params.content); !written) {
    return update_failed_error(written.error().code);
  }
  if (placed != locked) replacements().record(folder, file.name, locked, placed);
  return write_output(path, params.content, false);
}

}  // namespace

Result<RecordText> write_document(const ServerState& state, const AccessPolicy& policy, WriteDocumentParams params) {
  if (params.content.size() > MAX_DOCUMENT_BYTES) {
    return ServiceError(ErrorKind::documentTooLargeToWrite);
  }
  return params.create ? create_document(state, policy, params) : update_document(state, policy, params);
}

}  // namespace verdanote
