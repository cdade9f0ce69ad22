// A generic MCP server over a pair of file descriptors (stdin/stdout): JSON-RPC 2.0, one message a
// line, the initialize handshake, dispatch onto a worker pool, cancellation and draining.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>
#include <boost/json/object.hpp>

#include "mcp/protocol/tool_provider.h"

namespace mcp {

struct ServerHooks {
  // A new server-information record for every initialize and server/discover.
  std::function<boost::json::object()> server_info;
  std::shared_ptr<ToolProvider> tools;
};

class StdioServer {
 public:
  StdioServer(ServerHooks hooks, boost::asio::thread_pool& pool, int in_fd = 0, int out_fd = 1);
  ~StdioServer();
  StdioServer(const StdioServer&) = delete;
  StdioServer& operator=(const StdioServer&) = delete;

  // Runs the handshake on the calling thread. Returns the failure description, or nothing once
  // serving may begin.
  std::optional<std::string> handshake();

  // Serves requests on the pool until input ends, then writes answers still in progress for up to
  // 5 seconds. Returns the failure description of the serving task, or nothing after a normal end.
  std::optional<std::string> serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mcp
