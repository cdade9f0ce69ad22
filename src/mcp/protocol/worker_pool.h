// The worker threads that run requests. An idle worker sleeps on a condition of its own, and a
// new task wakes the worker that went idle last: its caches (and often its core) are still warm,
// where waking workers in turn would send every call to the thread that has slept longest.
//
// A worker about to wait a long while inside a task (for a lock another program holds) says so
// through a platform BlockingWait. While it waits, the pool lets a stand-in run tasks in its
// place, so that as many workers as the pool was made with stay free to run tasks; the waiting
// task still runs to its end on its own thread. Once the wait is over, the first worker to find
// one too many free ends. Stand-ins are bounded: past the bound, tasks wait as they would for
// busy workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/blocking_wait.h"

namespace mcp {

class WorkerPool final : private verdanote::platform::BlockingListener {
 public:
  // As many stand-ins as requests the server lets run at once: more could never be called for.
  static constexpr unsigned kStandInLimit = 64;

  // Starts `workers` threads one by one. When one is refused, those already started are stopped
  // and joined and the refusal (std::system_error) is thrown. At most `stand_in_limit` threads
  // more run while workers wait.
  explicit WorkerPool(unsigned workers, unsigned stand_in_limit = kStandInLimit);
  // Stops and joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; an idle worker runs it at once, else a stand-in when a worker waits and the
  // bound allows one, else the first worker to end its task.
  void post(std::function<void()> task);

  // No queued task starts any more and idle workers end; a task under way runs to its end.
  void stop();
  // Lets the workers end once no task is queued (at once after stop()) and waits for them.
  void join();

 private:
  struct Worker {
    std::condition_variable wake;
    std::atomic<bool> woken = false;  // set under the lock; read while spinning without it
    std::thread thread;
  };
  void work(Worker& self);
  // Wakes the worker that went idle last; false when none is idle.
  bool wake_idle();
  // Starts one more worker (reusing an ended one's place); throws what std::thread throws.
  void start_worker();
  // Starts a stand-in when fewer workers than the pool's size are free and the bound allows one;
  // a refused thread leaves the tasks to the workers there are.
  void stand_in_if_short();

  void wait_begins() noexcept override;
  void wait_ends() noexcept override;

  std::mutex mu_;
  const unsigned size_;            // the workers kept free to run tasks: one per core
  const unsigned stand_in_limit_;
  unsigned live_ = 0;              // threads in the work loop, waiting ones included
  unsigned waiting_ = 0;           // tasks inside a blocking wait
  bool stopped_ = false;
  bool joining_ = false;  // workers end when no task is left
  std::deque<std::function<void()>> tasks_;
  std::vector<Worker*> idle_;     // the most recently idle on top
  std::vector<Worker*> ended_;    // places of stand-ins that ended, their threads not yet joined
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace mcp
