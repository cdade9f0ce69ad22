// The lock that makes an update of one document (read, revision check, write) one critical
// section: against the other updates of this process and of other processes that take it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "mcp/core/result.h"
#include "posix_files.h"

namespace verdanote {

struct DocumentSlot;  // this process's waiting place for one path

class DocumentLock {
 public:
  // Waits until no other update of `canonical_path` runs in this process, then for an exclusive
  // advisory lock on the document itself (taken again on the new file when a replacement renamed
  // one over it meanwhile). Fails with the error of opening or locking the document; then nothing
  // is held.
  static Result<DocumentLock, std::error_code> acquire(const std::string& canonical_path);

  DocumentLock(DocumentLock&&) noexcept;
  DocumentLock& operator=(DocumentLock&&) = delete;
  DocumentLock(const DocumentLock&) = delete;
  ~DocumentLock();

 private:
  DocumentLock(std::string path, DocumentSlot* slot) : path_(std::move(path)), slot_(slot) {}

  std::string path_;
  DocumentSlot* slot_ = nullptr;  // held locked
  pinnock::posix::UniqueFd file_;  // the document, held under flock(LOCK_EX)
};

}  // namespace verdanote
