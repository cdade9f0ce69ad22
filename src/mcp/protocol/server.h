// A generic MCP server over a pair of file descriptors (stdin/stdout): JSON-RPC 2.0, one message a
// line, the initialize handshake, dispatch onto a worker pool, cancellation and draining.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "mcp/protocol/tool_provider.h"
#include "mcp/protocol/worker_pool.h"

namespace mcp {

struct ServerHooks {
  // A new server-information record for every initialize and server/discover: "protocolVersion",
  // "capabilities", "serverInfo" and optionally "instructions".
  std::function<boost::json::object()> server_info;
  std::shared_ptr<ToolProvider> tools;
};

// How long answers of requests still in progress are awaited once input has ended.
inline constexpr std::chrono::seconds kDrainLimit{5};

class StdioServer {
 public:
  StdioServer(ServerHooks hooks, WorkerPool& pool, int in_fd = 0, int out_fd = 1);
  ~StdioServer();
  StdioServer(const StdioServer&) = delete;
  StdioServer& operator=(const StdioServer&) = delete;

  // Runs the handshake on the calling thread, one message at a time. Returns the failure
  // description ("connection closed: initialize request" when input ends first or the output is
  // gone before the answer that opens the connection is written, or one that begins "expect
  // initialized request, but received: "), or nothing once serving may begin.
  std::optional<std::string> handshake();

  // Serves requests on the pool until input ends, the pool's threads taking turns at reading them
  // while the calling thread only waits; then writes answers still in progress for up to
  // kDrainLimit. Output that is gone (the peer stopped reading) ends serving the same way, with
  // every later answer dropped and requests not yet started never started. Returns the failure
  // description of serving, or nothing after a normal end.
  std::optional<std::string> serve();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace mcp
