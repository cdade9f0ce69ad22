// A thread about to wait a long while on something outside the process (another program's lock,
// say) says so, so that whatever runs the thread can let another one work in its place meanwhile.
// The thread's owner installs a listener for the thread; code that waits opens a BlockingWait
// around the wait. A thread without a listener waits the same, only no one is told.
#pragma once

namespace verdanote::platform {

class BlockingListener {
 public:
  // The calling thread starts a wait that may last long.
  virtual void wait_begins() noexcept = 0;
  // The calling thread's wait is over; it goes on with its work.
  virtual void wait_ends() noexcept = 0;

 protected:
  ~BlockingListener() = default;
};

// Makes `listener` the calling thread's (none with nullptr). It must outlive the thread's waits.
void listen_for_blocking_waits(BlockingListener* listener) noexcept;

// Tells the calling thread's listener that a wait begins, and that it ends when the scope closes.
// Scopes opened inside one another count as one wait, told once.
class BlockingWait {
 public:
  BlockingWait() noexcept;
  ~BlockingWait();
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;
};

}  // namespace verdanote::platform
