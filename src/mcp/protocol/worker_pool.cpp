// The worker pool: one queue of tasks and a stack of idle workers under one lock.
#include "mcp/protocol/worker_pool.h"

namespace mcp {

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
  next->woken = true;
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
      self.woken = false;
      idle_.push_back(&self);
      self.wake.wait(lock, [&] { return self.woken || stopped_ || joining_; });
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
