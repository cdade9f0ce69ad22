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
//
// lead() has the pool's threads take turns at reading what the tasks come from (leader/followers).
// One thread at a time leads; a leader that has read work it can run hands the lead to an idle
// worker and runs the work itself, so that the work starts without another thread being woken
// first. With no worker idle, the leader queues the work and leads on, so that reading never
// waits for a task. The thread that leads is not one of the workers kept free to run tasks: one
// more thread starts with the first lead, and stays.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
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

  // Has the pool's threads call `step` over and over, one thread at a time (the one that leads),
  // until it returns false or throws; then returns, or rethrows what `step` threw. The calling
  // thread only waits meanwhile: it runs neither `step` nor tasks. One lead at a time.
  void lead(const std::function<bool()>& step);

  // Called by the thread that leads, inside `step`: `task` runs on this thread once `step` has
  // returned and an idle worker has taken over the lead. With no worker idle, `task` is queued as
  // by post() and this thread leads on. Called by any other thread, or a second time within one
  // step, the same as post().
  void run_after_lead(std::function<void()> task);

  // No queued task starts any more and idle workers end; a task under way runs to its end.
  void stop();
  // Lets the workers end once no task is queued (at once after stop()) and waits for them.
  void join();

 private:
  struct Worker {
    std::condition_variable wake;
    bool woken = false;
    std::thread thread;
  };
  void work(Worker& self);
  // Leads until the lead goes to another thread, then returns the task to run in its stead and
  // sets `successor` to the worker to wake for the lead; nothing once the lead is over. Called
  // and returns with the lock held.
  std::function<void()> take_lead(std::unique_lock<std::mutex>& lock, Worker*& successor);
  // Threads free to run tasks: neither inside a blocking wait nor kept for leading.
  unsigned free_threads() const;
  // Wakes the worker that went idle last; false when none is idle.
  bool wake_idle();
  // Takes the worker that went idle last off the stack, to be woken once the lock is free; null
  // when none is idle.
  Worker* take_idle();
  // Starts one more worker (reusing an ended one's place); throws what std::thread throws.
  void start_worker();
  // Starts a stand-in when fewer workers than the pool's size are free and the bound allows one;
  // a refused thread leaves the tasks to the workers there are.
  void stand_in_if_short();

  void wait_begins() noexcept override;
  void wait_ends() noexcept override;

  std::mutex mu_;
  const unsigned size_;  // the workers kept free to run tasks: one per core
  const unsigned stand_in_limit_;
  unsigned live_ = 0;     // threads in the work loop, waiting ones included
  unsigned waiting_ = 0;  // tasks inside a blocking wait
  // While lead() runs: what the leader calls.
  const std::function<bool()>* step_ = nullptr;
  // From the first lead() on, one thread is kept for leading (held, on its way to the worker woken
  // to take it over, or idle between leads) and not counted among the workers kept free: a later
  // lead needs no thread of its own, and none ends and starts again with each lead.
  unsigned kept_for_lead_ = 0;
  bool lead_free_ = false;  // the lead waits for a thread to take it
  bool lead_over_ = false;
  std::exception_ptr lead_failure_;
  std::condition_variable lead_ended_;
  bool stopped_ = false;
  bool joining_ = false;  // workers end when no task is left
  std::deque<std::function<void()>> tasks_;
  std::vector<Worker*> idle_;   // the most recently idle on top
  std::vector<Worker*> ended_;  // places of stand-ins that ended, their threads not yet joined
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace mcp
