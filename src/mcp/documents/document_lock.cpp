// Per-document update lock: a mutex per canonical path inside the process, and flock(LOCK_EX) on
// the document across processes.
#include "mcp/documents/document_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <unordered_map>

namespace verdanote {

// One path's mutex, shared by the updates that want it and dropped when the last one is done.
struct DocumentSlot {
  std::mutex mutex;
  int users = 0;
};

namespace {

std::mutex g_slots_mutex;
std::unordered_map<std::string, std::unique_ptr<DocumentSlot>>& slots() {
  static auto* map = new std::unordered_map<std::string, std::unique_ptr<DocumentSlot>>();
  return *map;
}

int flock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Result<DocumentLock, std::error_code> DocumentLock::acquire(const std::string& canonical_path) {
  DocumentSlot* slot;
  {
    std::lock_guard<std::mutex> guard(g_slots_mutex);
    auto& entry = slots()[canonical_path];
    if (!entry) entry = std::make_unique<DocumentSlot>();
    slot = entry.get();
    ++slot->users;
  }
  slot->mutex.lock();
  DocumentLock lock(canonical_path, slot);
  // flock, not the record locks of coordinated access: a coordinated read or write made while the
  // update holds this lock must not wait for the update itself.
  if (const auto ec = pinnock::posix::open_locked(canonical_path, O_RDONLY, &flock_exclusive, lock.file_)) return ec;
  return lock;
}

DocumentLock::DocumentLock(DocumentLock&& other) noexcept
    : path_(std::move(other.path_)), slot_(other.slot_), file_(std::move(other.file_)) {
  other.slot_ = nullptr;
}

DocumentLock::~DocumentLock() {
  file_ = pinnock::posix::UniqueFd();  // closing the document lets other processes in
  if (slot_ == nullptr) return;
  slot_->mutex.unlock();
  std::lock_guard<std::mutex> guard(g_slots_mutex);
  if (--slot_->users == 0) slots().erase(path_);
}

}  // namespace verdanote
