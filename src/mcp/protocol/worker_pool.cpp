// The worker pool: one queue of tasks, a stack of idle workers and the lead under one lock.
#include "mcp/protocol/worker_pool.h"

#include <utility>

namespace mcp {
namespace {

// While a thread calls the step of a lead: the pool it leads, and where a task to run after the
// lead goes.
thread_local const WorkerPool* t_leads = nullptr;
thread_local std::function<void()>* t_after_lead = nullptr;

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
    place->woken = false;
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

unsigned WorkerPool::free_threads() const {
  const unsigned held = waiting_ + kept_for_lead_;
  return live_ > held ? live_ - held : 0;
}

void WorkerPool::stand_in_if_short() {
  if (stopped_ || joining_) return;
  if (free_threads() >= size_ || live_ >= size_ + kept_for_lead_ + stand_in_limit_) return;
  try {
    start_worker();
  } catch (...) {
    // No thread to be had now: the queued tasks wait for the workers there are.
  }
}

void WorkerPool::post(std::function<void()> task) {
  Worker* woken;
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    woken = take_idle();
    if (woken == nullptr) stand_in_if_short();
  }
  // Told once the lock is free, so that the worker does not wake only to wait for it.
  if (woken != nullptr) woken->wake.notify_one();
}

WorkerPool::Worker* WorkerPool::take_idle() {
  if (idle_.empty()) return nullptr;
  Worker* next = idle_.back();
  idle_.pop_back();
  next->woken = true;
  return next;
}

bool WorkerPool::wake_idle() {
  Worker* next = take_idle();
  if (next != nullptr) next->wake.notify_one();
  return next != nullptr;
}

void WorkerPool::run_after_lead(std::function<void()> task) {
  if (t_leads != this || *t_after_lead) {
    post(std::move(task));
    return;
  }
  *t_after_lead = std::move(task);
}

void WorkerPool::lead(const std::function<bool()>& step) {
  std::unique_lock lock(mu_);
  step_ = &step;
  kept_for_lead_ = 1;
  lead_over_ = false;
  lead_free_ = true;
  wake_idle();
  // The thread that leads is not free to run tasks: the first lead starts one more.
  stand_in_if_short();
  lead_ended_.wait(lock, [&] { return lead_over_; });
  if (auto failure = std::exchange(lead_failure_, nullptr)) std::rethrow_exception(failure);
}

std::function<void()> WorkerPool::take_lead(std::unique_lock<std::mutex>& lock, Worker*& successor) {
  lead_free_ = false;
  const std::function<bool()>& step = *step_;
  std::function<void()> after;
  std::exception_ptr failure;
  bool handed_on = false;
  lock.unlock();
  t_leads = this;
  t_after_lead = &after;
  for (;;) {
    bool more = false;
    try {
      more = step();
    } catch (...) {
      failure = std::current_exception();
    }
    // The lock is taken only when a step leaves something to do, not for every message read.
    if (more && !after) continue;
    lock.lock();
    if (!more) break;
    if (!idle_.empty()) {
      successor = take_idle();
      lead_free_ = true;
      handed_on = true;
      break;
    }
    // Every worker is busy: the task waits for the first of them, and this thread leads on.
    tasks_.push_back(std::move(after));
    after = nullptr;
    stand_in_if_short();
    lock.unlock();
  }
  t_leads = nullptr;
  t_after_lead = nullptr;
  if (handed_on) return after;
  step_ = nullptr;
  lead_over_ = true;
  lead_failure_ = failure;
  lead_ended_.notify_all();
  if (after) {
    tasks_.push_back(std::move(after));
    if (!wake_idle()) stand_in_if_short();
  }
  return {};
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
    // The lead comes before every task: reading never waits behind them.
    if (lead_free_) {
      Worker* successor = nullptr;
      auto task = take_lead(lock, successor);
      if (task) {
        lock.unlock();
        successor->wake.notify_one();
        task();
        task = nullptr;
        lock.lock();
      }
      continue;
    }
    // A wait that ended leaves one worker too many free: the first to come here ends, and hands a
    // wake-up meant for it on to an idle worker.
    if (free_threads() > size_) {
      if (!tasks_.empty()) wake_idle();
      ended_.push_back(&self);
      break;
    }
    if (tasks_.empty()) {
      if (joining_) break;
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
  --live_;
  verdanote::platform::listen_for_blocking_waits(nullptr);
}

}  // namespace mcp
