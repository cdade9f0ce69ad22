// Per-document update lock: a slot per canonical path inside the process, and flock(LOCK_EX) on
// the document across processes, both waited for within one bound.
#include "mcp/documents/document_lock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/blocking_wait.h"

namespace verdanote {

// One path's turn, shared by the updates that want it and dropped when the last one is done.
struct DocumentSlot {
  std::mutex mutex;
  std::condition_variable released;
  bool busy = false;
  int users = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_slots_mutex;
std::unordered_map<std::string, std::unique_ptr<DocumentSlot>>& slots() {
  static auto* map = new std::unordered_map<std::string, std::unique_ptr<DocumentSlot>>();
  return *map;
}

// flock without blocking, tried again with growing pauses until `deadline`: a worker never sleeps
// inside the kernel on a lock that another program may keep for ever. Once the lock is found
// held, the pauses are a wait that lets another worker run meanwhile.
std::error_code flock_exclusive_until(int fd, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  std::optional<platform::BlockingWait> waiting;
  for (;;) {
    const std::error_code tried = platform::lock_exclusive_now(fd);
    if (tried != std::errc::operation_would_block) return tried;
    if (!waiting) waiting.emplace();
    const auto now = Clock::now();
    if (now >= deadline) return std::make_error_code(std::errc::timed_out);
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void release_slot(DocumentSlot* slot, const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(slot->mutex);
    slot->busy = false;
  }
  slot->released.notify_one();
  std::lock_guard<std::mutex> guard(g_slots_mutex);
  if (--slot->users == 0) slots().erase(path);
}

}  // namespace

Result<DocumentLock, std::error_code> DocumentLock::acquire(const platform::FileInFolder& file,
                                                            const std::string& canonical_path,
                                                            std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  DocumentSlot* slot;
  {
    std::lock_guard<std::mutex> guard(g_slots_mutex);
    auto& entry = slots()[canonical_path];
    if (!entry) entry = std::make_unique<DocumentSlot>();
    slot = entry.get();
    ++slot->users;
  }
  {
    std::unique_lock<std::mutex> turn(slot->mutex);
    // Another update of the document runs (perhaps itself waiting for another program's lock).
    std::optional<platform::BlockingWait> waiting;
    if (slot->busy) waiting.emplace();
    if (!slot->released.wait_until(turn, deadline, [slot] { return !slot->busy; })) {
      turn.unlock();
      std::lock_guard<std::mutex> guard(g_slots_mutex);
      if (--slot->users == 0) slots().erase(canonical_path);
      return std::make_error_code(std::errc::timed_out);
    }
    slot->busy = true;
  }
  DocumentLock lock(canonical_path, slot);
  // flock, not the record locks of coordinated access: a coordinated read or write made while the
  // update holds this lock must not wait for the update itself.
  if (const auto ec = platform::open_locked(
          file, platform::OpenMode::kRead, [deadline](int fd) { return flock_exclusive_until(fd, deadline); },
          lock.file_)) {
    return ec;
  }
  return lock;
}

Result<DocumentLock, std::error_code> DocumentLock::acquire(const std::string& canonical_path,
                                                            std::chrono::milliseconds bound) {
  platform::FileInFolder file;
  if (const auto ec = platform::open_in_folder(canonical_path, file)) return ec;
  return acquire(file, canonical_path, bound);
}

DocumentLock::DocumentLock(DocumentLock&& other) noexcept
    : path_(std::move(other.path_)), slot_(other.slot_), file_(std::move(other.file_)) {
  other.slot_ = nullptr;
}

DocumentLock::~DocumentLock() {
  file_ = platform::UniqueFd();  // closing the document lets other processes in
  if (slot_ != nullptr) release_slot(slot_, path_);
}

}  // namespace verdanote
