// Request correlation: the set of requests in progress and cancellation.
#include "mcp/protocol/request_runner.h"

#include <exception>
#include <mutex>
#include <unordered_map>

#include "mcp/protocol/jsonrpc.h"

namespace mcp {

namespace {
struct Call {
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};
}  // namespace

struct RequestRunner::State {
  explicit State(std::shared_ptr<LineWriter> w) : writer(std::move(w)) {}

  std::shared_ptr<LineWriter> writer;
  mutable std::mutex mu;
  // Requests in progress by id; a cancelled request leaves the map at once.
  std::unordered_map<std::string, std::shared_ptr<Call>> in_progress;
  // Tasks not yet ended, cancelled ones included: none may be cut off while it can still end.
  // Changed under `mu`; read without it by the reading thread, which asks before every line.
  std::atomic<std::size_t> running{0};
};

RequestRunner::RequestRunner(std::shared_ptr<LineWriter> writer, WorkerPool& pool)
    : state_(std::make_shared<State>(std::move(writer))), pool_(pool) {}

RequestRunner::~RequestRunner() = default;

void RequestRunner::run(const boost::json::value& id, Work work, Start where) {
  auto call = std::make_shared<Call>();
  std::string key = id_key(id);
  {
    std::lock_guard lock(state_->mu);
    state_->in_progress[key] = call;
    ++state_->running;
  }
  std::function<void()> task = [state = state_, call, key = std::move(key), id = boost::json::value(id),
                                work = std::move(work)]() mutable {
    // A request that has not started by the time its answer can no longer reach the peer never
    // starts: nobody would learn what it did.
    const bool start = !state->writer->gone();
    std::string line;
    if (start) {
      try {
        line = work(call->cancelled);
      } catch (const std::exception&) {
        // Handlers report failures as values; only exhaustion (such as memory) ends up here.
        line = error_line(id, rpc_codes::kInternalError, "Internal error");
      }
    }
    bool answer = false;
    {
      std::lock_guard lock(state->mu);
      answer = start && !call->cancelled->load();
      auto it = state->in_progress.find(key);
      if (it != state->in_progress.end() && it->second == call) state->in_progress.erase(it);
    }
    if (answer) state->writer->write(std::move(line));
    std::size_t left;
    {
      std::lock_guard lock(state->mu);
      left = --state->running;
    }
    state->writer->notify(left);
  };
  if (where == Start::kAfterLead) {
    pool_.run_after_lead(std::move(task));
  } else {
    pool_.post(std::move(task));
  }
}

void RequestRunner::cancel(const boost::json::value& id) {
  std::lock_guard lock(state_->mu);
  auto it = state_->in_progress.find(id_key(id));
  if (it == state_->in_progress.end()) return;
  it->second->cancelled->store(true);
  state_->in_progress.erase(it);
}

std::size_t RequestRunner::running() const { return state_->running.load(); }

}  // namespace mcp
