// The calling thread's listener and how deep it is inside waits, one of each per thread.
#include "platform/blocking_wait.h"

namespace verdanote::platform {
namespace {

thread_local BlockingListener* t_listener = nullptr;
thread_local unsigned t_depth = 0;

}  // namespace

void listen_for_blocking_waits(BlockingListener* listener) noexcept { t_listener = listener; }

BlockingWait::BlockingWait() noexcept {
  if (t_depth++ == 0 && t_listener != nullptr) t_listener->wait_begins();
}

BlockingWait::~BlockingWait() {
  if (--t_depth == 0 && t_listener != nullptr) t_listener->wait_ends();
}

}  // namespace verdanote::platform
