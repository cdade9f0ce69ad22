// The worker pool's stand-ins: a worker inside a blocking wait lets another thread run the next
// task, as many as the bound allows, and the pool is back to its size once the waits are over.
// Its lead: the thread that read a task runs it once another leads, and with every worker busy the
// leader leads on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mcp/protocol/worker_pool.h"
#include "platform/blocking_wait.h"

namespace {
using namespace std::chrono_literals;

// Tasks that hold their worker until the test lets them go, counting those that got there.
class Holds {
 public:
  // A task that holds its worker, inside a blocking wait when `told` (`nested`: two scopes, one
  // inside the other, which count as one wait).
  std::function<void()> task(bool told, bool nested = false) {
    return [this, told, nested] {
      if (!told) return hold();
      verdanote::platform::BlockingWait waiting;
      if (!nested) return hold();
      verdanote::platform::BlockingWait inner;
      hold();
    };
  }
  // True once `n` tasks hold their workers, within a generous bound.
  bool reached(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return held_ >= n; });
  }
  void release_one() {
    std::lock_guard lock(mu_);
    ++released_;
    cv_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mu_);
    released_ = 1 << 20;
    cv_.notify_all();
  }
  std::set<std::thread::id> threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  void hold() {
    std::unique_lock lock(mu_);
    threads_.insert(std::this_thread::get_id());
    ++held_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ > 0; });
    --released_;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  int released_ = 0;
  std::set<std::thread::id> threads_;
};

// Lets every task go when the test ends, early or not, before the pool joins its workers.
class LetGoAtEnd {
 public:
  explicit LetGoAtEnd(std::vector<Holds*> holds) : holds_(std::move(holds)) {}
  ~LetGoAtEnd() {
    for (Holds* h : holds_) h->release_all();
  }

 private:
  std::vector<Holds*> holds_;
};

// The threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// True once the process has `n` threads, within a generous bound.
bool thread_count_becomes(std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (thread_count() != n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Posts a task that only marks that it ran.
std::future<void> post_marker(mcp::WorkerPool& pool) {
  auto ran = std::make_shared<std::promise<void>>();
  pool.post([ran] { ran->set_value(); });
  return ran->get_future();
}

TEST(WorkerPool, AWorkerInABlockingWaitLetsAStandInRunTheNextTask) {
  Holds holds;
  mcp::WorkerPool pool(1);
  const LetGoAtEnd let_go({&holds});
  pool.post(holds.task(true));
  ASSERT_TRUE(holds.reached(1));
  std::promise<std::thread::id> ran;
  pool.post([&] { ran.set_value(std::this_thread::get_id()); });
  auto next = ran.get_future();
  ASSERT_EQ(next.wait_for(30s), std::future_status::ready) << "the task waited behind the blocked worker";
  EXPECT_FALSE(holds.threads().contains(next.get())) << "a task ran inside another's wait";
}

TEST(WorkerPool, StandInsAreBoundedAndEndOnceTheWaitsAreOver) {
  Holds unannounced, rounds[2];  // outlive the pool, whose tasks use them
  mcp::WorkerPool pool(1, 2);
  const LetGoAtEnd let_go({&unannounced, &rounds[0], &rounds[1]});
  // Counted with the pool's worker there (and any thread a sanitizer starts beside the first).
  const std::size_t one_worker = thread_count();

  // A worker held without saying it waits gets no stand-in.
  {
    pool.post(unannounced.task(false));
    ASSERT_TRUE(unannounced.reached(1));
    auto next = post_marker(pool);
    EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout) << "a stand-in for a worker that does not wait";
    unannounced.release_all();
    EXPECT_EQ(next.wait_for(30s), std::future_status::ready);
  }
  EXPECT_EQ(thread_count(), one_worker);

  // Twice, so that the second round starts stand-ins in the places of those that ended.
  for (Holds& holds : rounds) {
    SCOPED_TRACE(&holds == &rounds[0] ? "first round" : "second round");
    // The worker and both stand-ins wait.
    pool.post(holds.task(true, true));
    pool.post(holds.task(true));
    pool.post(holds.task(true));
    ASSERT_TRUE(holds.reached(3));
    auto next = post_marker(pool);
    EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout) << "more stand-ins than the bound";
    EXPECT_EQ(thread_count(), one_worker + 2);
    // One wait over: its worker runs the task that was left waiting.
    holds.release_one();
    EXPECT_EQ(next.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(thread_count(), one_worker + 2);
    holds.release_all();
    // Back to one worker once every wait is over, and it still runs tasks.
    EXPECT_TRUE(thread_count_becomes(one_worker)) << thread_count() - one_worker << " threads more";
    EXPECT_EQ(post_marker(pool).wait_for(30s), std::future_status::ready);
    EXPECT_EQ(holds.threads().size(), 3u);
  }
}

}  // namespace

