// The lock that makes an update of one document (read, revision check, write) one critical
// section: against the other updates of this process and of other processes that take it.
#pragma once

#include <chrono>
#include <string>
#include <system_error>

#include "mcp/core/result.h"
#include "platform/posix_files.h"

namespace verdanote {

struct DocumentSlot;  // this process's waiting place for one path

class DocumentLock {
 public:
  // How long an update waits for the other updates of its document before it gives up, so that
  // a lock another program keeps never holds a worker for good.
  static constexpr std::chrono::milliseconds kWaitBound{3000};

  // Waits until no other update of `canonical_path` runs in this process, then for an exclusive
  // advisory lock on the document, `file` opened in its checked folder (taken again on the new
  // file when a replacement moved one to the name meanwhile). Waits at most `bound` for both
  // together and then fails with std::errc::timed_out; fails with the error of opening or locking
  // the document otherwise. After a failure nothing is held.
  static Result<DocumentLock, std::error_code> acquire(const platform::FileInFolder& file,
                                                       const std::string& canonical_path,
                                                       std::chrono::milliseconds bound = kWaitBound);
  // The same for a path, reached without links.
  static Result<DocumentLock, std::error_code> acquire(const std::string& canonical_path,
                                                       std::chrono::milliseconds bound = kWaitBound);

  DocumentLock(DocumentLock&&) noexcept;
  DocumentLock& operator=(DocumentLock&&) = delete;
  DocumentLock(const DocumentLock&) = delete;
  ~DocumentLock();

  // The document held locked, open for reading.
  int fd() const { return file_.get(); }

 private:
  DocumentLock(std::string path, DocumentSlot* slot) : path_(std::move(path)), slot_(slot) {}

  std::string path_;
  DocumentSlot* slot_ = nullptr;  // held
  platform::UniqueFd file_;       // the document, held under flock(LOCK_EX)
};

}  // namespace verdanote
