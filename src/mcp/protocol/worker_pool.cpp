// The worker pool: one queue of tasks and a stack of idle workers under one lock.
#include "mcp/protocol/worker_pool.h"

#include <chrono>

#include "platform/process.h"

namespace mcp {
namespace {

// How long a worker that just went idle watches for a new task before it sleeps. An agent's calls
// mostly come one after another: the next one arrives a few tens of microseconds after the last
// answer, and a worker still watching takes it without the kernel waking a sleeping thread (which
// costs as much again as a small call itself). A worker that sees nothing in that time sleeps.
constexpr auto kIdleWatch = std::chrono::microseconds(100);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// True when `woken` was set within the watch. On a single core the watch would only keep the
// reading thread from the core it needs to hand over the next task, so there is none.
bool watch_for_wake(const std::atomic<bool>& woken) {
  static const bool worth_watching = pinnock::posix::available_cores() > 1;
  if (!worth_watching) return false;
  const auto until = std::chrono::steady_clock::now() + kIdleWatch;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (woken.load(std::memory_order_acquire)) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace

WorkerPool::WorkerPool(unsigned workers) {
  workers_.reserve(workers);
  idle_.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) {
      auto worker = std::make_unique<Worker>();
      Worker& self = *worker;
      workers_.push_back(std::move(worker));
      self.thread = std::thread([this, &self] { work(self); });
    }
  } catch (...) {
    stop();
    join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  stop();
  join();
}

void WorkerPool::post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  if (idle_.empty()) return;
  Worker* next = idle_.back();
  idle_.pop_back();
  next->woken.store(true, std::memory_order_release);
  next->wake.notify_one();
}

void WorkerPool::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  for (Worker* w : idle_) w->wake.notify_one();
  idle_.clear();
}

void WorkerPool::join() {
  {
    std::lock_guard lock(mu_);
    joining_ = true;
    for (Worker* w : idle_) w->wake.notify_one();
    idle_.clear();
  }
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

void WorkerPool::work(Worker& self) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopped_) return;
    if (tasks_.empty()) {
      if (joining_) return;
      self.woken.store(false, std::memory_order_relaxed);
      idle_.push_back(&self);
      lock.unlock();
      const bool taken = watch_for_wake(self.woken);
      lock.lock();
      if (!taken) self.wake.wait(lock, [&] { return self.woken.load(std::memory_order_relaxed) || stopped_ || joining_; });
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds is released outside the lock
    lock.lock();
  }
}

}  // namespace mcp
