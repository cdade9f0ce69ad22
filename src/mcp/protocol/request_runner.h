// Request correlation: each request the peer sends runs in a task of its own on the worker pool;
// its answer is queued as one whole line unless the peer cancelled it meanwhile, and the reading
// thread is told whenever a request ends.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "mcp/protocol/transport.h"
#include "mcp/protocol/worker_pool.h"

namespace mcp {

// Raised when the peer cancels the request; handlers may look at it, none has to.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

class RequestRunner {
 public:
  // Builds the whole answer line of one request. It runs to its end on a worker thread.
  using Work = std::function<std::string(const CancelFlag& cancelled)>;

  RequestRunner(std::shared_ptr<LineWriter> writer, WorkerPool& pool);
  ~RequestRunner();
  RequestRunner(const RequestRunner&) = delete;
  RequestRunner& operator=(const RequestRunner&) = delete;

  // Where the work of a request starts: queued for the pool's workers, or on the thread that
  // leads the pool's reading once it has handed the lead on (WorkerPool::run_after_lead).
  enum class Start { kQueued, kAfterLead };

  // Runs `work` for the request `id` on the pool and writes its answer when it ends, unless the
  // request was cancelled by then. Work that has not started once the writer's stream is gone
  // never starts.
  void run(const boost::json::value& id, Work work, Start where = Start::kQueued);

  // Cancels the request `id` when it is still running: its answer will never be written. A
  // request that is not running is not affected.
  void cancel(const boost::json::value& id);

  // The requests whose work has not ended, cancelled ones included.
  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  WorkerPool& pool_;
};

}  // namespace mcp
