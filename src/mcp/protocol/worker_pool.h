// The worker threads that run requests. An idle worker sleeps on a condition of its own, and a
// new task wakes the worker that went idle last: its caches (and often its core) are still warm,
// where waking workers in turn would send every call to the thread that has slept longest.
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

namespace mcp {

class WorkerPool {
 public:
  // Starts `workers` threads one by one. When one is refused, those already started are stopped
  // and joined and the refusal (std::system_error) is thrown.
  explicit WorkerPool(unsigned workers);
  // Stops and joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; an idle worker runs it at once, else the first worker to end its task.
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

  std::mutex mu_;
  bool stopped_ = false;
  bool joining_ = false;  // workers end when no task is left
  std::deque<std::function<void()>> tasks_;
  std::vector<Worker*> idle_;  // the most recently idle on top
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace mcp
