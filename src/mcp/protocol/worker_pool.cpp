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
  static const bool worth_watching = verdanote::platform::available_cores() > 1;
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

WorkerPool::WorkerPool(unsigned workers, unsigned stand_in_limit) : size_(workers), stand_in_limit_(stand_in_limit) {
  workers_.reserve(workers);
  idle_.reserve(workers);
  try {
    std::lock_guard lock(mu_);
    for (unsigned i = 0; i < workers; ++i) start_worker();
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

void WorkerPool::start_worker() {
  Worker* place;
  if (!ended_.empty()) {
    place = ended_.back();
    // Its thread left the loop under this lock, so it is past every use of the pool and ends at once.
    if (place->thread.joinable()) place->thread.join();
    place->woken.store(false, std::memory_order_relaxed);
    place->thread = std::thread([this, place] { work(*place); });
    ended_.pop_back();
  } else {
    auto worker = std::make_unique<Worker>();
    place = worker.get();
    workers_.push_back(std::move(worker));
    try {
      place->thread = std::thread([this, place] { work(*place); });
    } catch (...) {
      ended_.push_back(place);
      throw;
    }
  }
  ++live_;
}

void WorkerPool::stand_in_if_short() {
  if (stopped_ || joining_) return;
  if (live_ - waiting_ >= size_ || live_ >= size_ + stand_in_limit_) return;
  try {
    start_worker();
  } catch (...) {
    // No thread to be had now: the queued tasks wait for the workers there are.
  }
}

void WorkerPool::post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  if (!wake_idle()) stand_in_if_short();
}

bool WorkerPool::wake_idle() {
  if (idle_.empty()) return false;
  Worker* next = idle_.back();
  idle_.pop_back();
  next->woken.store(true, std::memory_order_release);
  next->wake.notify_one();
  return true;
}

void WorkerPool::wait_begins() noexcept {
  std::lock_guard lock(mu_);
  ++waiting_;
  // Tasks already queued with no worker idle would wait behind this one: a stand-in takes them.
  if (!tasks_.empty() && idle_.empty()) stand_in_if_short();
}

void WorkerPool::wait_ends() noexcept {
  std::lock_guard lock(mu_);
  --waiting_;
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
  // No worker starts once joining: the list no longer changes.
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

void WorkerPool::work(Worker& self) {
  verdanote::platform::listen_for_blocking_waits(this);
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopped_) break;
    // A wait that ended leaves one worker too many free: the first to come here ends, and hands a
    // wake-up meant for it on to an idle worker.
    if (live_ - waiting_ > size_) {
      if (!tasks_.empty()) wake_idle();
      ended_.push_back(&self);
      break;
    }
    if (tasks_.empty()) {
      if (joining_) break;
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
  --live_;
  verdanote::platform::listen_for_blocking_waits(nullptr);
}

}  // namespace mcp
