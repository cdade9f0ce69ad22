// Placeholder until the framework lands: the handshake always fails as if input had ended.
#include "mcp/protocol/server.h"

namespace mcp {

struct StdioServer::Impl {};

StdioServer::StdioServer(ServerHooks, boost::asio::thread_pool&, int, int) : impl_(std::make_unique<Impl>()) {}
StdioServer::~StdioServer() = default;

std::optional<std::string> StdioServer::handshake() { return std::string("connection closed: initialize request"); }
std::optional<std::string> StdioServer::serve() { return std::nullopt; }

}  // namespace mcp