namespace {

TEST(WorkerPool, TheLeaderRunsWhatItReadsOnceAnIdleWorkerLeadsInItsPlace) {
  mcp::WorkerPool pool(2);
  const auto caller = std::this_thread::get_id();
  std::set<std::thread::id> step_threads;
  // Each step gives one task to run after the lead and waits for the one before to end, so that
  // its thread is idle again soon after; a task that runs on the thread of its own step was read
  // and run with no other thread woken in between.
  std::future<std::thread::id> previous;
  int steps = 0;
  bool ran_where_read = false;
  std::thread::id read_on;
  const std::function<bool()> step = [&] {
    step_threads.insert(std::this_thread::get_id());
    if (previous.valid()) {
      EXPECT_EQ(previous.wait_for(30s), std::future_status::ready);
      if (previous.get() == read_on) ran_where_read = true;
    }
    if (ran_where_read || ++steps > 200) return false;
    read_on = std::this_thread::get_id();
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    previous = ran->get_future();
    pool.run_after_lead([ran] { ran->set_value(std::this_thread::get_id()); });
    return true;
  };
  pool.lead(step);
  EXPECT_TRUE(ran_where_read) << "no task ran on the thread that read it in " << steps << " steps";
  EXPECT_FALSE(step_threads.contains(caller)) << "the thread that called lead() led";
}

TEST(WorkerPool, WithEveryWorkerBusyTheLeaderQueuesWhatItReadsAndLeadsOn) {
  Holds holds;
  mcp::WorkerPool pool(1);
  const LetGoAtEnd let_go({&holds});
  // The one worker is held by a task that does not say it waits: no stand-in takes its place.
  pool.post(holds.task(false));
  ASSERT_TRUE(holds.reached(1));
  std::vector<std::thread::id> step_threads;
  std::promise<std::thread::id> queued;
  auto queued_ran = queued.get_future();
  const std::function<bool()> step = [&] {
    step_threads.push_back(std::this_thread::get_id());
    if (step_threads.size() == 1) {
      pool.run_after_lead([&] { queued.set_value(std::this_thread::get_id()); });
      return true;
    }
    // The leader reads on while its task waits for the busy worker.
    EXPECT_EQ(queued_ran.wait_for(200ms), std::future_status::timeout)
        << "a task ran beside a held worker and the leader";
    holds.release_all();
    EXPECT_EQ(queued_ran.wait_for(30s), std::future_status::ready);
    return false;
  };
  pool.lead(step);
  ASSERT_EQ(step_threads.size(), 2u);
  EXPECT_EQ(step_threads[0], step_threads[1]);
  EXPECT_EQ(queued_ran.get(), *holds.threads().begin()) << "the queued task ran elsewhere than on the freed worker";
}

TEST(WorkerPool, WhatAStepThrowsEndsTheLeadAndReachesTheCaller) {
  mcp::WorkerPool pool(1);
  const std::function<bool()> step = []() -> bool { throw std::runtime_error("step failed"); };
  EXPECT_THROW(pool.lead(step), std::runtime_error);
  // The pool serves on, a lead included.
  EXPECT_EQ(post_marker(pool).wait_for(30s), std::future_status::ready);
  int steps = 0;
  pool.lead([&] { return ++steps < 3; });
  EXPECT_EQ(steps, 3);
}

}  // namespace
